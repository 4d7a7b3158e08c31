// The client end of a TCP connection over IPv4. Every wait is bounded by a
// deadline, so a silent or vanished peer ends one exchange and not the
// program. Failures come back as errno values, for the callers' logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ready_wait.h"

namespace hx5 {

class TcpConnection {
 public:
  TcpConnection() = default;
  ~TcpConnection() { Close(); }
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Each returns 0 when done, else the errno value: ETIMEDOUT when the
  // deadline passed, EBADF when the connection is not open.

  // A new socket (closing the one before) bound to any local address and
  // port; not inherited by started programs.
  int Open();
  // dottedAddress "a.b.c.d"; any other text is EINVAL.
  int Connect(const std::string& dottedAddress, std::uint16_t port, const Deadline& deadline);
  // Sends every byte. A peer that went away is an error (EPIPE,
  // ECONNRESET), never a SIGPIPE.
  int SendAll(std::string_view data, const Deadline& deadline);
  // Waits for bytes and takes what has come, at most size (above 0);
  // received is 0 when the peer closed the connection.
  int Receive(char* buffer, std::size_t size, std::size_t& received, const Deadline& deadline);
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace hx5
