// The meter block (type 4): one 4-byte reading per used meter-map entry,
// scaled to physical value x 100, then placed into the meter sets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "agent/ups/meter_set.h"

namespace hx5::ups {

// Meter numbers 1-99; a longer meter map is not read past 99.
inline constexpr std::size_t kLastMeterNumber = 99;

struct MeterReadings {
  std::array<std::optional<std::int32_t>, kLastMeterNumber + 1> values{};  // by meter number

  std::optional<std::int32_t> Get(std::size_t meter) const {
    return meter < values.size() ? values[meter] : std::nullopt;
  }
};

// One reading from its map byte and its four data bytes: 0xE0/0xE1 absent,
// 0xE2 integer, 0xF0-0xFF integer with (m & 0x0F) decimals, any other a
// single-precision float. Empty when absent or when the scaled value does
// not fit an i32 (or the float is not finite).
std::optional<std::int32_t> DecodeMeterValue(std::uint8_t mapByte, std::span<const std::uint8_t, 4> bytes);

// Map byte 0 takes no data; every other byte takes the next four. Meters
// whose data the block does not reach stay absent. Out-of-range readings
// are logged and left absent.
MeterReadings DecodeMeterBlock(std::span<const std::uint8_t> meterMap, std::span<const std::uint8_t> data);

// Places the readings into the sets; a slot whose reading is absent is
// cleared. settingsOutputValue (the type-12 value at offset 4) fills output
// slot 18 when present and leaves it alone otherwise.
void MapMeterReadings(const MeterReadings& readings, std::optional<std::uint32_t> settingsOutputValue,
                      UpsMeterSets& sets);

// After a failed read: clears every slot the reads fill (output 18 only when
// the settings value fills it) and zeroes output values 73 and 74.
void ClearReadMeters(UpsMeterSets& sets, bool settingsOutputValuePresent);

}  // namespace hx5::ups
