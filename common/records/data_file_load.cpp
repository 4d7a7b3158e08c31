#include "common/records/data_file_load.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/diag_log.h"
#include "platform/locations.h"

namespace hx5::records {

namespace {

// A damaged file may refuse every entry; the line names the first few.
constexpr int kEntriesNamed = 8;

}  // namespace

DataFileLoad LoadDataFile(CIpcData& block, const std::function<void()>& setDefaults) {
  // The file may be spelled in another case than ours.
  const std::string path = hx5::NativePath(block.FilePath());
  const std::string name = hx5::FileNameOf(path);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      // A new installation has none yet.
      setDefaults();
      if (block.WriteFile()) {
        hx5::DiagLogf(hx5::Severity::kInfo, "%s: not found; created with its defaults (%s)",
                      name.c_str(), path.c_str());
      }
      return DataFileLoad::kCreated;
    }
    hx5::DiagLogf(hx5::Severity::kError, "%s: cannot read %s: %s; its defaults are used",
                  name.c_str(), path.c_str(), std::strerror(errno));
    setDefaults();
    return DataFileLoad::kUnreadable;
  }
  if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) < block.DataLength()) {
    // The write keeps the damaged file beside it first, and says so.
    block.MarkFileDamaged(static_cast<std::size_t>(st.st_size));
    setDefaults();
    block.WriteFile();
    return DataFileLoad::kReplaced;
  }
  if (!block.ReadFile()) {  // which tells why
    setDefaults();
    return DataFileLoad::kUnreadable;
  }
  return DataFileLoad::kRead;
}

void RefusedEntries::Log(const char* fileName) const {
  if (entries_.empty()) return;
  std::string named;
  for (int i = 0; i < Count() && i < kEntriesNamed; ++i) {
    if (i > 0) named += "; ";
    named += entries_[static_cast<std::size_t>(i)];
  }
  if (Count() > kEntriesNamed) named += "; and " + std::to_string(Count() - kEntriesNamed) + " more";
  hx5::DiagLogf(hx5::Severity::kError,
                "%s: %d impossible %s refused (%s); the rest of the file is used and the file "
                "is left as it is",
                fileName, Count(), Count() == 1 ? "entry" : "entries", named.c_str());
}

}  // namespace hx5::records
