// Telegrams 4, 5 and 6: the three measurement blocks of the UPS, each an
// UpsMeterSet of 100 presence flags and 100 signed values in hundredths of
// their unit (block 1 items 0-99, block 2 100-199, block 3 200-299).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "console/wire/payload_fields.h"

namespace hx5console::wire {

inline constexpr std::size_t kMeterSetSize = 500;
inline constexpr std::size_t kMetersPerBlock = 100;
inline constexpr std::size_t kMeterValuesOffset = 100;

struct UpsMeterSet {
  std::array<std::uint8_t, kMeterSetSize> bytes{};

  // Entry i of the block (0-99); out of range: absent, 0.
  bool Has(std::size_t entry) const { return entry < kMetersPerBlock && bytes[entry] != 0; }
  std::int32_t Value(std::size_t entry) const;
  // A single payload byte read without its presence flag (the mode bytes
  // at 392 and 396).
  std::uint8_t Byte(std::size_t offset) const { return offset < bytes.size() ? bytes[offset] : 0; }
};

// The request of any of the three blocks: 500 zero bytes.
Payload EncodeMeterSetRequest();
UpsMeterSet DecodeMeterSet(std::span<const std::uint8_t> payload);

}  // namespace hx5console::wire
