/*
 * Drives one non-blocking IPv4 stream socket, so that waiting happens in WaitReady under the
 * caller's deadline and not inside a socket call. Open comes first, then Connect, then SendAll and
 * Receive. A failure does not close the socket; it stays until Close, the next Open or the
 * destructor.
 */
#include "platform/tcp_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace hx5 {

int TcpConnection::Open() {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return errno;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return errno;
  return 0;
}

int TcpConnection::Connect(const std::string& dottedAddress, std::uint16_t port, const Deadline& deadline) {
  if (fd_ < 0) return EBADF;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  if (inet_pton(AF_INET, dottedAddress.c_str(), &server.sin_addr) != 1) return EINVAL;
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  const int waited = WaitReady(fd_, POLLOUT, deadline);
  if (waited != 0) return waited;
  // The socket turns writable when the attempt is over, whether it succeeded or not, so SO_ERROR
  // decides: 0 for connected, or a value such as ECONNREFUSED.
  int result = 0;
  socklen_t length = sizeof result;
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &result, &length) != 0) return errno;
  return result;
}

int TcpConnection::SendAll(std::string_view data, const Deadline& deadline) {
  if (fd_ < 0) return EBADF;
  while (!data.empty()) {
    const int waited = WaitReady(fd_, POLLOUT, deadline);
    if (waited != 0) return waited;
    // A peer that went away must not end the whole process by SIGPIPE.
    const ssize_t sent = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return errno;
    }
    // A send may take only a part: of 10000 bytes with 4000 taken, 6000 go back to the wait under
    // the same deadline. After an error the caller is not told how much went out.
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return 0;
}

int TcpConnection::Receive(char* buffer, std::size_t size, std::size_t& received, const Deadline& deadline) {
  received = 0;
  for (;;) {
    if (fd_ < 0) return EBADF;
    const int waited = WaitReady(fd_, POLLIN, deadline);
    if (waited != 0) return waited;
    const ssize_t got = recv(fd_, buffer, size, 0);
    if (got >= 0) {
      received = static_cast<std::size_t>(got);
      return 0;
    }
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
  }
}

void TcpConnection::Close() {
  if (fd_ >= 0) close(fd_);
  // Makes a repeated Close harmless and lets later calls answer EBADF instead of using a number
  // the system may have given to another descriptor.
  fd_ = -1;
}

}  // namespace hx5
