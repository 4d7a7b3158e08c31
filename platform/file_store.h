// Data files: whole rewrites that never leave a half-written file, appends,
// reads at an offset and deletes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hx5::filestore {

enum class Status {
  kOk,
  kPathNotFound,  // a folder of the path is missing
  kFileNotFound,  // the folder exists, the file does not
  kAccessDenied,
  kFailed,        // any other error (disk full, I/O error, ...)
};

// Text for logs: "path not found", "file not found", ...
const char* StatusText(Status status);

enum class Tail {
  kDiscard,  // the file becomes exactly the new bytes
  kKeep,     // bytes of the old file beyond the new length stay
};

// Writes size bytes to a temporary file in the same folder, syncs it and
// renames it over path; a crash leaves either the old or the new file.
// An existing file keeps its permission bits; a new one gets `mode`.
Status Rewrite(const std::string& path, const void* data, std::size_t size,
               Tail tail = Tail::kDiscard, unsigned mode = 0644);

// Appends size bytes (creates the file when missing).
Status Append(const std::string& path, const void* data, std::size_t size);

// Reads up to size bytes from offset; *bytesRead tells how many arrived
// (fewer at the end of the file).
Status ReadAt(const std::string& path, std::uint64_t offset, void* buffer, std::size_t size,
              std::size_t* bytesRead);

// Reads the whole file.
Status ReadAll(const std::string& path, std::string* contents);

Status Delete(const std::string& path);

// Renames from over to in one step (same file system), then syncs the
// folder of to.
Status Rename(const std::string& from, const std::string& to);

}  // namespace hx5::filestore
