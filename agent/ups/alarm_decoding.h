// The alarm part of a UPS read: from the active bytes the UPS reports for
// its supported alarms, the new status-flag block, the per-read alarm block
// and the state slots the alarms decide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "agent/ups/alarm_block.h"
#include "agent/ups/meter_set.h"
#include "agent/ups/status_flags.h"

namespace hx5::ups {

// Number of alarms a supported-alarm bitmap names (bit j of the bitmap is
// byte j / 8, bit j % 8).
std::size_t SupportedAlarmCount(std::span<const std::uint8_t> alarmMap);

struct AlarmReadResult {
  UpsStatusFlags flags;     // link byte 0: a read that publishes had the link up
  UpsAlarmBlock alarmBlock;
  // The reply as the UPS record keeps it (active bytes in ascending alarm
  // order): cut to the supported-alarm count, at most 256 bytes.
  std::vector<std::uint8_t> activeBytes;
};

// alarmMap: the identification's supported-alarm bitmap; reply: the 0x35
// data, one byte per supported alarm in ascending order; published: the
// block the readers hold now, against which the change times are found.
// Updates battery slot 9 and output slot 33 of the working sets.
AlarmReadResult DecodeAlarmReply(std::span<const std::uint8_t> alarmMap, std::span<const std::uint8_t> reply,
                                 std::uint32_t readTime, const UpsStatusFlags& published, UpsMeterSets& sets);

}  // namespace hx5::ups
