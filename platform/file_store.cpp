/*
 * Reads, appends, lists and replaces files through POSIX calls and turns errno into a Status.
 * Rewrite builds the new contents in a hidden temporary file beside the target, sets its access,
 * syncs it and renames it over the old one, so a reader opening the path gets the old contents or
 * the new, not a mix. Append writes in place instead. The lock on the temporary file links Rewrite
 * with RemoveStaleTemporaries, which deletes leftovers whose lock is free.
 */
#include "platform/file_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace hx5::filestore {

namespace {

// The folder part of path ("." when there is none) and the file name.
struct SplitPath {
  std::string folder;
  std::string name;
};

// Cuts at the last slash: "/a/b" gives "/a" and "b", "/b" gives "/" and "b", and "a/" gives an
// empty name, which Rewrite refuses.
SplitPath Split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT does not tell a missing file from a missing folder, so the folder is looked up
// afterwards. The error comes in by value because that lookup may change errno.
Status FromErrno(int error, const std::string& path) {
  switch (error) {
    case ENOENT:
      return IsDirectory(Split(path).folder) ? Status::kFileNotFound : Status::kPathNotFound;
    case ENOTDIR:
      return Status::kPathNotFound;
    case EACCES:
    case EPERM:
      return Status::kAccessDenied;
    case ENOSPC:
    case EDQUOT:
      return Status::kNoSpace;
    case EIO:
      return Status::kIoError;
    case EROFS:
      return Status::kReadOnly;
    default:
      return Status::kFailed;
  }
}

std::mutex faultMutex;
WriteFault writeFault;
// Lets a write without a fault skip the mutex. The function itself is read and replaced only under
// faultMutex.
std::atomic<bool> faultSet{false};

// The errno a test's fault gives a write of path, 0 for none.
int InjectedFault(const std::string& path) {
  if (!faultSet.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> lock(faultMutex);
  // Tested again under the lock, since the fault may have been cleared after the flag was read.
  // The mutex is held during the call, so a fault must not call SetWriteFault.
  return writeFault ? writeFault(path) : 0;
}

// mode matters only when flags hold O_CREAT. O_CLOEXEC keeps the descriptor out of programs
// started by exec.
int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// write may take fewer bytes than offered, so each round goes on from where the last one stopped.
// A size of 0 succeeds without a write.
bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies the bytes of `from` beyond offset to the end of `to`.
bool CopyFrom(int from, off_t offset, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = pread(from, buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(to, buffer, static_cast<std::size_t>(n))) return false;
    offset += n;
  }
}

// Closes fd, keeping errno of an earlier failure intact.
void CloseQuietly(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

// Makes a rename in folder durable. A folder we may not read, or a file
// system that cannot sync folders (EINVAL), leaves nothing to do.
bool SyncFolder(const std::string& folder) {
  const int fd = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return true;
  const bool ok = fsync(fd) == 0 || errno == EINVAL;
  CloseQuietly(fd);
  return ok;
}

// Owner, group and mode of the temporary file: those it must have when it
// replaces path.
struct FinalAccess {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool groupWanted;  // gid is the group the permissions ask for
};

// A new file gets the process's own owner and group and the asked mode. An existing file keeps its
// owner, and also its group and mode unless replaceExisting is set; then the asked mode applies,
// and the old group stays if the asked one is negative.
FinalAccess AccessFor(const struct stat* oldStat, const Permissions& permissions) {
  FinalAccess access{geteuid(), getegid(), static_cast<mode_t>(permissions.mode & 07777), false};
  if (oldStat != nullptr) {
    access.uid = oldStat->st_uid;
    access.gid = oldStat->st_gid;
    if (!permissions.replaceExisting) {
      access.mode = oldStat->st_mode & 07777;
      return access;
    }
  }
  if (permissions.group >= 0) {
    access.gid = static_cast<gid_t>(permissions.group);
    access.groupWanted = true;
  }
  return access;
}

// The new contents, written to the temporary file tempFd, which is still
// the writer's alone (mkostemp makes it 0600).
Status WriteTemporary(int tempFd, const std::string& path, const void* data, std::size_t size,
                      int oldFd, const struct stat* oldStat, const Permissions& permissions) {
  if (const int fault = InjectedFault(path)) return FromErrno(fault, path);
  if (!WriteAll(tempFd, data, size)) return FromErrno(errno, path);
  // With 100 old bytes and 30 new ones, old bytes 30 to 99 follow the new data. oldFd is open only
  // when an old file exists, so oldStat is not null here.
  if (oldFd >= 0 && oldStat->st_size > static_cast<off_t>(size) &&
      !CopyFrom(oldFd, static_cast<off_t>(size), tempFd)) {
    return FromErrno(errno, path);
  }
  FinalAccess access = AccessFor(oldStat, permissions);
  // Owner and group first, then the mode: the file never grants its group
  // bits to a group it is not meant for. Root rewriting another user's
  // file hands it back; others cannot and need not.
  if ((access.uid != geteuid() || access.gid != getegid()) &&
      fchown(tempFd, access.uid, access.gid) != 0 && access.groupWanted) {
    // The wanted group could not be set, so 0640 becomes 0600. If no group was asked for, a failed
    // fchown is passed over.
    access.mode &= ~static_cast<mode_t>(S_IRWXG);
  }
  if (fchmod(tempFd, access.mode) != 0) return FromErrno(errno, path);
  // The contents must be on disk before the rename, or a crash could leave the path naming an
  // incomplete file.
  if (fsync(tempFd) != 0) return FromErrno(errno, path);
  return Status::kOk;
}

}  // namespace

const char* StatusText(Status status) {
  switch (status) {
    case Status::kOk: return "ok";
    case Status::kPathNotFound: return "path not found";
    case Status::kFileNotFound: return "file not found";
    case Status::kAccessDenied: return "access denied";
    case Status::kNoSpace: return "no space left on device";
    case Status::kIoError: return "input/output error";
    case Status::kReadOnly: return "read-only file system";
    case Status::kFailed: return "failed";
  }
  return "failed";
}

Status Rewrite(const std::string& path, const void* data, std::size_t size, Tail tail,
               unsigned mode) {
  return Rewrite(path, data, size, tail, Permissions{.mode = mode});
}

Status Rewrite(const std::string& path, const void* data, std::size_t size, Tail tail,
               const Permissions& permissions) {
  const SplitPath split = Split(path);
  if (split.name.empty()) return Status::kFailed;

  struct stat oldStat;
  bool hadOld = true;
  if (stat(path.c_str(), &oldStat) != 0) {
    // ENOENT may simply mean a first write; the folder check below decides. Other errors end the
    // call before anything is created.
    if (errno != ENOENT) return FromErrno(errno, path);
    if (!IsDirectory(split.folder)) return Status::kPathNotFound;
    hadOld = false;
  } else if (!S_ISREG(oldStat.st_mode)) {
    return Status::kFailed;
  }

  int oldFd = -1;
  if (hadOld && tail == Tail::kKeep) {
    // Opened before the temporary file is made, so an unreadable old file fails with nothing to
    // clean up.
    oldFd = OpenRetrying(path.c_str(), O_RDONLY);
    if (oldFd < 0) return FromErrno(errno, path);
  }

  // The same folder keeps the rename within one file system. "log.dat" may become
  // ".log.dat.a1B2c3", the form IsTemporaryOf recognises; mkostemp fills in the last six
  // characters in this very string.
  std::string tempPath = split.folder + "/." + split.name + ".XXXXXX";
  const int tempFd = mkostemp(tempPath.data(), O_CLOEXEC);
  if (tempFd < 0) {
    const Status status = FromErrno(errno, path);
    if (oldFd >= 0) CloseQuietly(oldFd);
    return status;
  }
  // Held until the file is closed: the start-up's clean-up leaves a
  // temporary file alone while its writer lives.
  flock(tempFd, LOCK_EX | LOCK_NB);

  Status status = WriteTemporary(tempFd, path, data, size, oldFd, hadOld ? &oldStat : nullptr,
                                 permissions);
  if (oldFd >= 0) CloseQuietly(oldFd);
  // close can be the first to report a failed write, so its error also stops the rename. An
  // earlier error is kept.
  if (close(tempFd) != 0 && status == Status::kOk) status = FromErrno(errno, path);
  if (status == Status::kOk && rename(tempPath.c_str(), path.c_str()) != 0) {
    status = FromErrno(errno, path);
  }
  if (status != Status::kOk) {
    unlink(tempPath.c_str());
    return status;
  }
  // The new file is already in place here: kFailed now means replaced, but not surely durable.
  return SyncFolder(split.folder) ? Status::kOk : Status::kFailed;
}

Status Append(const std::string& path, const void* data, std::size_t size) {
  if (const int fault = InjectedFault(path)) return FromErrno(fault, path);
  // O_APPEND moves each write to the file's current end, also with other appenders at work.
  // O_CREAT makes the file but no folder, so a missing folder gives kPathNotFound.
  const int fd = OpenRetrying(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return FromErrno(errno, path);
  Status status = WriteAll(fd, data, size) ? Status::kOk : FromErrno(errno, path);
  if (close(fd) != 0 && status == Status::kOk) status = FromErrno(errno, path);
  return status;
}

Status ReadAt(const std::string& path, std::uint64_t offset, void* buffer, std::size_t size,
              std::size_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  const int fd = OpenRetrying(path.c_str(), O_RDONLY);
  if (fd < 0) return FromErrno(errno, path);

  char* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  Status status = Status::kOk;
  while (done < size) {
    // After 60 of 100 bytes, the next round asks for 40 at offset + 60.
    const ssize_t n = pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      status = FromErrno(errno, path);
      break;
    }
    // The end of the file is no error: the answer is kOk with fewer bytes, so callers must compare
    // *bytesRead with size.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  CloseQuietly(fd);
  if (bytesRead != nullptr) *bytesRead = done;
  return status;
}

Status ReadAll(const std::string& path, std::string* contents) {
  contents->clear();
  const int fd = OpenRetrying(path.c_str(), O_RDONLY);
  if (fd < 0) return FromErrno(errno, path);

  Status status = Status::kOk;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      status = FromErrno(errno, path);
      // Unlike ReadAt, which reports the bytes it got before an error, a failed read leaves
      // nothing here.
      contents->clear();
      break;
    }
    if (n == 0) break;
    contents->append(buffer, static_cast<std::size_t>(n));
  }
  CloseQuietly(fd);
  return status;
}

