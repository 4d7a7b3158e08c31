// The files of the communication-event log in the IIFLOG folder of the
// program folder. Each node kind that logs has its own set: generations of
// record files and a settings file naming the current generation. A
// generation that grows past 2,000,000 bytes hands over to the next one,
// which starts empty.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace hx5::iiflog {

struct IifLogFileSet {
  const char* letter;  // "M", "D", "K"
  int generations;     // numbered from 1
};

// The set a node kind writes; nullptr for node kinds that keep no log.
const IifLogFileSet* FileSetOf(int nodeKind);

inline constexpr std::int64_t kGenerationLimit = 2000000;

// Where the set's files are (existing ones found without case).
std::string IifLogFolderPath();
std::string IifLogPath(const IifLogFileSet& set, int generation);
std::string IifLogTextPath(const IifLogFileSet& set, int generation);
std::string IifLogSettingsPath(const IifLogFileSet& set);

// Appends one record to the current generation of the node kind's set,
// moving to the next generation first when the current one is full. The
// record is lost (false) when the set does not exist, the file is locked
// by another writer, or the write fails; a failed write leaves the file
// as it was. Safe to call from several threads.
bool AppendIifLogRecord(int nodeKind, std::span<const std::uint8_t> record);

}  // namespace hx5::iiflog
