// A file opened for writing under an exclusive flock, so that no other
// opener that locks it (another process, or another descriptor of this
// one) writes it meanwhile. Closed, and so unlocked, with the object.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace hx5 {

class LockedFile {
 public:
  enum class OpenResult { kOpened, kCannotOpen, kLockedElsewhere };

  LockedFile() = default;
  ~LockedFile() { Close(); }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Opens path for writing (created 0644 when missing, not inherited by
  // started programs) and locks it without waiting; closes the file
  // before. kLockedElsewhere also when the lock cannot be taken for
  // another reason; the errno value of either failure is in error().
  OpenResult Open(const std::string& path);
  void Close();

  // Each failure leaves its errno value in error().
  // The file's size; -1 when it cannot be read.
  long long Size();
  // Moves to the end; its offset, or -1.
  long long SeekToEnd();
  // Writes all bytes at the position in one write; a short write is an
  // error (ENOSPC).
  bool Write(std::span<const std::uint8_t> bytes);
  bool Truncate(long long size);

  int error() const { return error_; }

 private:
  bool Fail(int errnoValue);

  int fd_ = -1;
  int error_ = 0;
};

}  // namespace hx5
