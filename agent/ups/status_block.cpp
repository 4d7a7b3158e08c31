/*
 * Turns two kinds of UPS block into meter values. The status block yields the output's status
 * class, taken from the status bits when the limit values allow it and otherwise from the code in
 * byte 0, and it fills the battery state only when none is present yet. The battery block
 * overwrites that state with the lowest one its codes map to. It also compares the result with
 * what the caller last reported, so notices come back only for changes.
 */
#include "agent/ups/status_block.h"

#include <algorithm>

#include "platform/diag_log.h"

namespace hx5::ups {

namespace {

constexpr std::uint8_t kStatusBits = 0x1C;  // bits 2-4
constexpr std::size_t kStateMeter = 37;
constexpr std::int32_t kDefaultBatteryState = 4;
constexpr std::int32_t kPoorBatteryState = 6;

// The status class from the status bits, used by the models that report
// them (announced by the limits block).
std::optional<std::int32_t> ClassFromStatusBits(std::span<const std::uint8_t> data, std::uint8_t modelClass,
                                                const UpsLimitValues& limits) {
  // Without both limit words, or with model class 0, the bits can't be relied on and the caller
  // falls back to the code in byte 0.
  if (modelClass == 0 || !limits.statusWord || !limits.modelWord) return std::nullopt;
  if ((*limits.modelWord & kStatusBits) == 0 || data.size() < 2 || (data[1] & kStatusBits) == 0) {
    return std::nullopt;
  }
  // Bit 2 is tested before bit 3, so 0x0C gives 2. Bit 4 alone gives 0, which is still a result
  // and stops the fallback to byte 0.
  if ((data[1] & 0x04) != 0) return 2;
  if ((data[1] & 0x08) != 0) return 1;
  return 0;
}

std::int32_t ClassFromStatusCode(std::uint8_t code) {
  switch (code) {
    case 0x60:
      return 2;
    case 0x61:
    case 0x62:
      return 3;
    case 0x63:
      return 4;
    case 0xF0:
      return 1;
    default:
      return 0;
  }
}

// Reading 37 at 0, or without it battery slot 7 under a twentieth of slot 4,
// means a poor battery.
std::int32_t DefaultBatteryState(const MeterReadings& readings, const UpsMeterSet& battery) {
  // A present reading decides alone; the slots are looked at only without it.
  if (const auto reading = readings.Get(kStateMeter)) {
    return *reading == 0 ? kPoorBatteryState : kDefaultBatteryState;
  }
  // With slot 4 at 100 the limit is 5: slot 7 at 4 is poor, at 5 it is not.
  if (battery.IsPresent(7) && battery.IsPresent(4) && battery.Value(7) < battery.Value(4) / 20) {
    return kPoorBatteryState;
  }
  return kDefaultBatteryState;
}

std::uint8_t BatteryStateFromCode(std::uint8_t code) {
  switch (code) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 3:
      return 2;
    case 4:
      return 3;
    case 5:
      return 7;
    default:
      return 8;
  }
}

constexpr std::size_t kStateListOffset = 18;  // byte 18 skips to the list's count

}  // namespace

void DecodeStatusBlock(std::span<const std::uint8_t> data, std::uint8_t modelClass, const UpsLimitValues& limits,
                       const MeterReadings& readings, UpsMeterSets& sets) {
  if (const auto statusClass = ClassFromStatusBits(data, modelClass, limits)) {
    sets.output.SetValueOnly(kOutputStatusClass, *statusClass);
  } else if (!data.empty()) {
    sets.output.SetValueOnly(kOutputStatusClass, ClassFromStatusCode(data[0]));
  }
  if (data.size() >= 2) sets.output.SetValueOnly(kOutputStatusByte, data[1]);
  if (!sets.battery.IsPresent(kBatteryState)) {
    sets.battery.Set(kBatteryState, DefaultBatteryState(readings, sets.battery));
  }
}

BatteryNotices DecodeBatteryBlock(std::span<const std::uint8_t> data, BatteryReportState& reported,
                                  UpsMeterSets& sets) {
  BatteryNotices notices;
  if (data.size() > kStateListOffset) {
    // Byte 18 holds how many bytes to skip before the count. With 3 there, the count is at 18 + 1
    // + 3 = 22 and the codes start at 23.
    const std::size_t countOffset = kStateListOffset + 1 + data[kStateListOffset];
    if (countOffset < data.size() && data[countOffset] != 0) {
      const std::size_t listed = data[countOffset];
      // The check above keeps countOffset below the size, so this subtraction cannot wrap. With 25
      // bytes and the count at 22, two codes are present.
      const std::size_t available = std::min(listed, data.size() - countOffset - 1);
      if (available < listed) {
        hx5::DiagLogf(hx5::Severity::kWarning, "UPS battery block: %zu state codes listed, %zu present",
                      listed, available);
      }
      // 8 is the highest state a code maps to, so any other state replaces it. Codes 3 and 5 map
      // to 2 and 7, giving 2; with no code present the state stays 8.
      std::uint8_t state = 8;
      for (std::size_t i = 0; i < available; ++i) {
        state = std::min(state, BatteryStateFromCode(data[countOffset + 1 + i]));
      }
      sets.battery.Set(kBatteryState, state);
      // The starting 0xFF matches no state, so the first one decoded is always a notice.
      if (state != reported.batteryState) notices.batteryState = reported.batteryState = state;
    }
  }
  if (!data.empty() && data[0] != reported.firstByte) notices.firstByte = reported.firstByte = data[0];
  return notices;
}

}  // namespace hx5::ups
