// Waiting in real time for something another thread or process does.
#pragma once

#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <utility>

namespace hx5test {

// Waits until pred() holds, looking every poll; false once limit has
// passed. A costly pred (one that asks another process) wants a long poll.
template <class Pred, class Rep, class Period>
bool Eventually(Pred pred, std::chrono::duration<Rep, Period> limit, std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(poll);
  }
  return pred();
}

// Waits until pred() holds; false once limit has passed.
template <class Pred, class Rep, class Period>
bool Eventually(Pred pred, std::chrono::duration<Rep, Period> limit) {
  return Eventually(std::move(pred), limit, std::chrono::milliseconds(limit > std::chrono::seconds(10) ? 50 : 1));
}

// Waits until pred() holds; false after five seconds.
template <class Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

}  // namespace hx5test
