// Stands in for the service manager: a datagram socket bound at a path
// that a program finds in NOTIFY_SOCKET and reports READY=1 and such to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hx5test {

class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  const std::string& path() const { return path_; }

  // The next report within waitMs, or nullopt.
  std::optional<std::string> Receive(std::uint32_t waitMs);

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace hx5test
