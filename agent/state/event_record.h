// CHx5mEventRecord: one UPS event, posted with message 2335 to the control
// thread as the message's object, with the UPS index in lParam; the control
// takes and frees it. 16 bytes: time, event code, value, load segment
// (kAllSegments for all), extra.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/time_source.h"

struct CHx5mEventRecord {
  static constexpr std::uint32_t kMessage = 2335;
  static constexpr std::uint16_t kAllSegments = 255;

  // Stamped with the current time.
  CHx5mEventRecord(std::uint16_t eventCode, std::uint16_t value, std::uint16_t loadSegment,
                   std::uint32_t extra)
      : CHx5mEventRecord(static_cast<std::uint32_t>(hx5::CurrentTime()), eventCode, value,
                         loadSegment, extra) {}
  CHx5mEventRecord(std::uint32_t time, std::uint16_t eventCode, std::uint16_t value,
                   std::uint16_t loadSegment, std::uint32_t extra)
      : time(time), eventCode(eventCode), value(value), loadSegment(loadSegment), extra(extra) {}

  std::uint32_t time;  // seconds since 1970
  std::uint16_t eventCode;
  std::uint16_t value;
  std::uint16_t loadSegment;
  std::uint32_t extra;
};
static_assert(sizeof(CHx5mEventRecord) == 16);
static_assert(offsetof(CHx5mEventRecord, loadSegment) == 8);
static_assert(offsetof(CHx5mEventRecord, extra) == 12);
