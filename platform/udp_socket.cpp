/*
 * Pairs a non-blocking UDP socket with an eventfd, so that a thread blocked in poll can be woken
 * without a datagram. Open builds both descriptors in locals and stores them once every step has
 * succeeded, so a failed Open leaves the object closed. WaitReadable tells when Receive has
 * something to fetch; Receive and SendTo carry the local address in a control message beside the
 * data. Addresses and ports are in host order here and are converted at the system calls. No lock
 * guards the descriptors, so Open and Close must not overlap calls from other threads.
 */
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace hx5 {

namespace {

sockaddr_in Endpoint(std::uint32_t address, std::uint16_t port) {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  endpoint.sin_addr.s_addr = htonl(address);
  return endpoint;
}

int FailWith(int fd) {
  // Saved first, because close may overwrite errno.
  const int error = errno;
  close(fd);
  return error;
}

}  // namespace

UdpSocket::UdpSocket() = default;

UdpSocket::~UdpSocket() { Close(); }

int UdpSocket::Open(std::uint16_t port, std::uint32_t bindAddress) {
  // Closed before binding, or reopening the same port would collide with this object's own socket.
  Close();
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  const int on = 1;
  // IP_PKTINFO makes recvmsg add the destination address to each datagram; without SO_BROADCAST
  // the kernel refuses to send to a broadcast address.
  if (setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    return FailWith(fd);
  }
  sockaddr_in address = Endpoint(bindAddress, port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return FailWith(fd);
  socklen_t length = sizeof address;
  // Reads back the port the kernel picked when port was 0, for LocalPort.
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return FailWith(fd);
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return FailWith(fd);
  fd_ = fd;
  wakeFd_ = wake;
  port_ = ntohs(address.sin_port);
  return 0;
}

int UdpSocket::Receive(void* buffer, std::size_t size, Received& received) {
  received = {};
  if (fd_ < 0) return EBADF;
  sockaddr_in from{};
  iovec part{buffer, size};
  // Aligned as a cmsghdr, since the CMSG macros access the bytes through that type.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got = 0;
  do {
    got = recvmsg(fd_, &message, MSG_TRUNC | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return errno == EWOULDBLOCK ? EAGAIN : errno;
  received.fullLength = static_cast<std::size_t>(got);
  // With MSG_TRUNC, got is the real length: 1500 bytes arriving for a 512-byte buffer give
  // fullLength 1500 and length 512. An empty datagram is a success with both 0.
  received.length = received.fullLength < size ? received.fullLength : size;
  if (from.sin_family == AF_INET) {
    received.source = ntohl(from.sin_addr.s_addr);
    received.sourcePort = ntohs(from.sin_port);
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
    in_pktinfo info;
    std::memcpy(&info, CMSG_DATA(c), sizeof info);
    // The two differ for a broadcast: ipi_addr is the address in the packet's header, ipi_spec_dst
    // the local one.
    received.destination = ntohl(info.ipi_addr.s_addr);
    received.localAddress = ntohl(info.ipi_spec_dst.s_addr);
  }
  return 0;
}

bool UdpSocket::WaitReadable(std::uint32_t waitMs) {
  if (fd_ < 0) return false;
  pollfd waits[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  // poll takes a signed int in which a negative value means no limit, so longer waits are capped
  // at INT_MAX, about 24.8 days.
  const int timeout = waitMs == 0xFFFFFFFFu ? -1 : static_cast<int>(std::min<std::uint32_t>(waitMs, INT_MAX));
  for (;;) {
    const int ready = poll(waits, 2, timeout);
    if (ready == 0) return false;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A wake wins over a datagram that is also waiting; the datagram stays in the socket for the
    // next call.
    if (waits[1].revents != 0) {
      std::uint64_t count = 0;
      // The read returns the whole count and sets it to zero, so several Wake calls before it end
      // just one wait.
      if (read(wakeFd_, &count, sizeof count) < 0) {
        // Nothing to take back: the wake stands.
      }
      return false;
    }
    // Error events count as readable too; the Receive that follows then returns the error.
    if (waits[0].revents != 0) return true;
  }
}

void UdpSocket::Wake() {
  if (wakeFd_ < 0) return;
  // The count stays in the eventfd until it is read, so a Wake that comes before the wait is not
  // lost.
  const std::uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) < 0) {
    // The counter is full: a wake is pending already.
  }
}

long UdpSocket::SendTo(std::uint32_t address, std::uint16_t port, const void* data,
                               std::size_t size, std::uint32_t from) {
  if (fd_ < 0) return -EBADF;
  sockaddr_in to = Endpoint(address, port);
  iovec part{const_cast<void*>(data), size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr message{};
  message.msg_name = &to;
  message.msg_namelen = sizeof to;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  // Without the control message the kernel chooses the source address. With it, the zeroed
  // interface index leaves the interface to routing and only the source address is set.
  if (from != 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(from);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  }
  ssize_t sent = 0;
  do {
    sent = sendmsg(fd_, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // A full send buffer drops the datagram, as a network may.
  return sent >= 0 ? static_cast<long>(sent) : -errno;
}

void UdpSocket::Close() {
  if (fd_ >= 0) close(fd_);
  if (wakeFd_ >= 0) close(wakeFd_);
  fd_ = -1;
  wakeFd_ = -1;
  port_ = 0;
}

bool IsLocalIpv4Address(std::uint32_t address) {
  // Binding to this address works on any host, so it would wrongly pass the test below.
  if (address == INADDR_ANY) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Port 0 lets the kernel pick a free port, so a port in use cannot make the answer false.
  const sockaddr_in endpoint = Endpoint(address, 0);
  const bool local = bind(fd, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) == 0;
  close(fd);
  return local;
}

}  // namespace hx5
