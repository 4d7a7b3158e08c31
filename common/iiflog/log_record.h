// Records of the communication-event log: the telegram image a record
// carries, the packed bodies of telegram records, the bodies of peer
// events, and reading records back. Records follow each other without
// separator; integers are little-endian:
//   i32 time of writing (seconds since 1970, UTC), u8 event, body.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hx5::iiflog {

enum Event : std::uint8_t {
  kEventCompactTelegram = 0,  // older form, read only
  kEventTelegram = 5,
  kEventPeerStarted = 6,
  kEventPeerEnded = 7,
  kEventCommError = 8,
  kEventCommRestored = 9,
};
// Events 1-4 are the peer events 6-9 in an older form, read only.
inline constexpr std::uint8_t kLastEvent = 9;

// Telegram image: the 84-byte header, the peer's address text, the payload.
inline constexpr std::size_t kImageAddressOffset = 84;
inline constexpr std::size_t kImageAddressSize = 16;
inline constexpr std::size_t kImagePayloadOffset = 100;
inline constexpr std::size_t kMaxImageSize = 4112;

// Older compact telegram header of event 0 (after unpacking).
inline constexpr std::size_t kCompactHeaderSize = 24;

// Packing.
inline constexpr int kMaxPasses = 4;
inline constexpr std::size_t kPassBufferSize = 4160;

inline constexpr std::size_t kRecordHeaderSize = 5;  // time and event
inline constexpr std::size_t kMaxPeerText = 255;

using Ipv4Bytes = std::array<std::uint8_t, 4>;  // network order

// The bytes of a dotted IPv4 text ("192.168.1.20"); all bits set when the
// text is not one (null, empty, other forms).
Ipv4Bytes ParseIpv4Text(const char* text);
std::string Ipv4Text(const Ipv4Bytes& address);

// Copies the telegram (header and as much payload as its header announces,
// cut to 4,012) into image (kMaxImageSize bytes), with the header texts
// zero-filled after their NUL and the peer address (null: empty) at 84.
// Returns the image length, payload length + 100.
std::size_t BuildIifLogMessageImage(const void* telegram, std::uint8_t* image, const char* peerAddress);

// The packed body of an image: passes, then the raw length and image (no
// pass) or the bit count of every pass and the last pass's output.
std::vector<std::uint8_t> PackIifLogImage(const std::uint8_t* image, std::size_t length);

// Whole records.
std::vector<std::uint8_t> BuildTelegramRecord(std::int32_t time, const void* telegram,
                                              const char* peerAddress);
// Events 6-9: value (the peer's node kind), the address's bytes, the text
// cut to 255 bytes at a character boundary. A null address or text is
// empty.
std::vector<std::uint8_t> BuildPeerEventRecord(std::int32_t time, std::uint8_t event, std::int32_t value,
                                               const char* address, const char* text);

// Reading back.
enum class ReadStatus {
  kOk,
  kTruncated,   // the bytes end inside the record
  kUnreadable,  // the record is damaged
};

struct ReadResult {
  ReadStatus status = ReadStatus::kOk;
  std::size_t size = 0;            // bytes the record or body took (kOk)
  const char* problem = nullptr;   // what was wrong, for the diagnostic log
};

// Unpacks a packed body at the start of bytes into data (at most
// kMaxImageSize bytes). Never reads past bytes and trusts no stored count.
ReadResult UnpackIifLogBody(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>* data);

struct IifLogEntry {
  std::int32_t time = 0;
  std::uint8_t event = 0;
  // Peer events (1-4, 6-9).
  std::int32_t value = 0;
  Ipv4Bytes address{};
  std::string text;
  // Telegram events (0, 5): the unpacked image or compact header; an
  // image is at least 100 bytes, a compact header at least 24.
  std::vector<std::uint8_t> data;
};

// Reads the record at the start of bytes.
ReadResult ReadIifLogRecord(std::span<const std::uint8_t> bytes, IifLogEntry* entry);

}  // namespace hx5::iiflog
