// What the UPS link publishes for the other threads besides its record:
// the status-flag block, the three meter sets, the alarm block of the last
// read and the link state. Written by the link thread, read as copies, all
// under the link lock.
#pragma once

#include <cstdint>

#include "agent/ups/alarm_block.h"
#include "agent/ups/meter_set.h"
#include "agent/ups/status_flags.h"
#include "platform/sync.h"

namespace hx5::ups {

// Link states.
inline constexpr std::uint16_t kLinkFailed = 0;
inline constexpr std::uint16_t kLinkLinked = 1;
inline constexpr std::uint16_t kLinkUndetermined = 255;

// The result code that sets the link state failed; any other sets linked.
inline constexpr int kLinkFailureCode = 7;

class UpsPublishedBlocks {
 public:
  explicit UpsPublishedBlocks(hx5::CriticalSection& linkLock) : lock_(linkLock) {}

  // Everything empty, the link state undetermined.
  void Reset();

  void PublishRead(const UpsStatusFlags& flags, const UpsMeterSets& meters, const UpsAlarmBlock& alarms);
  void PublishMeters(const UpsMeterSets& meters);
  void PublishFlags(const UpsStatusFlags& flags);

  // Code kLinkFailureCode turns a state other than failed into failed (link
  // byte 1, failure time now); any other code turns a state other than
  // linked into linked (link byte 0, time cleared).
  void SetLinkState(int code, std::uint32_t now);
  // The link byte alone, at the start of a connect.
  void SetLinkByte(std::uint8_t value);
  void SetLinkStateValue(std::uint16_t state);

  std::uint16_t LinkState() const;
  std::uint32_t LinkFailureTime() const;
  UpsStatusFlags StatusFlags() const;
  UpsMeterSet OutputMeters() const;
  UpsMeterSet InputMeters() const;
  UpsMeterSet BatteryMeters() const;
  UpsMeterSets Meters() const;
  UpsAlarmBlock AlarmBlock() const;

 private:
  hx5::CriticalSection& lock_;
  UpsStatusFlags flags_;
  UpsMeterSets meters_;
  UpsAlarmBlock alarms_;
  std::uint16_t linkState_ = kLinkUndetermined;
  std::uint32_t linkFailureTime_ = 0;
};

}  // namespace hx5::ups
