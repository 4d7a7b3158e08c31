// The outcome of one UPS stop run or outlet switch, as the UPS link posts it
// to the control thread (message 2542, wparam the run's kind), which hands
// it to the run's settings-log entry. 12 bytes, little-endian:
//   +0 load segment (0 the whole UPS), +2 zero, +4 stop delay in seconds,
//   +6 stop result, +8 restart delay in seconds (0 none), +10 start result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Kinds of the runs.
inline constexpr int kRunShortShutdown = 29;
inline constexpr int kRunLongShutdown = 30;
inline constexpr int kRunPermanentShutdown = 31;
inline constexpr int kRunPowerFailure = 32;
inline constexpr int kRunSchedule = 81;

inline constexpr std::uint32_t kStopStartResultMessage = 2542;

struct StopStartResult {
  static constexpr std::size_t kSize = 12;
  // Results.
  static constexpr std::uint16_t kDone = 0;
  static constexpr std::uint16_t kFailed = 7;

  std::uint16_t segment = 0;
  std::uint16_t stopSeconds = 0;
  std::uint16_t stopResult = kDone;
  std::uint16_t startSeconds = 0;
  std::uint16_t startResult = kDone;

  std::array<std::uint8_t, kSize> ToBytes() const;
  // Bytes beyond the given ones read as zero.
  static StopStartResult FromBytes(std::span<const std::uint8_t> bytes);

  friend bool operator==(const StopStartResult&, const StopStartResult&) = default;
};
