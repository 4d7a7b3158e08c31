// The other end of a pty, for tests of code that drives a serial port.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace hx5test {

// The other end of a pty: what a device on the line would see.
class PtyLine {
 public:
  // An inheritable master can be handed to a child process (a device
  // simulator) that the test may stop and start again.
  explicit PtyLine(bool inheritable = false) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | (inheritable ? 0 : O_CLOEXEC));
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pty";
      return;
    }
    slavePath_ = ptsname(master_);
  }
  ~PtyLine() {
    if (master_ >= 0) close(master_);
  }
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  int master() const { return master_; }
  // The device on the line goes away.
  void Hangup() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  const std::string& slavePath() const { return slavePath_; }

  void Send(const std::string& bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads until size bytes have arrived or 2 s have passed.
  std::string Receive(std::size_t size) const {
    std::string got;
    char buffer[256];
    while (got.size() < size) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      const ssize_t n = read(master_, buffer, std::min(sizeof buffer, size - got.size()));
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1;
  std::string slavePath_;
};

}  // namespace hx5test
