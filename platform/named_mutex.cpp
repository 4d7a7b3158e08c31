/*
 * Builds a mutex between processes from an exclusive flock on a file named after the mutex. Lock
 * checks the folder, opens the file and takes the lock on a local descriptor, and stores it in fd_
 * only once the lock is held. A non-negative fd_ therefore means held, which Unlock and a repeated
 * Lock go by. fd_ has no protection of its own against use by several threads.
 */
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932

#include "platform/diag_log.h"
#include "platform/locations.h"

namespace hx5 {

namespace {

// Plain ASCII ranges make the result independent of the locale, and bytes above 0x7F count as
// unfit.
bool IsFileNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '-';
}

// "Global\HX5UC" -> "Global_HX5UC". A leading '.' is replaced too, so no
// name can become "." or ".." or a hidden file.
std::string FileNameFor(const std::string& name) {
  // Names that differ only in replaced bytes share one file: A/B and A:B both become A_B and
  // exclude each other.
  std::string file = name;
  for (char& c : file) {
    if (!IsFileNameByte(c)) c = '_';
  }
  if (file.empty()) return "_";
  if (file.front() == '.') file.front() = '_';
  return file;
}

// With a trailing slash lstat would follow a symbolic link, and EnsureSafeFolder would then judge
// the link's target instead of the link.
std::string WithoutTrailingSlashes(std::string path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A signal may interrupt the wait, which is then resumed. On failure errno still holds the reason,
// which Lock reads.
bool FlockRetrying(int fd, int operation) {
  int rc;
  do {
    rc = flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

std::string NamedMutex::DefaultFolder() { return RootPath("run/hx5uc/"); }

NamedMutex::NamedMutex(std::string name, std::string folder)
    : folder_(WithoutTrailingSlashes(std::move(folder))) {
  // Only the root folder still ends in a slash here, so "/" and X give /X rather than //X.
  path_ = folder_ + (folder_.back() == '/' ? "" : "/") + FileNameFor(name);
}

NamedMutex::~NamedMutex() { Unlock(); }

bool NamedMutex::EnsureSafeFolder() const {
  struct stat st;
  // lstat looks at the entry itself, so a symbolic link fails the folder test below even when it
  // leads to a folder.
  if (lstat(folder_.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      DiagLogf(Severity::kError, "Named mutex folder %s: %s", folder_.c_str(), strerror(errno));
      return false;
    }
    const std::size_t slash = folder_.rfind('/');
    // The result is not needed: if a parent is still missing, the mkdir below fails and reports
    // it.
    if (slash != std::string::npos && slash > 0) MakeDirectories(folder_.substr(0, slash), 0755);
    // EEXIST means that another process made the folder in the meantime. The second lstat fetches
    // its owner and mode, so it passes through the same checks as an older folder.
    if (mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
      DiagLogf(Severity::kError, "Cannot create named mutex folder %s: %s", folder_.c_str(),
               strerror(errno));
      return false;
    }
    if (lstat(folder_.c_str(), &st) != 0) {
      DiagLogf(Severity::kError, "Named mutex folder %s: %s", folder_.c_str(), strerror(errno));
      return false;
    }
  }
  // Whoever may write the folder may replace the lock files and take or
  // block the service's locks.
  if (!S_ISDIR(st.st_mode)) {
    DiagLogf(Severity::kError, "Named mutex folder %s is not a folder", folder_.c_str());
    return false;
  }
  if (st.st_uid != geteuid()) {
    DiagLogf(Severity::kError, "Named mutex folder %s belongs to user %u, not %u: refused",
             folder_.c_str(), static_cast<unsigned>(st.st_uid), static_cast<unsigned>(geteuid()));
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    DiagLogf(Severity::kError, "Named mutex folder %s is writable by other users (mode %03o): refused",
             folder_.c_str(), static_cast<unsigned>(st.st_mode & 0777));
    return false;
  }
  return true;
}

int NamedMutex::OpenLockFile() const {
  if (!EnsureSafeFolder()) return -1;
  int fd;
  do {
    // O_NOFOLLOW makes the open fail when the lock file's name is a symbolic link. O_CLOEXEC keeps
    // the descriptor, and the lock with it, out of programs started later.
    fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    DiagLogf(Severity::kError, "Cannot open lock file %s: %s", path_.c_str(), strerror(errno));
  }
  return fd;
}

bool NamedMutex::Lock(std::uint32_t timeoutMs) {
  if (fd_ >= 0) return true;
  const int fd = OpenLockFile();
  if (fd < 0) return false;

  bool locked = false;
  if (timeoutMs == kInfinite) {
    locked = FlockRetrying(fd, LOCK_EX);
    if (!locked) {
      DiagLogf(Severity::kError, "Cannot lock %s: %s", path_.c_str(), strerror(errno));
    }
  } else {
    // flock has no time-out: poll in short steps until the deadline.
    using Clock = std::chrono::steady_clock;
    // The steady clock keeps a change of the system time from shortening or stretching the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // The attempt comes before the deadline check, so a time-out of 0 still tries once; TryLock
      // depends on this.
      if (FlockRetrying(fd, LOCK_EX | LOCK_NB)) {
        locked = true;
        break;
      }
      if (errno != EWOULDBLOCK) {
        DiagLogf(Severity::kError, "Cannot lock %s: %s", path_.c_str(), strerror(errno));
        break;
      }
      const Clock::time_point now = Clock::now();
      if (now >= deadline) break;
      // The last sleep is cut to the time left: a time-out of 12 ms sleeps about 5, 5 and 2 ms,
      // and one more attempt follows.
      std::this_thread::sleep_for(
          std::min<Clock::duration>(std::chrono::milliseconds(5), deadline - now));
    }
  }
  if (!locked) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

// The file stays on disk. If it were deleted, one process could hold the old file while another
// locks a new one of the same name.
void NamedMutex::Unlock() {
  if (fd_ < 0) return;
  // Unlock before closing: a child forked meanwhile shares the descriptor
  // and would otherwise keep the lock.
  flock(fd_, LOCK_UN);
  close(fd_);
  fd_ = -1;
}

}  // namespace hx5
