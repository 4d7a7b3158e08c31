/*
 * Rebuilds the schedule block in place from its in-use marks. The day records and week templates
 * are rewritten first, and ResetCalendars comes last with the flags collected on the way.
 * SegmentsInUseFlags builds the same flag layout without changing the schedule.
 */
#include "agent/control/segment_schedule_reset.h"

#include <array>
#include <cstring>

#include "common/records/record_fields.h"
#include "common/records/schedule_day.h"
#include "common/records/segment_data.h"

namespace {

using hx5::fields::ReadU16;
using hx5::fields::WriteU16;

// Week template: index word, then the eight flag bytes.
constexpr std::size_t kWeekFlagsOffset = 4;
constexpr std::size_t kWeekFlagsSize = 8;
constexpr int kWeekdays = 7;
constexpr std::uint16_t kOffAllDay = 0x0DA0;
// ResetCalendars reads segment s's flag at 64 + s.
constexpr std::size_t kEnabledFlagsOffset = 64;

bool IsInUse(CSegmentData& schedule, int s) {
  return ReadU16(schedule.GetSegment(s), CSegmentData::kEntryInUse) != 0;
}

}  // namespace

bool ResetSegmentSchedule(CSegmentData& schedule, bool reload, std::time_t now) {
  bool applyOutletStates = false;
  if (reload) {
    schedule.ResetSegmentCounters();
    applyOutletStates = schedule.CountFlaggedSegments() > 0;
  }

  const int inUse = schedule.GetSegmentCount();
  for (int s = 0; s < inUse; ++s) {
    std::uint8_t* calendar = schedule.GetCalendar(s);
    // Clearing starts at kCalendarDays, so the bytes before it in the calendar keep their values.
    std::memset(calendar + CSegmentData::kCalendarDays, 0,
                CSegmentData::kCalendarSize - CSegmentData::kCalendarDays);
  }

  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0: March 2024 is held as 124 and 2 and passed as 2024
  // and 3.
  schedule.WriteYearTable(local.tm_year + 1900, local.tm_mon + 1);

  std::array<std::uint8_t, 3 * CSegmentData::kSegments> flags{};
  // This loop covers unused segments too, unlike the one above, so their templates become off all
  // day instead of keeping old runs.
  for (int s = 0; s < CSegmentData::kSegments; ++s) {
    const bool on = IsInUse(schedule, s);
    flags[kEnabledFlagsOffset + static_cast<std::size_t>(s)] = on ? 1 : 0;
    std::uint8_t* week = schedule.GetWeeklyBlock(s);
    WriteU16(week, 0, static_cast<std::uint16_t>(s));
    std::memset(week + kWeekFlagsOffset, 0, kWeekFlagsSize);
    for (int day = 0; day < kWeekdays; ++day) {
      std::uint8_t* record = week + CSegmentData::kWeeklyDayRecords + hx5::schedule::kDayRecordSize * day;
      // Zeroing the whole day record first leaves its first word as the one run, with nothing from
      // an earlier schedule after it.
      std::memset(record, 0, hx5::schedule::kDayRecordSize);
      WriteU16(record, 0, on ? hx5::schedule::kOnAllDay : kOffAllDay);
    }
  }
  schedule.ResetCalendars(flags, now);
  return applyOutletStates;
}

std::vector<std::uint8_t> SegmentsInUseFlags(CSegmentData& schedule) {
  std::vector<std::uint8_t> flags(3 * CSegmentData::kSegments, 0);
  for (int s = 0; s < CSegmentData::kSegments; ++s) {
    flags[kEnabledFlagsOffset + static_cast<std::size_t>(s)] = IsInUse(schedule, s) ? 1 : 0;
  }
  return flags;
}
