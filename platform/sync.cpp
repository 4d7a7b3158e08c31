#include "platform/sync.h"

namespace hx5 {

Event::Event(Mode mode, bool initiallySet) : mode_(mode), set_(initiallySet) {}

void Event::Set() {
  // Notified under the lock: a waiter returns only after the unlock, and a
  // waiter may destroy the event as soon as it has returned.
  std::lock_guard guard(mutex_);
  set_ = true;
  if (mode_ == Mode::kManualReset) {
    changed_.notify_all();
  } else {
    changed_.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard guard(mutex_);
  set_ = false;
}

bool Event::Wait(std::uint32_t ms) {
  std::unique_lock lock(mutex_);
  const bool signalled = CurrentTimeSource().WaitFor(changed_, lock, ms, [&] { return set_; });
  if (signalled && mode_ == Mode::kAutoReset) set_ = false;
  return signalled;
}

SingleLock::SingleLock(CriticalSection& section, bool lockNow) : section_(section) {
  if (lockNow) Lock();
}

SingleLock::~SingleLock() { Unlock(); }

void SingleLock::Lock() {
  if (locked_) return;
  section_.Lock();
  locked_ = true;
}

void SingleLock::Unlock() {
  if (!locked_) return;
  section_.Unlock();
  locked_ = false;
}

}  // namespace hx5
