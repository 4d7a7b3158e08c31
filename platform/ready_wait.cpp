/*
 * Gives poll a fixed end point: the time left is taken afresh from the monotonic clock on each
 * round, so signals cannot stretch the wait.
 */
#include "platform/ready_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

namespace hx5 {

std::int64_t Deadline::NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int WaitReady(int fd, short events, const Deadline& deadline) {
  for (;;) {
    const std::int64_t remaining = deadline.RemainingMs();
    // A deadline already passed gives ETIMEDOUT without polling, even if fd is ready.
    if (remaining <= 0) return ETIMEDOUT;
    pollfd p{fd, events, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min<std::int64_t>(remaining, INT_MAX)));
    if (ready > 0) return 0;
    if (ready == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

}  // namespace hx5
