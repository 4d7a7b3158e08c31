/*
 * Loads the fixed-size configuration record and falls back to an all-zero one when the file cannot
 * be used whole.
 */
#include "agent/hx5m_config_data.h"

#include <cstring>

#include "common/file_names.h"
#include "platform/diag_log.h"
#include "platform/file_store.h"
#include "platform/locations.h"

CHx5mConfigData::CHx5mConfigData() {
  SetDataLength(kLength);
  SetFilePath(hx5::ProgramDir() + hx5::files::kConfigRecord);
}

bool CHx5mConfigData::Load() {
  // The file may be spelled in another case than ours.
  SetFilePath(hx5::NativePath(hx5::ProgramDir() + hx5::files::kConfigRecord));
  SetDataLength(kLength);
  std::memset(Data(), 0, kLength);

  std::uint8_t last = 0;
  std::size_t lastRead = 0;
  // Reading the byte at offset 1015 proves the length: it succeeds only if the file holds at least
  // 1016 bytes.
  const hx5::filestore::Status status =
      hx5::filestore::ReadAt(FilePath(), kLength - 1, &last, 1, &lastRead);
  const bool complete = status == hx5::filestore::Status::kOk && lastRead == 1;
  if (!complete || !ReadFile()) {
    // A failed ReadFile may have changed part of the record. Zeroing it again makes the mode byte
    // 0, which is stand-alone.
    std::memset(Data(), 0, kLength);
    hx5::DiagLogf(hx5::Severity::kError,
                  "configuration record %s is %s; running stand-alone with an empty record",
                  FilePath().c_str(),
                  status != hx5::filestore::Status::kOk ? hx5::filestore::StatusText(status)
                  : lastRead != 1                       ? "shorter than 1016 bytes"
                                                        : "unreadable");
    return false;
  }
  return true;
}