Status Delete(const std::string& path) {
  if (unlink(path.c_str()) != 0) return FromErrno(errno, path);
  return Status::kOk;
}

Status FileSize(const std::string& path, std::uint64_t* size) {
  *size = 0;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FromErrno(errno, path);
  if (!S_ISREG(st.st_mode)) return Status::kFailed;
  *size = static_cast<std::uint64_t>(st.st_size);
  return Status::kOk;
}

Status ListFiles(const std::string& folder, std::vector<std::string>* names) {
  names->clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    // The folder itself is what is missing; FromErrno would look at its parent and could answer
    // kFileNotFound.
    return errno == ENOENT || errno == ENOTDIR ? Status::kPathNotFound : FromErrno(errno, folder);
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // stat follows links, so a link to a regular file is listed. An entry that vanishes after
    // readdir is skipped. Names come in the directory's own order.
    if (stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names->push_back(name);
  }
  closedir(dir);
  return Status::kOk;
}

Status Rename(const std::string& from, const std::string& to) {
  // Judged by the target's folder: if that exists, ENOENT means the source is missing and gives
  // kFileNotFound.
  if (rename(from.c_str(), to.c_str()) != 0) return FromErrno(errno, to);
  SyncFolder(Split(to).folder);
  return Status::kOk;
}

