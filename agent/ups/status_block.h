// The status block (type 3) and the battery block (type 11) of a UPS read:
// the status class and the battery state of the meter sets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "agent/ups/limit_blocks.h"
#include "agent/ups/meter_decoding.h"
#include "agent/ups/meter_set.h"

namespace hx5::ups {

// The status class (output 33) and status byte (output 74) from the block;
// then battery slot 9, when no alarm set it, from the battery readings.
void DecodeStatusBlock(std::span<const std::uint8_t> data, std::uint8_t modelClass, const UpsLimitValues& limits,
                       const MeterReadings& readings, UpsMeterSets& sets);

// What the self-test thread was last told; 0xFF before the first block.
struct BatteryReportState {
  std::uint8_t batteryState = 0xFF;
  std::uint8_t firstByte = 0xFF;
};

// Notices for the self-test thread: a new battery state (message 1030)
// and a new first byte of the block (message 1029).
struct BatteryNotices {
  std::optional<std::uint8_t> batteryState;
  std::optional<std::uint8_t> firstByte;

  bool operator==(const BatteryNotices&) const = default;
};

// Sets battery slot 9 from the state codes the block lists; the codes are
// taken only as far as the block reaches. Updates reported to what the
// returned notices tell.
BatteryNotices DecodeBatteryBlock(std::span<const std::uint8_t> data, BatteryReportState& reported,
                                  UpsMeterSets& sets);

}  // namespace hx5::ups
