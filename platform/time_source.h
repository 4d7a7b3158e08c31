// Where the programs get their time from: the millisecond tick counter,
// the wall clock and sleeping. One process-wide source, the real clocks by
// default; tests install a FakeTimeSource so that watchdogs, timers and
// retry loops run through minutes of their time without waiting for them.
// Every timed wait of the platform layer (events, message queues) goes
// through the current source.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <vector>

namespace hx5 {

// A wait without time-out.
inline constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;

class TimeSource {
 public:
  virtual ~TimeSource() = default;

  // Milliseconds since some start, wrapping at 2^32 (about 49.7 days).
  virtual std::uint32_t TickCount() = 0;
  // Seconds since 1970-01-01 00:00 UTC.
  virtual std::time_t Now() = 0;
  virtual void Sleep(std::uint32_t ms) = 0;
  // Waits on cv, whose mutex lock holds, until ready() answers true or ms
  // have passed (INFINITE: no limit); answers ready().
  virtual bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                       std::uint32_t ms, const std::function<bool()>& ready) = 0;
};

// The installed source, else the real clocks.
TimeSource& CurrentTimeSource();
// Installs source (null: back to the real clocks). The source must outlive
// every thread that may still sleep or wait on it.
void SetTimeSource(TimeSource* source);

// Shorthands for the current source.
std::uint32_t GetTickCount();
std::time_t CurrentTime();
void Sleep(std::uint32_t ms);

// A clock that moves only when told. Sleeps and timed waits end when
// Advance has moved the clock past their end; meanwhile they block (in real
// time), so a test decides exactly how much time each step takes.
class FakeTimeSource : public TimeSource {
 public:
  explicit FakeTimeSource(std::uint32_t startTick = 0, std::time_t startTime = 1100000000);

  std::uint32_t TickCount() override;
  std::time_t Now() override;
  void Sleep(std::uint32_t ms) override;
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::uint32_t ms,
               const std::function<bool()>& ready) override;

  // Moves the clock on and wakes every sleep and wait whose end has come.
  void Advance(std::uint32_t ms);
  // Moves the time of day alone, as a machine's sleep does: the tick count
  // (the monotonic clock) stands still meanwhile, and no sleep ends.
  void AdvanceTimeOfDay(std::uint32_t seconds);
  // Milliseconds the clock has moved since construction (does not wrap).
  std::uint64_t Elapsed();
  // Waits in real time, at most realTimeoutMs, until at least count sleeps
  // or timed waits are pending (their end still ahead). Tests call it before
  // Advance so that a thread's next sleep has begun.
  bool WaitForSleepers(std::size_t count, std::uint32_t realTimeoutMs = 5000);
  // Sleeps and timed waits pending now (their end still ahead). A test that
  // takes it before Advance and waits for as many again after it knows the
  // threads the step woke have done their work and wait once more.
  std::size_t Sleepers();

 private:
  std::uint64_t Register(std::uint32_t ms);  // the end of a new sleep or wait
  void Unregister(std::uint64_t end);
  std::size_t PendingLocked() const;

  std::mutex mutex_;
  std::condition_variable moved_;  // the clock moved or a sleeper came or went
  std::uint64_t elapsed_ = 0;
  std::time_t timeOfDayAhead_ = 0;  // seconds slept, not in elapsed_
  std::vector<std::uint64_t> pendingEnds_;
  const std::uint32_t startTick_;
  const std::time_t startTime_;
};

}  // namespace hx5
