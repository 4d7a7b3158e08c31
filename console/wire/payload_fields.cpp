/*
 * Reads and writes payload fields at byte offsets without leaving the buffer. The reader makes up
 * for what is missing: absent number bytes count as zero, text gets shorter and Bytes pads with
 * zeros. The writer puts in a field whole or not at all: one that does not fit is skipped without
 * a sign to the caller, and the chain goes on.
 */
#include "console/wire/payload_fields.h"

#include <algorithm>
#include <cstring>

#include "common/records/record_fields.h"

namespace hx5console::wire {

// Byte i of a field at offset; written so that an offset near the top of
// size_t cannot wrap round to the payload's start.
std::uint8_t PayloadReader::FieldByte(std::size_t offset, std::size_t i) const {
  // The first test keeps the subtraction from going below zero. With 10 bytes and offset 9, U16
  // gets the last byte as its low half and 0 as its high half.
  return offset < bytes_.size() && i < bytes_.size() - offset ? bytes_[offset + i] : 0;
}

std::uint8_t PayloadReader::U8(std::size_t offset) const { return FieldByte(offset, 0); }

std::uint16_t PayloadReader::U16(std::size_t offset) const {
  return static_cast<std::uint16_t>(FieldByte(offset, 0) | (FieldByte(offset, 1) << 8));
}

std::uint32_t PayloadReader::U32(std::size_t offset) const {
  std::uint32_t value = 0;
  // Runs from the highest byte down, so bytes 01 02 00 00 give 0x0201 = 513.
  for (std::size_t i = 4; i-- > 0;) value = (value << 8) | FieldByte(offset, i);
  return value;
}

std::string PayloadReader::Text(std::size_t offset, std::size_t fieldSize) const {
  if (offset >= bytes_.size()) return {};
  return hx5::fields::ReadText(bytes_.data(), offset, std::min(fieldSize, bytes_.size() - offset));
}

std::vector<std::uint8_t> PayloadReader::Bytes(std::size_t offset, std::size_t size) const {
  std::vector<std::uint8_t> out(size, 0);
  if (offset < bytes_.size() && size > 0) {
    const std::size_t available = std::min(size, bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, available);
  }
  return out;
}

std::size_t PayloadReader::EntriesFrom(std::size_t offset, std::size_t entrySize) const {
  // A part entry at the end is not counted, and an entry size of 0 gives 0 instead of a division
  // by zero.
  return offset < bytes_.size() && entrySize > 0 ? (bytes_.size() - offset) / entrySize : 0;
}

bool PayloadWriter::Fits(std::size_t offset, std::size_t size) const {
  // The sum offset + size is not formed, as it could wrap. An empty field right at the end counts
  // as fitting.
  return offset <= bytes_.size() && size <= bytes_.size() - offset;
}

PayloadWriter& PayloadWriter::U16(std::size_t offset, std::uint16_t value) {
  if (Fits(offset, 2)) hx5::fields::WriteU16(bytes_.data(), offset, value);
  return *this;
}

PayloadWriter& PayloadWriter::U32(std::size_t offset, std::uint32_t value) {
  if (Fits(offset, 4)) hx5::fields::WriteU32(bytes_.data(), offset, value);
  return *this;
}

PayloadWriter& PayloadWriter::Text(std::size_t offset, std::size_t fieldSize, std::string_view text) {
  if (Fits(offset, fieldSize)) hx5::fields::WriteText(bytes_.data(), offset, fieldSize, text);
  return *this;
}

PayloadWriter& PayloadWriter::Bytes(std::size_t offset, std::span<const std::uint8_t> bytes) {
  // An empty span may hold a null pointer, which memcpy must not be given even for 0 bytes.
  if (Fits(offset, bytes.size()) && !bytes.empty()) std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
  return *this;
}

}  // namespace hx5console::wire
