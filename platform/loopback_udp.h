// A UDP socket bound to 127.0.0.1, for the local IPC between the programs
// of one machine. Bound without SO_REUSEADDR, so a port in use is reported
// (EADDRINUSE) rather than shared. Datagrams are received with MSG_TRUNC,
// so a datagram longer than the buffer is seen as such, never taken cut.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hx5 {

class LoopbackUdpSocket {
 public:
  // Send and receive buffer asked for. Root forces it past the system's
  // limit (net.core.rmem_max); other users get at most that limit.
  static constexpr int kBufferBytes = 960000;
  static constexpr std::uint32_t kLoopbackAddress = 0x7F000001;  // 127.0.0.1, host order

  LoopbackUdpSocket() = default;
  ~LoopbackUdpSocket() { Close(); }
  LoopbackUdpSocket(const LoopbackUdpSocket&) = delete;
  LoopbackUdpSocket& operator=(const LoopbackUdpSocket&) = delete;

  // Binds a new socket (closing the one before) to 127.0.0.1:port, 0 for a
  // free port. forceBuffers false: ask without forcing, as any user would.
  // 0 when bound, else the errno value. Not inherited by started programs.
  int Open(std::uint16_t port, int bufferBytes = kBufferBytes, bool forceBuffers = true);
  bool IsOpen() const { return fd_ >= 0; }
  // The bound port; 0 when closed.
  std::uint16_t LocalPort() const { return port_; }
  // The receive buffer the kernel granted (SO_RCVBUF); 0 when closed.
  int ReceiveBufferBytes() const;

  // Sends one datagram to 127.0.0.1:port. 0 when it went out whole, else
  // the errno value (EAGAIN when the send buffer stayed full for 2 s).
  int SendTo(std::uint16_t port, const void* data, std::size_t size);

  struct Received {
    std::size_t length = 0;           // bytes placed in the buffer
    std::size_t fullLength = 0;       // the datagram's real length (more when cut)
    std::uint32_t senderAddress = 0;  // IPv4, host order
    std::uint16_t senderPort = 0;
  };
  // Waits up to waitMs (INFINITE from time_source.h: no limit) for one
  // datagram. 0 when one came, ETIMEDOUT, or another errno value.
  int Receive(void* buffer, std::size_t size, Received& received, std::uint32_t waitMs);

  void Close();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace hx5
