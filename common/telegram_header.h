// The 84-byte header that starts every telegram, and the node kinds that
// name senders and addressees. All integers are little-endian. Header only:
// the library includes it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/cp932.h"

namespace hx5::telegram {

// Byte offsets in the header.
inline constexpr std::size_t kMarkerOffset = 0;          // u8, always kMarker
inline constexpr std::size_t kResultOffset = 1;          // u8, 0xFF in a request, else the result
inline constexpr std::size_t kIdOffset = 2;              // u8, telegram id
inline constexpr std::size_t kVersionOffset = 3;         // u8, "V"
inline constexpr std::size_t kAddresseeFormOffset = 4;   // u8
inline constexpr std::size_t kSenderFormOffset = 5;      // u8
inline constexpr std::size_t kAddresseeTextOffset = 6;   // char[kTextSize]
inline constexpr std::size_t kAddresseeKindOffset = 38;  // u16 node kind
inline constexpr std::size_t kSenderTextOffset = 40;     // char[kTextSize]
inline constexpr std::size_t kSenderKindOffset = 72;     // u16 node kind
inline constexpr std::size_t kListIdOffset = 74;         // u16 "ID"
inline constexpr std::size_t kStartOffset = 76;          // u16 "Start"
inline constexpr std::size_t kEndOffset = 78;            // u16 "End"
inline constexpr std::size_t kPieceNumberOffset = 80;    // u16
inline constexpr std::size_t kPayloadLengthOffset = 82;  // u16
inline constexpr std::size_t kPayloadOffset = 84;

inline constexpr std::size_t kHeaderSize = 84;
inline constexpr std::size_t kTextSize = 32;  // 31 bytes and NUL
inline constexpr std::size_t kMaxPayload = 4012;
inline constexpr std::uint8_t kMarker = 0xD2;
inline constexpr std::uint8_t kRequest = 0xFF;

// Addressee forms (byte 4).
inline constexpr std::uint8_t kFormAddress = 0;
inline constexpr std::uint8_t kFormIdentity = 1;
inline constexpr std::uint8_t kFormBroadcast = 0xFF;

// Node kinds (u16) of the senders and addressees. The numbers of the
// service's own roles appear in decimal too (17 controller, 18 console, 19
// member, 49 domain monitor): it is the same code. The device table's node
// kinds (12, 13, 15) are another set, kept with the device table.
enum HX5NodeKind : std::uint16_t {
  kNodeKindControllerService = 0x11,
  kNodeKindConsole = 0x12,
  kNodeKindMemberService = 0x13,
  kNodeKindWorkgroupNode = 0x21,
  kNodeKindWorkgroupConsole = 0x22,
  kNodeKindDomainMonitor = 0x31,
  kNodeKindDomainConsole = 0x32,
  kNodeKindUpsTimer = 0x41,
  kNodeKindSetupTools = 0x51,
  kNodeKindWorkgroupInstaller = 0x52,
  kNodeKindDomainInstaller = 0x53,
  kNodeKindOtherMonitorInstaller = 0x54,
  kNodeKindOtherMonitor = 0x61,
  kNodeKindOtherConsole = 0x62,
  kNodeKindUpsCard = 0x71,
};

// The short name logs print for a node kind; nullptr for an unknown code.
inline const char* NodeKindShortName(std::uint16_t kind) {
  switch (kind) {
    case kNodeKindControllerService: return "UM-C";
    case kNodeKindConsole: return "UT";
    case kNodeKindMemberService: return "UM-M";
    case kNodeKindWorkgroupNode: return "UWG";
    case kNodeKindWorkgroupConsole: return "UWGT";
    case kNodeKindDomainMonitor: return "UDM";
    case kNodeKindDomainConsole: return "UDT";
    case kNodeKindUpsTimer: return "ROZIRERO";
    case kNodeKindSetupTools: return "UM-INS";
    case kNodeKindWorkgroupInstaller: return "UWG-INS";
    case kNodeKindDomainInstaller: return "UD-INS";
    case kNodeKindOtherMonitorInstaller: return "KM-INS";
    case kNodeKindOtherMonitor: return "KM";
    case kNodeKindOtherConsole: return "KT";
    case kNodeKindUpsCard: return "NAC";
    default: return nullptr;
  }
}

// The smallest and largest datagram that can be a telegram.
inline constexpr std::size_t kMinDatagram = kHeaderSize;
inline constexpr std::size_t kMaxDatagram = 4096;

// Little-endian u16 at an offset of a header or telegram.
inline std::uint16_t ReadU16(const std::uint8_t* bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

inline void WriteU16(std::uint8_t* bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The text of a 32-byte header field: up to its NUL, never past the field,
// so an unterminated text is read as its 32 bytes.
inline std::string ReadHeaderText(const std::uint8_t* bytes, std::size_t offset) {
  const char* field = reinterpret_cast<const char*>(bytes + offset);
  return std::string(field, hx5::cp932::FieldLength(field, kTextSize));
}

// Writes text into a 32-byte header field: zero-filled, cut at a character
// boundary to 31 bytes, NUL-terminated.
inline void WriteHeaderText(std::uint8_t* bytes, std::size_t offset, std::string_view text) {
  char* field = reinterpret_cast<char*>(bytes + offset);
  std::memset(field, 0, kTextSize);
  hx5::cp932::CopyToField(field, kTextSize, text);
}

}  // namespace hx5::telegram
