/*
 * Transforms a buffer in place, byte by byte: XOR with a repeating 16-byte key, a left rotation,
 * then an offset added modulo 256; the inverse undoes these steps in reverse order.
 */
#include "common/records/byte_scrambler.h"

#include <cstdint>

namespace {

constexpr std::uint8_t kKey[16] = {0x6B, 0x1D, 0xC4, 0x39, 0x92, 0x5E, 0xA7, 0x08,
                                   0xF3, 0x4C, 0x21, 0xB6, 0x7A, 0xE5, 0x0F, 0x98};

// Gives 1 to 7, so both shifts in the rotations stay between 1 and 7: position 6 gives 7, position
// 7 gives 1 again.
int RotationAt(std::size_t position) { return 1 + static_cast<int>(position % 7); }

// The cast keeps the low byte: position 3 gives 0x112, stored as 0x12.
std::uint8_t OffsetAt(std::size_t position) {
  return static_cast<std::uint8_t>(0x5B + 0x3D * position);
}

std::uint8_t RotateLeft(std::uint8_t value, int bits) {
  return static_cast<std::uint8_t>(value << bits | value >> (8 - bits));
}

std::uint8_t RotateRight(std::uint8_t value, int bits) {
  return static_cast<std::uint8_t>(value >> bits | value << (8 - bits));
}

}  // namespace

void ScrambleBytes(void* buffer, std::size_t length) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t mixed = RotateLeft(bytes[i] ^ kKey[i % sizeof kKey], RotationAt(i));
    bytes[i] = static_cast<std::uint8_t>(mixed + OffsetAt(i));
  }
}

void UnscrambleBytes(void* buffer, std::size_t length) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  for (std::size_t i = 0; i < length; ++i) {
    const auto mixed = static_cast<std::uint8_t>(bytes[i] - OffsetAt(i));
    bytes[i] = RotateRight(mixed, RotationAt(i)) ^ kKey[i % sizeof kKey];
  }
}
