// How the data files of the program folder are taken at start, by the
// service and by the tools that change them: a missing file is created with
// the block's defaults; a file shorter than its block is damaged, kept
// beside it as "<name>.bad" and replaced by the defaults; a file that
// exists but cannot be read keeps its bytes on disk while the block holds
// its defaults; a whole file is read, and entries that its fields cannot
// hold are refused in memory only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/ipc/ipc_data.h"

namespace hx5::records {

enum class DataFileLoad {
  kRead,        // the whole file was read
  kCreated,     // there was none; the defaults were written (one INFO line)
  kReplaced,    // damaged: kept as "<name>.bad", the defaults written
  kUnreadable,  // it exists and cannot be read (ERROR); left as it is
};

// setDefaults puts the block's defaults into its data.
DataFileLoad LoadDataFile(CIpcData& block, const std::function<void()>& setDefaults);

// Blocks with SetDefaults(), and RefuseImpossibleEntries() where they have
// entries to check.
template <typename Block>
DataFileLoad LoadDataBlock(Block& block) {
  const DataFileLoad outcome = LoadDataFile(block, [&block] { block.SetDefaults(); });
  if constexpr (requires { block.RefuseImpossibleEntries(); }) {
    if (outcome == DataFileLoad::kRead) block.RefuseImpossibleEntries();
  }
  return outcome;
}

// The entries of one file that a check refused, told in one line.
class RefusedEntries {
 public:
  void Add(std::string what) { entries_.push_back(std::move(what)); }
  int Count() const { return static_cast<int>(entries_.size()); }
  // Nothing when none was refused.
  void Log(const char* fileName) const;

 private:
  std::vector<std::string> entries_;
};

}  // namespace hx5::records
