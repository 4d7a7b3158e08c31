// The request block of the alert-setting, test and action operations: the
// payload of the alert-setting telegrams, which the control also builds
// for the actions of an event. Every field is read and written within its
// fixed place and within the payload at hand, so a short or unterminated
// payload can neither be overrun nor make a text run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hx5::alerts {

// Offsets and field sizes within the payload.
inline constexpr std::size_t kEventCodeOffset = 40;  // u16; also the count answers and the name index
inline constexpr std::size_t kTextOffset = 42;       // command line, e-mail setting, message text, name
inline constexpr std::size_t kModeOffset = 42;       // u16 network-message mode
inline constexpr std::size_t kTargetOffset = 44;
inline constexpr std::size_t kTargetSize = 64;
inline constexpr std::size_t kNameSize = 64;
inline constexpr std::size_t kModemPortOffset = 112;
inline constexpr std::size_t kModemPortSize = 64;
inline constexpr std::size_t kModemTextOffset = 180;
inline constexpr std::size_t kMessageTextSize = 128;
inline constexpr std::size_t kCommandFlagOffset = 170;    // u8
inline constexpr std::size_t kEmailFlagOffset = 171;      // u8
inline constexpr std::size_t kModemFlagOffset = 172;      // u8
inline constexpr std::size_t kBroadcastFlagOffset = 174;  // u16
inline constexpr std::size_t kDelayOffset = 176;          // u16
inline constexpr std::size_t kDisplayOffset = 178;        // read as u16, written as u8

// Payload sizes of the records.
inline constexpr std::size_t kEventSettingsSize = 184;
inline constexpr std::size_t kCommandRequestSize = 544;
inline constexpr std::size_t kEmailRequestSize = 546;
inline constexpr std::size_t kModemRequestSize = 414;
inline constexpr std::size_t kBroadcastRequestSize = 108;
inline constexpr std::size_t kUserCountRequestSize = 42;
inline constexpr std::size_t kUserRequestSize = 106;
inline constexpr std::size_t kEventCountRequestSize = 46;

class AlertRequest {
 public:
  explicit AlertRequest(std::span<std::uint8_t> payload) : payload_(payload) {}

  std::size_t size() const { return payload_.size(); }

  // The event code at +40; -1 when the payload does not reach it.
  int EventCode() const;

  // 0 for a field that lies outside the payload; writes there are dropped.
  std::uint8_t U8(std::size_t offset) const;
  std::uint16_t U16(std::size_t offset) const;
  void SetU8(std::size_t offset, std::uint8_t value);
  void SetU16(std::size_t offset, std::uint16_t value);

  // The text of the field [offset, offset + fieldSize) up to its first NUL,
  // or its end when none; fieldSize 0 runs to the end of the payload.
  // Control characters become blanks: no text from a request can break a
  // line of the files it is saved to.
  std::string Text(std::size_t offset, std::size_t fieldSize = 0) const;
  // Cut at a character boundary to leave room for the NUL.
  void SetText(std::size_t offset, std::size_t fieldSize, std::string_view text);

 private:
  std::size_t FieldEnd(std::size_t offset, std::size_t fieldSize) const;

  std::span<std::uint8_t> payload_;
};

// Blocks the control fills for the actions of an event.
std::vector<std::uint8_t> MakeTextRequest(std::size_t size, int eventCode, std::string_view text);
std::vector<std::uint8_t> MakeModemRequest(int eventCode, std::string_view portText, std::string_view modemText);
std::vector<std::uint8_t> MakeBroadcastRequest(int eventCode, std::uint16_t mode, std::string_view target);

}  // namespace hx5::alerts
