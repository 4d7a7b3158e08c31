// The status-flag block: one byte per UPS condition the other threads and
// the telegrams look at, set from the active alarms, with the time each
// byte rose; and the table that says which alarm sets which byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hx5::ups {

inline constexpr std::size_t kStatusFlagCount = 100;      // bytes 0-99
inline constexpr std::size_t kStatusFlagBlockSize = 504;
inline constexpr std::size_t kLinkFlag = 0;               // 1 failed, 0 linked, 255 undetermined
inline constexpr std::size_t kOtherAlarmFlag = 1;         // an alarm without a byte of its own

struct UpsStatusFlags {
  std::array<std::uint8_t, kStatusFlagCount> flags{};
  // changeTimes[i] for flag bytes 1-99: the read at which byte i rose, 0
  // when it fell or did not change in that read. changeTimes[0] is unused.
  std::array<std::uint32_t, kStatusFlagCount> changeTimes{};

  // Bytes 0-99 the flags, 104-499 the times of bytes 1-99, the rest zero.
  std::array<std::uint8_t, kStatusFlagBlockSize> ToBytes() const;

  bool operator==(const UpsStatusFlags&) const = default;
};

// Alarm numbers from here on have no entry and never set a flag.
inline constexpr std::uint32_t kMappedAlarmCount = 208;
inline constexpr std::uint8_t kIgnoredAlarm = 0xFF;
inline constexpr std::uint8_t kOtherAlarm = 0;  // counts for kOtherAlarmFlag

struct AlarmFlagEntry {
  std::uint8_t flagIndex = kIgnoredAlarm;  // 0xFF ignore, 0 other alarm, else the flag byte
  std::uint8_t value = 0;
};

// The entry of an alarm; alarms from 208 on read as ignored.
AlarmFlagEntry AlarmFlagFor(std::uint32_t alarm);

}  // namespace hx5::ups
