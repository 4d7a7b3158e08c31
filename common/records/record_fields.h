// Fields of the data records: little-endian numbers and fixed-width
// Shift-JIS texts at byte offsets of a record's data. Records are read and
// written field by field through these, never as struct images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/telegram_header.h"
#include "platform/cp932.h"

namespace hx5::fields {

using hx5::telegram::ReadU16;
using hx5::telegram::WriteU16;

inline std::uint32_t ReadU32(const std::uint8_t* bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) |
         static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

inline void WriteU32(std::uint8_t* bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// The text of a field: up to its first NUL, never past fieldSize bytes, so a
// field that a peer filled completely still reads safely.
inline std::string ReadText(const std::uint8_t* bytes, std::size_t offset, std::size_t fieldSize) {
  const char* field = reinterpret_cast<const char*>(bytes + offset);
  return std::string(field, hx5::cp932::FieldLength(field, fieldSize));
}

// Cut at a character boundary to fieldSize - 1 bytes, NUL-terminated, the
// rest of the field zeroed.
inline void WriteText(std::uint8_t* bytes, std::size_t offset, std::size_t fieldSize,
                      std::string_view text) {
  char* field = reinterpret_cast<char*>(bytes + offset);
  const std::size_t length = hx5::cp932::CutLength(text, fieldSize == 0 ? 0 : fieldSize - 1);
  for (std::size_t i = 0; i < fieldSize; ++i) field[i] = i < length ? text[i] : '\0';
}

// As WriteText, but the text may fill the whole field without a NUL (the
// 32-byte device keys).
inline void WriteFullWidthText(std::uint8_t* bytes, std::size_t offset, std::size_t fieldSize,
                               std::string_view text) {
  char* field = reinterpret_cast<char*>(bytes + offset);
  const std::size_t length = hx5::cp932::CutLength(text, fieldSize);
  for (std::size_t i = 0; i < fieldSize; ++i) field[i] = i < length ? text[i] : '\0';
}

}  // namespace hx5::fields
