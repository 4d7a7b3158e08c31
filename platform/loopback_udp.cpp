/*
 * Exchanges datagrams over an IPv4 socket bound to the loopback address and reports failures as
 * errno values. Open prepares a local descriptor and stores it in fd_ only after binding and
 * reading back the port, so a failed Open leaves the object closed. SendTo and Receive need an
 * open socket, return EBADF without one, and carry on after an interrupting signal.
 */
#include "platform/loopback_udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/ready_wait.h"
#include "platform/time_source.h"

namespace hx5 {

namespace {

// Forcing needs CAP_NET_ADMIN; without it the plain option still gives as
// much as the system allows.
void SetBuffer(int fd, int forced, int plain, int bytes, bool force) {
  if (force && setsockopt(fd, SOL_SOCKET, forced, &bytes, sizeof bytes) == 0) return;
  // The result is ignored because the socket still works with a smaller buffer; ReceiveBufferBytes
  // tells what was granted.
  setsockopt(fd, SOL_SOCKET, plain, &bytes, sizeof bytes);
}

sockaddr_in LoopbackEndpoint(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(LoopbackUdpSocket::kLoopbackAddress);
  return address;
}

}  // namespace

int LoopbackUdpSocket::Open(std::uint16_t port, int bufferBytes, bool forceBuffers) {
  Close();
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  // Both buffers are sized before bind, so no datagram can arrive while the receive buffer still
  // has its default size.
  SetBuffer(fd, SO_SNDBUFFORCE, SO_SNDBUF, bufferBytes, forceBuffers);
  SetBuffer(fd, SO_RCVBUFFORCE, SO_RCVBUF, bufferBytes, forceBuffers);
  // A receiver that stopped reading must not hold a sender forever.
  timeval sendLimit{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);

  sockaddr_in address = LoopbackEndpoint(port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // errno is copied first because close may overwrite it.
    const int error = errno;
    close(fd);
    return error;
  }
  // For port 0 the kernel picks the port at bind, so the real number has to be read back from the
  // socket.
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    close(fd);
    return error;
  }
  fd_ = fd;
  port_ = ntohs(address.sin_port);
  return 0;
}

// Linux doubles the requested size for its own bookkeeping and reports the doubled value: a
// granted request of 100000 reads back as 200000.
int LoopbackUdpSocket::ReceiveBufferBytes() const {
  if (fd_ < 0) return 0;
  int bytes = 0;
  socklen_t length = sizeof bytes;
  if (getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, &length) != 0) return 0;
  return bytes;
}

int LoopbackUdpSocket::SendTo(std::uint16_t port, const void* data, std::size_t size) {
  if (fd_ < 0) return EBADF;
  const sockaddr_in to = LoopbackEndpoint(port);
  for (;;) {
    const ssize_t sent =
        sendto(fd_, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent >= 0) return static_cast<std::size_t>(sent) == size ? 0 : EMSGSIZE;
    // Only an interrupted call is repeated, and each repeat starts the two-second send limit
    // afresh.
    if (errno != EINTR) return errno;
  }
}

int LoopbackUdpSocket::Receive(void* buffer, std::size_t size, Received& received,
                               std::uint32_t waitMs) {
  received = {};
  if (fd_ < 0) return EBADF;
  // For INFINITE the deadline is only a placeholder; the loop does not consult it and poll gets
  // -1.
  const Deadline deadline = Deadline::In(waitMs == INFINITE ? 0 : waitMs);
  for (;;) {
    int timeout = -1;
    if (waitMs != INFINITE) {
      const std::int64_t remaining = deadline.RemainingMs();
      if (remaining <= 0) return ETIMEDOUT;
      timeout = static_cast<int>(remaining > INT_MAX ? INT_MAX : remaining);
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, timeout);
    if (ready == 0) return ETIMEDOUT;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC returns the real length even when the buffer is shorter: 1500 bytes into a buffer
    // of 1000 give fullLength 1500 and length 1000. MSG_DONTWAIT keeps the call from blocking past
    // the deadline if the datagram that poll announced is gone, for instance taken by another
    // thread.
    const ssize_t got = recvfrom(fd_, buffer, size, MSG_TRUNC | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got < 0) {
      // Nothing was received after all, so poll waits again for the time that remains.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return errno;
    }
    received.fullLength = static_cast<std::size_t>(got);
    received.length = received.fullLength < size ? received.fullLength : size;
    if (from.sin_family == AF_INET) {
      received.senderAddress = ntohl(from.sin_addr.s_addr);
      received.senderPort = ntohs(from.sin_port);
    }
    return 0;
  }
}

void LoopbackUdpSocket::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  port_ = 0;
}

}  // namespace hx5
