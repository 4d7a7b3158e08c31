// Events and critical sections as the threads of the programs use them.
// Timed waits follow the current time source (platform/time_source.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/time_source.h"

namespace hx5 {

// A manual-reset event stays set until Reset and releases every waiter; an
// auto-reset event releases one waiter per Set and clears itself. A waiter
// may destroy the event once its Wait has returned true.
class Event {
 public:
  enum class Mode { kManualReset, kAutoReset };

  explicit Event(Mode mode = Mode::kManualReset, bool initiallySet = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when the event was (or became) set within ms (INFINITE: no
  // limit), false on time-out.
  bool Wait(std::uint32_t ms = INFINITE);

 private:
  const Mode mode_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_;
};

// A recursive lock: the holding thread may take it again and releases it
// after as many Unlocks. lock()/unlock() let std::lock_guard hold it.
class CriticalSection {
 public:
  void Lock() { mutex_.lock(); }
  bool TryLock() { return mutex_.try_lock(); }
  void Unlock() { mutex_.unlock(); }

  void lock() { Lock(); }
  bool try_lock() { return TryLock(); }
  void unlock() { Unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a critical section for a scope, or between Lock and Unlock.
class SingleLock {
 public:
  explicit SingleLock(CriticalSection& section, bool lockNow = false);
  ~SingleLock();
  SingleLock(const SingleLock&) = delete;
  SingleLock& operator=(const SingleLock&) = delete;

  void Lock();    // no time-out; does nothing when already held
  void Unlock();  // does nothing when not held
  bool IsLocked() const { return locked_; }

 private:
  CriticalSection& section_;
  bool locked_ = false;
};

}  // namespace hx5
