/*
 * Binds a Unix datagram socket at the given path and hands over one datagram per Receive call,
 * waiting for it no longer than the caller's limit.
 */
#include "support/notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "platform/ready_wait.h"

namespace hx5test {

NotifySocket::NotifySocket(const std::string& path) : path_(path) {
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
}

NotifySocket::~NotifySocket() {
  if (fd_ >= 0) close(fd_);
}

std::optional<std::string> NotifySocket::Receive(std::uint32_t waitMs) {
  if (hx5::WaitReady(fd_, POLLIN, hx5::Deadline::In(waitMs)) != 0) return std::nullopt;
  char buffer[256];
  const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
  // An empty datagram comes back as an empty string, so nullopt means only a failed wait or a
  // failed read.
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace hx5test
