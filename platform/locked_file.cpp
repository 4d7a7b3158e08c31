/*
 * Keeps one descriptor that stays open and exclusively locked from a successful Open until Close.
 * Size, SeekToEnd, Write and Truncate need that descriptor and fail without it. A success does not
 * reset error_, so its value means something only right after a failure.
 */
#include "platform/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace hx5 {

bool LockedFile::Fail(int errnoValue) {
  error_ = errnoValue;
  return false;
}

LockedFile::OpenResult LockedFile::Open(const std::string& path) {
  Close();
  // There is no O_TRUNC because the lock is not held yet: truncating here would wipe a file that
  // another holder is writing.
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    Fail(errno);
    return OpenResult::kCannotOpen;
  }
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    // Saved before Close, whose own system call may change errno.
    Fail(errno);
    Close();
    return OpenResult::kLockedElsewhere;
  }
  return OpenResult::kOpened;
}

void LockedFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

long long LockedFile::Size() {
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    Fail(errno);
    return -1;
  }
  return static_cast<long long>(st.st_size);
}

long long LockedFile::SeekToEnd() {
  const off_t end = lseek(fd_, 0, SEEK_END);
  if (end < 0) {
    Fail(errno);
    return -1;
  }
  return static_cast<long long>(end);
}

bool LockedFile::Write(std::span<const std::uint8_t> bytes) {
  const ssize_t written = write(fd_, bytes.data(), bytes.size());
  if (written == static_cast<ssize_t>(bytes.size())) return true;
  return Fail(written < 0 ? errno : ENOSPC);
}

// The write position does not move, so after shrinking the file a caller must seek first, or the
// next write leaves a gap of zeros.
bool LockedFile::Truncate(long long size) {
  return ftruncate(fd_, static_cast<off_t>(size)) == 0 || Fail(errno);
}

}  // namespace hx5
