// A telegram peer for tests: a UDP socket bound to one 127.x address (or
// any address) that sends telegrams built from a few fields and reads
// what comes back, with where it was sent to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/udp_socket.h"

namespace hx5test {

// What a telegram carries; the header gets [82] = payload size.
struct TelegramDraft {
  std::uint8_t id = 0;
  std::uint8_t result = 0xFF;  // a request
  std::uint16_t senderKind = 0x12;
  std::uint16_t addresseeKind = 0x11;
  std::string addressee = "127.0.0.2";
  std::string sender = "127.0.0.1";
  std::vector<std::uint8_t> payload;
};

std::vector<std::uint8_t> BuildDatagram(const TelegramDraft& draft);

// A member service's telegram to its controller service; member is the
// member's name (its address, or its installation identity).
inline TelegramDraft MemberTelegram(const std::string& controller, const std::string& member, std::uint8_t id,
                                    std::vector<std::uint8_t> payload, std::uint8_t result = 0xFF) {
  return TelegramDraft{.id = id,
                       .result = result,
                       .senderKind = 0x13,
                       .addresseeKind = 0x11,
                       .addressee = controller,
                       .sender = member,
                       .payload = std::move(payload)};
}

struct ReceivedDatagram {
  std::vector<std::uint8_t> bytes;
  std::string source;  // dotted
  std::uint16_t sourcePort = 0;
  std::string destination;  // the address it was sent to

  std::uint8_t id() const { return bytes.size() > 2 ? bytes[2] : 0; }
  std::uint8_t result() const { return bytes.size() > 1 ? bytes[1] : 0; }
  std::uint16_t U16(std::size_t offset) const;
  std::string Text(std::size_t offset) const;  // a 32-byte header text
  std::vector<std::uint8_t> payload() const;
};

class TelegramPeer {
 public:
  // Bound to address:port (port 0: a free one; "0.0.0.0": every address).
  explicit TelegramPeer(const std::string& address = "127.0.0.1", std::uint16_t port = 0);

  bool IsOpen() const { return socket_.IsOpen(); }
  std::uint16_t port() const { return socket_.LocalPort(); }
  const std::string& address() const { return address_; }

  bool Send(const std::string& toAddress, std::uint16_t toPort, const std::vector<std::uint8_t>& bytes);
  bool Send(const std::string& toAddress, std::uint16_t toPort, const TelegramDraft& draft);
  // The next datagram within waitMs of real time.
  std::optional<ReceivedDatagram> Receive(std::uint32_t waitMs);
  // Everything that arrives until a datagram with id `until` (included)
  // or waitMs passed.
  std::vector<ReceivedDatagram> ReceiveUntil(std::uint8_t until, std::uint32_t waitMs);
  // Sends draft and waits for the datagram of the same id.
  std::optional<ReceivedDatagram> Ask(const std::string& toAddress, std::uint16_t toPort,
                                      const TelegramDraft& draft, std::uint32_t waitMs = 5000);

 private:
  std::string address_;
  hx5::UdpSocket socket_;
};

}  // namespace hx5test
