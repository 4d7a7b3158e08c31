// Named mutexes shared by processes: an exclusive flock on one file per
// name in the run folder ("run/hx5uc/" under the root). The folder is
// writable only by its owner and the files are 0600, so no other user can
// hold the service's locks. Every acquisition opens its own descriptor, so
// two threads of one process exclude each other too. A holder that dies
// releases the mutex at once.
#pragma once

#include <cstdint>
#include <string>

namespace hx5 {

class NamedMutex {
 public:
  static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

  // RootPath("run/hx5uc/").
  static std::string DefaultFolder();

  // name may hold any bytes; characters other than letters, digits, '.',
  // '-' and '_' are replaced in the file name.
  explicit NamedMutex(std::string name, std::string folder = DefaultFolder());
  ~NamedMutex();  // releases when held

  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Waits up to timeoutMs (kInfinite: no limit). False on time-out, or when
  // the lock file cannot be opened or the folder is open to other users
  // (reported to the diagnostic log). True at once when this object already
  // holds the mutex: one object serves one thread; threads make their own.
  bool Lock(std::uint32_t timeoutMs = kInfinite);
  bool TryLock() { return Lock(0); }
  void Unlock();
  bool IsHeld() const { return fd_ >= 0; }

  const std::string& filePath() const { return path_; }

 private:
  int OpenLockFile() const;
  bool EnsureSafeFolder() const;

  std::string folder_;
  std::string path_;
  int fd_ = -1;
};

// Holds a NamedMutex for a scope.
class NamedMutexLock {
 public:
  NamedMutexLock(NamedMutex& mutex, std::uint32_t timeoutMs = NamedMutex::kInfinite)
      : mutex_(mutex), held_(mutex.Lock(timeoutMs)) {}
  ~NamedMutexLock() {
    if (held_) mutex_.Unlock();
  }
  NamedMutexLock(const NamedMutexLock&) = delete;
  NamedMutexLock& operator=(const NamedMutexLock&) = delete;
  bool held() const { return held_; }

 private:
  NamedMutex& mutex_;
  bool held_;
};

}  // namespace hx5
