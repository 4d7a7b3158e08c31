// Waiting for a descriptor with a deadline. Deadlines run on the monotonic
// clock, not on the injectable time source: the kernel's waits are real.
#pragma once

#include <cstdint>

namespace hx5 {

class Deadline {
 public:
  // Milliseconds of the monotonic clock.
  static std::int64_t NowMs();
  static Deadline In(std::uint32_t ms) { return Deadline(NowMs() + ms); }

  // 0 or less once the deadline has passed.
  std::int64_t RemainingMs() const { return atMs_ - NowMs(); }

 private:
  explicit Deadline(std::int64_t atMs) : atMs_(atMs) {}
  std::int64_t atMs_;
};

// Waits until fd is ready for events (poll's POLLIN, POLLOUT, ...) or the
// deadline passes. 0 when ready, else the errno value (ETIMEDOUT once the
// deadline has passed).
int WaitReady(int fd, short events, const Deadline& deadline);

}  // namespace hx5
