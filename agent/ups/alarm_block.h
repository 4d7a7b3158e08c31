// The alarms active at one UPS read: a bitmap of alarm numbers and, per
// active alarm in ascending order, the time of the read. Rebuilt at every
// read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hx5::ups {

inline constexpr std::size_t kAlarmBlockSize = 1084;
inline constexpr std::size_t kAlarmBitmapSize = 32;
inline constexpr std::uint32_t kAlarmNumbers = 8 * kAlarmBitmapSize;  // 0-255

class UpsAlarmBlock {
 public:
  // Marks an alarm active and appends the time; alarms are added in
  // ascending order. An alarm already marked or above 255 changes nothing.
  void AddActive(std::uint32_t alarm, std::uint32_t time);

  bool IsActive(std::uint32_t alarm) const;
  std::uint16_t TimeCount() const { return count_; }
  std::uint32_t TimeAt(std::size_t index) const { return index < count_ ? times_[index] : 0; }

  // 24 zero bytes, the bitmap at 24, the times from 56, the count at 1080.
  std::array<std::uint8_t, kAlarmBlockSize> ToBytes() const;

  bool operator==(const UpsAlarmBlock&) const = default;

 private:
  std::array<std::uint8_t, kAlarmBitmapSize> bitmap_{};
  std::array<std::uint32_t, kAlarmNumbers> times_{};
  std::uint16_t count_ = 0;
};

}  // namespace hx5::ups
