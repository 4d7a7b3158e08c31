// The channel's port over a UDP socket bound to the local address routed
// towards the service. The shell watches Descriptor() for readability and
// then calls ReadWaiting, which hands each waiting datagram to the channel.
#pragma once

#include <array>
#include <cstdint>

#include "common/telegram_header.h"
#include "console/channel/datagram_port.h"
#include "platform/udp_socket.h"

namespace hx5console::channel {

class CRequestChannel;

class UdpDatagramPort : public IDatagramPort {
 public:
  // Datagrams taken per ReadWaiting, so that a flood cannot hold the
  // window thread; the rest wait for the next call.
  static constexpr int kMaxPerRead = 64;

  // Binds to localAddress (host order) on a free port. 0, else the errno value.
  int Open(std::uint32_t localAddress);
  bool IsOpen() const { return socket_.IsOpen(); }
  std::uint16_t LocalPort() const { return socket_.LocalPort(); }
  int Descriptor() const { return socket_.Descriptor(); }

  bool SendTo(std::uint32_t address, std::uint16_t port, std::span<const std::uint8_t> datagram) override;
  // Hands the waiting datagrams to channel, a failed receive as a receive
  // error. How many were handed in.
  int ReadWaiting(CRequestChannel& channel);

 private:
  hx5::UdpSocket socket_;
  std::array<std::uint8_t, hx5::telegram::kMaxDatagram> buffer_{};
};

}  // namespace hx5console::channel
