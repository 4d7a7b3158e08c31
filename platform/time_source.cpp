/*
 * Sends ticks, wall time, sleeps and timed waits through one atomic pointer, with the real clocks
 * standing in when it is null. The fake clock is a single 64-bit count, elapsed_, from which both
 * the tick and the time of day are derived. A fake sleep or timed wait registers its end on that
 * count, blocks until the count reaches it, then unregisters. One condition variable reports all
 * of this, so sleepers waiting for the clock and tests waiting for sleepers share it.
 */
#include "platform/time_source.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932

namespace hx5 {

namespace {

class RealTimeSource : public TimeSource {
 public:
  std::uint32_t TickCount() override {
    // The monotonic clock counts from boot, as the Windows counter does.
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // Cutting to 32 bits makes the wrap: 2^32 + 5 ms reads as 5, and unsigned differences stay
    // right across it.
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  }

  std::time_t Now() override { return std::time(nullptr); }

  void Sleep(std::uint32_t ms) override {
    if (ms == INFINITE) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::uint32_t ms,
               const std::function<bool()>& ready) override {
    // Taken as a number, INFINITE would end the wait after some 49.7 days.
    if (ms == INFINITE) {
      cv.wait(lock, ready);
      return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(ms), ready);
  }
};

RealTimeSource& RealClocks() {
  static RealTimeSource* const clocks = new RealTimeSource;  // never destroyed: threads may outlive statics
  return *clocks;
}

std::atomic<TimeSource*> installed{nullptr};

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

}  // namespace

TimeSource& CurrentTimeSource() {
  // Loaded once, so the null test and the use see the same pointer even if SetTimeSource runs in
  // between.
  TimeSource* source = installed.load();
  return source ? *source : RealClocks();
}

void SetTimeSource(TimeSource* source) { installed.store(source); }

std::uint32_t GetTickCount() { return CurrentTimeSource().TickCount(); }
std::time_t CurrentTime() { return CurrentTimeSource().Now(); }
void Sleep(std::uint32_t ms) { CurrentTimeSource().Sleep(ms); }

FakeTimeSource::FakeTimeSource(std::uint32_t startTick, std::time_t startTime)
    : startTick_(startTick), startTime_(startTime) {}

std::uint32_t FakeTimeSource::TickCount() {
  std::lock_guard guard(mutex_);
  return static_cast<std::uint32_t>(startTick_ + elapsed_);
}

std::time_t FakeTimeSource::Now() {
  std::lock_guard guard(mutex_);
  return startTime_ + timeOfDayAhead_ + static_cast<std::time_t>(elapsed_ / 1000);
}

std::uint64_t FakeTimeSource::Elapsed() {
  std::lock_guard guard(mutex_);
  return elapsed_;
}

void FakeTimeSource::Sleep(std::uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  // The end is fixed before blocking: at elapsed_ 100, Sleep(50) ends at 150. An Advance that
  // comes before the wait begins is not lost, because the wait tests elapsed_ first.
  const std::uint64_t end = Register(ms);
  {
    std::unique_lock lock(mutex_);
    moved_.wait(lock, [&] { return elapsed_ >= end; });
  }
  Unregister(end);
}

bool FakeTimeSource::WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             std::uint32_t ms, const std::function<bool()>& ready) {
  // This wait is not registered, so Sleepers does not count it; Sleep(INFINITE) is counted, with
  // kNever as its end.
  if (ms == INFINITE) {
    cv.wait(lock, ready);
    return true;
  }
  // cv belongs to the caller, so Advance cannot wake it: look at the clock
  // in short real-time slices instead.
  const std::uint64_t end = Register(ms);
  bool result = false;
  for (;;) {
    // Tested before the clock, so a condition that is met just as the time runs out still answers
    // true. The caller's mutex is held here while Elapsed takes mutex_; never take them in the
    // opposite order.
    if (ready()) {
      result = true;
      break;
    }
    if (Elapsed() >= end) break;
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  Unregister(end);
  return result;
}

void FakeTimeSource::Advance(std::uint32_t ms) {
  {
    std::lock_guard guard(mutex_);
    elapsed_ += ms;
  }
  moved_.notify_all();
}

void FakeTimeSource::AdvanceTimeOfDay(std::uint32_t seconds) {
  std::lock_guard guard(mutex_);
  // Nobody is notified, since sleeps compare their end with elapsed_ alone.
  timeOfDayAhead_ += static_cast<std::time_t>(seconds);
}

bool FakeTimeSource::WaitForSleepers(std::size_t count, std::uint32_t realTimeoutMs) {
  std::unique_lock lock(mutex_);
  return moved_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                         [&] { return PendingLocked() >= count; });
}

std::size_t FakeTimeSource::Sleepers() {
  std::lock_guard guard(mutex_);
  return PendingLocked();
}

std::uint64_t FakeTimeSource::Register(std::uint32_t ms) {
  std::uint64_t end;
  {
    std::lock_guard guard(mutex_);
    end = ms == INFINITE ? kNever : elapsed_ + ms;
    pendingEnds_.push_back(end);
  }
  moved_.notify_all();
  return end;
}

void FakeTimeSource::Unregister(std::uint64_t end) {
  {
    std::lock_guard guard(mutex_);
    // Several sleepers may share an end; one entry is removed for each, and it does not matter
    // whose.
    auto it = std::find(pendingEnds_.begin(), pendingEnds_.end(), end);
    if (it != pendingEnds_.end()) pendingEnds_.erase(it);
  }
  moved_.notify_all();
}

std::size_t FakeTimeSource::PendingLocked() const {
  // An end equal to elapsed_ is no longer pending, so a sleeper drops out of the count at the
  // Advance that reaches it, even before its thread has run.
  return static_cast<std::size_t>(std::count_if(pendingEnds_.begin(), pendingEnds_.end(),
                                                [&](std::uint64_t end) { return end > elapsed_; }));
}

}  // namespace hx5
