// Holds a fixed UDP port for one test at a time across processes: CTest
// runs the tests of a program in parallel processes, and tests that must
// use a given address and port (as a peer expects it) would take it from
// each other. Waits on the port's lock file in /tmp for as long as another
// test holds it; released when the object goes. A process takes one lock
// per port at a time.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace hx5test {

class PortLock {
 public:
  explicit PortLock(std::uint16_t port) {
    const std::string path = "/tmp/hx5test-port-" + std::to_string(port) + ".lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~PortLock() {
    if (fd_ >= 0) close(fd_);
  }
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace hx5test
