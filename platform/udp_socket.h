// A UDP socket on one port, bound to every local IPv4 address or to one,
// that tells for each datagram which address it came to, and sends from a
// chosen local address (IP_PKTINFO both ways). One socket bound to every
// address serves a program that must answer on its own address, on
// 127.0.0.1 and on broadcasts.
//
// Bound without SO_REUSEADDR, so a port in use is reported (EADDRINUSE)
// rather than shared. Datagrams are received with MSG_TRUNC, so a datagram
// longer than the buffer is seen as such. Broadcasts may be sent.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hx5 {

class UdpSocket {
 public:
  UdpSocket();
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Binds a new socket (closing the one before) to address:port (host
  // order; 0: every address, port 0: a free one). 0 when bound, else the
  // errno value. Not inherited by started programs.
  int Open(std::uint16_t port, std::uint32_t address = 0);
  bool IsOpen() const { return fd_ >= 0; }
  std::uint16_t LocalPort() const { return port_; }
  // The descriptor, for an event loop that watches it; -1 when closed.
  int Descriptor() const { return fd_; }

  struct Received {
    std::size_t length = 0;           // bytes placed in the buffer
    std::size_t fullLength = 0;       // the datagram's real length (more when cut)
    std::uint32_t source = 0;         // IPv4, host order
    std::uint16_t sourcePort = 0;
    std::uint32_t destination = 0;    // the address it was sent to (may be a broadcast)
    std::uint32_t localAddress = 0;   // the local address that took it
  };
  // Takes one waiting datagram without waiting: 0 when one came, EAGAIN
  // when none waits, else the errno value.
  int Receive(void* buffer, std::size_t size, Received& received);

  // Blocks until a datagram waits (true), or Wake is called or waitMs
  // (milliseconds of real time; INFINITE from time_source.h: no limit)
  // have passed (false; a wake is used up).
  bool WaitReadable(std::uint32_t waitMs = 0xFFFFFFFFu);
  // Ends a WaitReadable in progress, or the next one; from any thread.
  void Wake();

  // Sends one datagram to address:port (host order) from the local address
  // from (0: the system chooses). Bytes sent, or minus the errno value.
  long SendTo(std::uint32_t address, std::uint16_t port, const void* data, std::size_t size,
              std::uint32_t from = 0);

  void Close();

 private:
  int fd_ = -1;
  int wakeFd_ = -1;
  std::uint16_t port_ = 0;
};

// Whether address (host order) is one of this host's: a socket can be
// bound to it.
bool IsLocalIpv4Address(std::uint32_t address);

}  // namespace hx5
