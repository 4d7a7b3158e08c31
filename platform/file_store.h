// Data files: whole rewrites that never leave a half-written file, appends,
// reads at an offset and deletes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hx5::filestore {

enum class Status {
  kOk,
  kPathNotFound,  // a folder of the path is missing
  kFileNotFound,  // the folder exists, the file does not
  kAccessDenied,
  kNoSpace,       // the file system or the writer's quota is full
  kIoError,       // the device failed
  kReadOnly,      // the file system is mounted read-only
  kFailed,        // any other error
};

// Text for logs: "path not found", "file not found", "no space left on
// device", ...
const char* StatusText(Status status);

enum class Tail {
  kDiscard,  // the file becomes exactly the new bytes
  kKeep,     // bytes of the old file beyond the new length stay
};

// Permission bits and group that a rewrite gives the file.
struct Permissions {
  unsigned mode = 0644;
  // Group id the file gets; -1: a new file gets the writer's, an existing
  // one keeps its own. A group the writer may not give leaves the file
  // without group bits rather than with another group's access.
  long group = -1;
  // An existing file takes mode and group too (else it keeps its own).
  bool replaceExisting = false;
};

// Writes size bytes to a temporary file in the same folder, syncs it and
// renames it over path; a crash leaves either the old or the new file.
// The temporary file is private to the writer until it has its final
// owner, group and mode. An existing file keeps its owner and, unless
// permissions.replaceExisting, its group and permission bits; a new one
// gets permissions.
Status Rewrite(const std::string& path, const void* data, std::size_t size, Tail tail,
               const Permissions& permissions);
// The same with a mode for a new file.
Status Rewrite(const std::string& path, const void* data, std::size_t size,
               Tail tail = Tail::kDiscard, unsigned mode = 0644);

// Removes the temporary files that a Rewrite of one of names (file names
// in folder, matched without case) left behind when its process died
// before the rename: ".<name>.XXXXXX", six letters or digits. A temporary
// file that a live writer still holds is left alone; nothing else is
// touched. Answers the names removed.
std::vector<std::string> RemoveStaleTemporaries(const std::string& folder,
                                                const std::vector<std::string>& names);

// Appends size bytes (creates the file when missing).
Status Append(const std::string& path, const void* data, std::size_t size);

// Reads up to size bytes from offset; *bytesRead tells how many arrived
// (fewer at the end of the file).
Status ReadAt(const std::string& path, std::uint64_t offset, void* buffer, std::size_t size,
              std::size_t* bytesRead);

// Reads the whole file.
Status ReadAll(const std::string& path, std::string* contents);

Status Delete(const std::string& path);

// The size of the file in bytes.
Status FileSize(const std::string& path, std::uint64_t* size);

// The names of the regular files in folder (no sub-folders), unsorted.
Status ListFiles(const std::string& folder, std::vector<std::string>* names);

// Renames from over to in one step (same file system), then syncs the
// folder of to.
Status Rename(const std::string& from, const std::string& to);

// Tests: a fault answers, for each path that Rewrite or Append is about to
// write, the errno to fail with (ENOSPC, EIO, ...) or 0 to write as usual;
// the write then fails as the disk would, after the temporary file was
// made. Null removes the fault.
using WriteFault = std::function<int(const std::string& path)>;
void SetWriteFault(WriteFault fault);

}  // namespace hx5::filestore
