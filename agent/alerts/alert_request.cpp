/*
 * Gives bounded access to the fields of a request payload and builds the blocks for an event's own
 * actions. The accessors work on a span, so they change the caller's bytes directly, and the
 * caller's buffer must outlive the AlertRequest. The Make functions size a block, then fill it
 * through the same accessors that later read it.
 */
#include "agent/alerts/alert_request.h"

#include <algorithm>
#include <cstring>

#include "platform/cp932.h"

namespace hx5::alerts {

int AlertRequest::EventCode() const {
  // The code takes two bytes, so 42 bytes are needed; 41 give -1, which U16 alone could not tell
  // from code 0.
  if (payload_.size() < kEventCodeOffset + 2) return -1;
  return U16(kEventCodeOffset);
}

std::uint8_t AlertRequest::U8(std::size_t offset) const {
  return offset < payload_.size() ? payload_[offset] : 0;
}

std::uint16_t AlertRequest::U16(std::size_t offset) const {
  if (offset + 2 > payload_.size()) return 0;
  // Copied bytewise because the offset need not be aligned; the value is in the machine's byte
  // order.
  std::uint16_t value;
  std::memcpy(&value, payload_.data() + offset, sizeof value);
  return value;
}

void AlertRequest::SetU8(std::size_t offset, std::uint8_t value) {
  if (offset < payload_.size()) payload_[offset] = value;
}

void AlertRequest::SetU16(std::size_t offset, std::uint16_t value) {
  if (offset + 2 <= payload_.size()) std::memcpy(payload_.data() + offset, &value, sizeof value);
}

std::size_t AlertRequest::FieldEnd(std::size_t offset, std::size_t fieldSize) const {
  if (offset >= payload_.size()) return offset;
  // A 64-byte field at 112 ends at 176, but at 150 in a payload of 150 bytes.
  return fieldSize == 0 ? payload_.size() : std::min(payload_.size(), offset + fieldSize);
}

std::string AlertRequest::Text(std::size_t offset, std::size_t fieldSize) const {
  const std::size_t end = FieldEnd(offset, fieldSize);
  if (end <= offset) return {};
  const char* field = reinterpret_cast<const char*>(payload_.data() + offset);
  std::string text(field, cp932::FieldLength(field, end - offset));
  // Trail bytes of two-byte characters are 0x40 and above: this never
  // touches half a character.
  for (char& c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return text;
}

void AlertRequest::SetText(std::size_t offset, std::size_t fieldSize, std::string_view text) {
  const std::size_t end = FieldEnd(offset, fieldSize);
  if (end <= offset) return;
  cp932::CopyToField(reinterpret_cast<char*>(payload_.data() + offset), end - offset, text);
}

std::vector<std::uint8_t> MakeTextRequest(std::size_t size, int eventCode, std::string_view text) {
  // The vector starts zeroed, so whatever is not set below reads as 0 or as empty text.
  std::vector<std::uint8_t> block(size);
  AlertRequest request(block);
  request.SetU16(kEventCodeOffset, static_cast<std::uint16_t>(eventCode));
  request.SetText(kTextOffset, 0, text);
  return block;
}

std::vector<std::uint8_t> MakeModemRequest(int eventCode, std::string_view portText, std::string_view modemText) {
  std::vector<std::uint8_t> block(kModemRequestSize);
  AlertRequest request(block);
  request.SetU16(kEventCodeOffset, static_cast<std::uint16_t>(eventCode));
  request.SetText(kModemPortOffset, kModemPortSize, portText);
  // The modem text gets what is left of the block: 414 - 180 = 234 bytes, the NUL included.
  request.SetText(kModemTextOffset, 0, modemText);
  return block;
}

std::vector<std::uint8_t> MakeBroadcastRequest(int eventCode, std::uint16_t mode, std::string_view target) {
  std::vector<std::uint8_t> block(kBroadcastRequestSize);
  AlertRequest request(block);
  request.SetU16(kEventCodeOffset, static_cast<std::uint16_t>(eventCode));
  request.SetU16(kModeOffset, mode);
  request.SetText(kTargetOffset, kTargetSize, target);
  return block;
}

}  // namespace hx5::alerts
