/*
 * Offers appending, reading and deleting of files through plain functions that return one-byte
 * codes. Each checks its arguments, converts the path with NativePath, calls the file store and
 * maps the resulting status with CodeOf. Writes go only to the end of a file and reads count only
 * from its start; other positions are refused before the file store is called.
 */
#include "platform/data_file_store.h"

#include <cstddef>
#include <string>

#include "platform/diag_log.h"
#include "platform/file_store.h"
#include "platform/locations.h"

namespace {

namespace fs = hx5::filestore;

// Four statuses share kDataFileFailed, so the caller can't tell a full disk from an I/O error.
std::uint8_t CodeOf(fs::Status status) {
  switch (status) {
    case fs::Status::kOk: return hx5::kDataFileOk;
    case fs::Status::kFileNotFound: return hx5::kDataFileNotFound;
    case fs::Status::kPathNotFound: return hx5::kDataFilePathNotFound;
    case fs::Status::kAccessDenied: return hx5::kDataFileAccessDenied;
    case fs::Status::kNoSpace:
    case fs::Status::kIoError:
    case fs::Status::kReadOnly:
    case fs::Status::kFailed: return hx5::kDataFileFailed;
  }
  return hx5::kDataFileFailed;
}

// count x size bytes, refused when it does not fit in memory at all.
bool ByteCount(std::uint32_t count, std::uint32_t size, std::size_t* bytes) {
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass as an empty
  // transfer.
  const std::uint64_t total = static_cast<std::uint64_t>(count) * size;
  if (total > static_cast<std::uint64_t>(PTRDIFF_MAX)) return false;
  *bytes = static_cast<std::size_t>(total);
  return true;
}

}  // namespace

std::uint8_t D_cm_StoreFileData(const char* path, const void* data, long offset, int origin,
                                std::uint32_t count, std::uint32_t size) {
  std::size_t bytes = 0;
  // Null data is accepted when count or size is 0, since no bytes are then due. ByteCount runs
  // last and fills bytes for the append.
  if (path == nullptr || *path == '\0' || (data == nullptr && count != 0 && size != 0) ||
      !ByteCount(count, size, &bytes)) {
    hx5::DiagLog(hx5::Severity::kError, "Data file store: a write without path or data refused");
    return hx5::kDataFileBadArgument;
  }
  // Offset 0 from the end is the one position accepted.
  if (offset != 0 || origin != hx5::kFromEnd) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "Data file store: %s: only appending is supported (offset %ld, origin %d)",
                  path, offset, origin);
    return hx5::kDataFileBadArgument;
  }
  return CodeOf(fs::Append(hx5::NativePath(path), data, bytes));
}

std::uint8_t D_cm_GetFileData(const char* path, void* buffer, long offset, int origin,
                              std::uint32_t count, std::uint32_t size, std::uint32_t* itemsRead) {
  // Cleared before the checks, so a refused or failed read leaves 0 items and not the caller's old
  // value.
  if (itemsRead != nullptr) *itemsRead = 0;
  std::size_t bytes = 0;
  if (path == nullptr || *path == '\0' || (buffer == nullptr && count != 0 && size != 0) ||
      !ByteCount(count, size, &bytes)) {
    hx5::DiagLog(hx5::Severity::kError, "Data file store: a read without path or buffer refused");
    return hx5::kDataFileBadArgument;
  }
  // Refusing negative offsets also protects the cast below, which would turn -1 into a huge
  // position.
  if (offset < 0 || origin != hx5::kFromStart) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "Data file store: %s: reads count from the start only (offset %ld, origin %d)",
                  path, offset, origin);
    return hx5::kDataFileBadArgument;
  }
  std::size_t bytesRead = 0;
  const fs::Status status = fs::ReadAt(hx5::NativePath(path), static_cast<std::uint64_t>(offset),
                                       buffer, bytes, &bytesRead);
  // Only whole items count: 100 bytes read at size 32 give 3, and the 4 bytes left over go
  // unreported. The test of size keeps the division from dividing by zero.
  if (status == fs::Status::kOk && itemsRead != nullptr && size != 0) {
    *itemsRead = static_cast<std::uint32_t>(bytesRead / size);
  }
  return CodeOf(status);
}

std::uint8_t D_cm_DeleteFile(const char* path) {
  // Unlike the other two calls, this refusal writes no log entry.
  if (path == nullptr || *path == '\0') return hx5::kDataFileBadArgument;
  return CodeOf(fs::Delete(hx5::NativePath(path)));
}
