// The channel's socket as the channel sees it: it sends; its owner hands
// what it receives to the channel (CRequestChannel::OnDatagram).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace hx5console::channel {

class IDatagramPort {
 public:
  virtual ~IDatagramPort() = default;
  // address and port in host order. false when the socket refused it.
  virtual bool SendTo(std::uint32_t address, std::uint16_t port, std::span<const std::uint8_t> datagram) = 0;
};

struct ReceivedDatagram {
  std::span<const std::uint8_t> bytes;  // at most kMaxDatagram of them
  std::size_t fullLength = 0;           // the datagram's real length (more when cut)
  std::uint32_t sourceAddress = 0;      // host order
  std::uint16_t sourcePort = 0;
};

// Sees each datagram the channel sends and each telegram it takes in.
class IDatagramObserver {
 public:
  virtual ~IDatagramObserver() = default;
  virtual void DatagramSent(std::span<const std::uint8_t> datagram) = 0;
  virtual void DatagramReceived(std::span<const std::uint8_t> datagram) = 0;
};

}  // namespace hx5console::channel
