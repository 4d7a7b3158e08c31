// The UPS's measured and nominal values as the rest of the system reads
// them: three sets (output, input, battery and unit) of 100 slots, each a
// present flag and a value, mostly the physical value x 100.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/records/record_fields.h"

namespace hx5::ups {

inline constexpr std::size_t kMeterSlots = 100;
inline constexpr std::size_t kMeterSetSize = kMeterSlots + 4 * kMeterSlots;  // 500 bytes

// Slots that carry states rather than measurements.
inline constexpr std::size_t kOutputStatusClass = 33;  // the status class; 1 while on battery
inline constexpr std::size_t kOutputValue73 = 73;      // value only, zeroed with the meters
inline constexpr std::size_t kOutputStatusByte = 74;   // value only: byte 1 of the status block
inline constexpr std::size_t kBatteryState = 9;        // battery state code (0-8)

class UpsMeterSet {
 public:
  // Slots outside 0-99 read as absent and ignore writes: slot numbers come
  // from tables and a typo must not write past the set.
  bool IsPresent(std::size_t slot) const { return slot < kMeterSlots && present_[slot] != 0; }
  std::int32_t Value(std::size_t slot) const { return slot < kMeterSlots ? values_[slot] : 0; }
  std::optional<std::int32_t> Get(std::size_t slot) const {
    if (!IsPresent(slot)) return std::nullopt;
    return values_[slot];
  }

  void Set(std::size_t slot, std::int32_t value) {
    if (slot >= kMeterSlots) return;
    present_[slot] = 1;
    values_[slot] = value;
  }
  // A few slots carry a value without a present flag.
  void SetValueOnly(std::size_t slot, std::int32_t value) {
    if (slot < kMeterSlots) values_[slot] = value;
  }
  void SetPresentOnly(std::size_t slot) {
    if (slot < kMeterSlots) present_[slot] = 1;
  }
  // Absent, value kept (some rules test the last value of an absent slot).
  void MarkAbsent(std::size_t slot) {
    if (slot < kMeterSlots) present_[slot] = 0;
  }
  // Absent with value 0.
  void Clear(std::size_t slot) {
    if (slot >= kMeterSlots) return;
    present_[slot] = 0;
    values_[slot] = 0;
  }
  void Assign(std::size_t slot, std::optional<std::int32_t> value) {
    if (value) {
      Set(slot, *value);
    } else {
      Clear(slot);
    }
  }

  // The 500-byte layout of the published set: present[100], then i32 LE.
  std::array<std::uint8_t, kMeterSetSize> ToBytes() const {
    std::array<std::uint8_t, kMeterSetSize> bytes{};
    for (std::size_t slot = 0; slot < kMeterSlots; ++slot) {
      bytes[slot] = present_[slot];
      hx5::fields::WriteU32(bytes.data(), kMeterSlots + 4 * slot, static_cast<std::uint32_t>(values_[slot]));
    }
    return bytes;
  }

  bool operator==(const UpsMeterSet&) const = default;

 private:
  std::array<std::uint8_t, kMeterSlots> present_{};
  std::array<std::int32_t, kMeterSlots> values_{};
};

struct UpsMeterSets {
  UpsMeterSet output;
  UpsMeterSet input;
  UpsMeterSet battery;  // battery and unit

  bool operator==(const UpsMeterSets&) const = default;
};

}  // namespace hx5::ups
