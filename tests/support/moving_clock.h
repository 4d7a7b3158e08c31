// Moving a fake clock under threads that sleep on it.
#pragma once

#include <atomic>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <utility>

#include "platform/time_source.h"

namespace hx5test {

// Moves the clock one step on and waits (in real time, at most realWaitMs)
// until as many sleeps and timed waits are pending as before: the threads
// the step woke have done their work and wait again, so on a busy machine
// the clock does not run ahead of them.
inline void StepAndSettle(hx5::FakeTimeSource& clock, std::uint32_t stepMs, std::uint32_t realWaitMs = 100) {
  const std::size_t sleepers = clock.Sleepers();
  clock.Advance(stepMs);
  clock.WaitForSleepers(sleepers, realWaitMs);
}

// Ends what sleeps on a fake clock: while `end` runs (a host's destructor,
// say), the clock moves on in steps, so that threads quitting in rounds
// that sleep on it get to their end.
template <typename End>
void EndWhileTheClockMoves(hx5::FakeTimeSource& clock, std::uint32_t stepMs, End&& end) {
  std::atomic<bool> stopped{false};
  std::thread mover([&] {
    while (!stopped) {
      clock.Advance(stepMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::forward<End>(end)();
  stopped = true;
  mover.join();
}

}  // namespace hx5test