namespace {

// ".<one of names>.XXXXXX" as mkostemp makes it.
bool IsTemporaryOf(const std::string& entry, const std::vector<std::string>& names) {
  constexpr std::size_t kSuffix = 7;  // ".XXXXXX"
  if (entry.size() < 1 + kSuffix + 1 || entry[0] != '.') return false;
  // ".log.dat.a1B2c3" has 15 characters, so the name is 15 - 1 - 7 = 7 long, "log.dat", and the
  // second dot must stand at index 8. The shortest match has 9 characters.
  const std::size_t nameLength = entry.size() - 1 - kSuffix;
  if (entry[1 + nameLength] != '.') return false;
  for (std::size_t i = entry.size() - 6; i < entry.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return false;
  }
  const std::string name = entry.substr(1, nameLength);
  for (const std::string& wanted : names) {
    if (wanted.size() == name.size() && strcasecmp(wanted.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> RemoveStaleTemporaries(const std::string& folder,
                                                const std::vector<std::string>& names) {
  std::vector<std::string> removed;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return removed;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsTemporaryOf(name, names)) continue;
    const std::string path = folder + "/" + name;
    // O_NOFOLLOW refuses a symbolic link under a matching name, and O_NONBLOCK keeps open from
    // waiting on a FIFO.
    const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    // A writer that still lives holds its lock.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        unlink(path.c_str()) == 0) {
      removed.push_back(name);
    }
    // Also gives up the lock, which was held across the unlink.
    close(fd);
  }
  closedir(dir);
  if (!removed.empty()) SyncFolder(folder);
  return removed;
}

void SetWriteFault(WriteFault fault) {
  std::lock_guard<std::mutex> lock(faultMutex);
  writeFault = std::move(fault);
  // An empty function clears the flag and so switches the fault off. The release store pairs with
  // the acquire load in InjectedFault.
  faultSet.store(static_cast<bool>(writeFault), std::memory_order_release);
}

}  // namespace hx5::filestore
