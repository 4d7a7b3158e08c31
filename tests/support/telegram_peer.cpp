/*
 * Builds a datagram from a TelegramDraft, an 84-byte header followed by the payload, and exchanges
 * such datagrams over one UDP socket. A draft passes through BuildDatagram to the raw Send, which
 * also takes bytes a test has laid out itself. On the way in, Receive wraps one datagram,
 * ReceiveUntil repeats it against a single deadline, and Ask picks the answer by its id. The
 * readers of ReceivedDatagram check the length first, so a short datagram gives zeros or empty
 * values.
 */
#include "support/telegram_peer.h"

#include <cstring>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932

#include "platform/ipv4_subnet.h"

namespace hx5test {

namespace {

// Low byte first, whatever the host's byte order: 0x0113 is stored as 13 01.
void PutU16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Copies at most 31 bytes, so the zero-filled 32-byte field keeps a terminator; a longer text is
// cut.
void PutText(std::vector<std::uint8_t>& bytes, std::size_t offset, const std::string& text) {
  std::memcpy(bytes.data() + offset, text.data(), std::min<std::size_t>(text.size(), 31));
}

}  // namespace

std::vector<std::uint8_t> BuildDatagram(const TelegramDraft& draft) {
  std::vector<std::uint8_t> bytes(84 + draft.payload.size(), 0);
  bytes[0] = 0xD2;
  bytes[1] = draft.result;
  bytes[2] = draft.id;
  bytes[3] = 1;
  // The two flags treat an empty text differently: an empty addressee gives 0 here, an empty
  // sender gives 1 in byte 5.
  bytes[4] = !draft.addressee.empty() && draft.addressee[0] == ' ' ? 1 : 0;
  bytes[5] = draft.sender.empty() || draft.sender[0] == ' ' ? 1 : 0;
  PutText(bytes, 6, draft.addressee);
  PutU16(bytes, 38, draft.addresseeKind);
  PutText(bytes, 40, draft.sender);
  PutU16(bytes, 72, draft.senderKind);
  PutU16(bytes, 82, static_cast<std::uint16_t>(draft.payload.size()));
  if (!draft.payload.empty()) std::memcpy(bytes.data() + 84, draft.payload.data(), draft.payload.size());
  return bytes;
}

std::uint16_t ReceivedDatagram::U16(std::size_t offset) const {
  if (offset + 2 > bytes.size()) return 0;
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::string ReceivedDatagram::Text(std::size_t offset) const {
  if (offset + 32 > bytes.size()) return {};
  const char* field = reinterpret_cast<const char*>(bytes.data() + offset);
  // strnlen stops at 32 for a field that arrives without a terminator.
  return std::string(field, strnlen(field, 32));
}

// Goes by the bytes that arrived, not by the length at offset 82, so a test can compare the two.
std::vector<std::uint8_t> ReceivedDatagram::payload() const {
  if (bytes.size() <= 84) return {};
  return std::vector<std::uint8_t>(bytes.begin() + 84, bytes.end());
}

TelegramPeer::TelegramPeer(const std::string& address, std::uint16_t port) : address_(address) {
  socket_.Open(port, hx5::ParseDottedIpv4(address).value_or(0));
}

bool TelegramPeer::Send(const std::string& toAddress, std::uint16_t toPort,
                        const std::vector<std::uint8_t>& bytes) {
  const auto to = hx5::ParseDottedIpv4(toAddress);
  if (!to) return false;
  return socket_.SendTo(*to, toPort, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
}

bool TelegramPeer::Send(const std::string& toAddress, std::uint16_t toPort, const TelegramDraft& draft) {
  return Send(toAddress, toPort, BuildDatagram(draft));
}

std::optional<ReceivedDatagram> TelegramPeer::Receive(std::uint32_t waitMs) {
  // Larger than any UDP datagram, so none is cut.
  std::vector<std::uint8_t> buffer(65536);
  hx5::UdpSocket::Received info;
  if (socket_.Receive(buffer.data(), buffer.size(), info) != 0) {
    if (!socket_.WaitReadable(waitMs)) return std::nullopt;
    if (socket_.Receive(buffer.data(), buffer.size(), info) != 0) return std::nullopt;
  }
  buffer.resize(info.length);
  ReceivedDatagram datagram;
  datagram.bytes = std::move(buffer);
  datagram.source = hx5::DottedIpv4(info.source);
  datagram.sourcePort = info.sourcePort;
  datagram.destination = hx5::DottedIpv4(info.destination);
  return datagram;
}

std::vector<ReceivedDatagram> TelegramPeer::ReceiveUntil(std::uint8_t until, std::uint32_t waitMs) {
  std::vector<ReceivedDatagram> received;
  // One deadline for the whole loop: datagrams with other ids use up the time and do not renew it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto datagram = Receive(static_cast<std::uint32_t>(left.count()));
    if (!datagram) break;
    // Read before the move below, which empties the bytes that id() looks at.
    const bool last = datagram->id() == until;
    received.push_back(std::move(*datagram));
    if (last) break;
  }
  return received;
}

std::optional<ReceivedDatagram> TelegramPeer::Ask(const std::string& toAddress, std::uint16_t toPort,
                                                  const TelegramDraft& draft, std::uint32_t waitMs) {
  if (!Send(toAddress, toPort, draft)) return std::nullopt;
  // Datagrams with other ids that arrive before the answer are dropped here.
  for (ReceivedDatagram& datagram : ReceiveUntil(draft.id, waitMs)) {
    if (datagram.id() == draft.id) return std::move(datagram);
  }
  return std::nullopt;
}

}  // namespace hx5test
