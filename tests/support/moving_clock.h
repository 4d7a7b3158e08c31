// Ends what sleeps on a fake clock: while `end` runs (a host's destructor,
// say), the clock moves on in steps, so that threads quitting in rounds
// that sleep on it get to their end.
#pragma once

#include <atomic>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <utility>

#include "platform/time_source.h"

namespace hx5test {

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
