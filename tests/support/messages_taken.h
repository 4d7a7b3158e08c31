// Waits until a thread has taken every message posted to it so far: a task
// posted after them runs in queue order. A test that must know a message
// was handled before it moves a fake clock on (a suspend that stops the
// timers, say) waits for this rather than for a state that an awake thread
// shows as well.
#pragma once

#include <future>
#include <memory>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932

#include "platform/thread_messages.h"

namespace hx5test {

inline bool WaitUntilMessagesTaken(hx5::ThreadId thread,
                                   std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto taken = std::make_shared<std::promise<void>>();
  std::future<void> done = taken->get_future();
  if (!hx5::PostThreadTask(thread, [taken] { taken->set_value(); })) return false;
  return done.wait_for(limit) == std::future_status::ready;
}

}  // namespace hx5test
