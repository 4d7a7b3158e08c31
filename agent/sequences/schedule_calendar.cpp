/*
 * Moves a segment's calendar on to the current local month and computes the times of switch-off
 * notices. RollCalendar compares the stored start month with now, refills just the months that are
 * lacking where it can, and then writes the new start into the header.
 */
#include "agent/sequences/schedule_calendar.h"

#include "common/records/segment_data.h"

namespace hx5m::schedule {

YearMonth LocalYearMonth(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  return {local.tm_year + 1900, local.tm_mon + 1};
}

YearMonth CalendarStart(const CSegmentData& schedule, int s) {
  const std::uint8_t* calendar = schedule.GetCalendar(s);
  if (calendar == nullptr) return {};
  return {calendar[CSegmentData::kCalendarStartYear] + 1900, calendar[CSegmentData::kCalendarStartMonth]};
}

void RollCalendar(CSegmentData& schedule, int s, std::time_t now) {
  std::uint8_t* calendar = schedule.GetCalendar(s);
  if (calendar == nullptr) return;
  const auto [y, m] = LocalYearMonth(now);
  const auto [cy, cm] = CalendarStart(schedule, s);
  // The second half covers the turn of the year: a start of 12/2023 with now in 1/2024 fills
  // 12/2024 to 1/2025.
  const bool oneBehind = (cy == y && cm + 1 == m) || (cy + 1 == y && cm == 12 && m == 1);
  if (oneBehind) {
    // The month just ended goes to the past-month table; the calendar keeps
    // every date it has and gains the month a year ahead.
    schedule.BuildMonthTable(s, y, m);
    schedule.ExpandWeeklyPattern(s, cy + 1, cm, y + 1, m, 0);
  } else if ((cy == y && cm < m) || (cy == y - 1 && m < cm)) {
    // Several months behind, but less than a year: start 3/2024 and now 6/2024 fill 3/2025 to
    // 6/2025.
    schedule.BuildMonthTable(s, 0, 0);
    schedule.ExpandWeeklyPattern(s, cy + 1, cm, y + 1, m, now);
  } else if ((cy == y && m < cm) || (cy == y + 1 && cm < m)) {
    // The start lies ahead of now, by less than a year: the gap from now up to the old start is
    // filled.
    schedule.BuildMonthTable(s, 0, 0);
    schedule.ExpandWeeklyPattern(s, y, m, cy, cm, now);
  } else {
    // Same month, or a year or more apart: the full year is expanded again.
    schedule.BuildMonthTable(s, 0, 0);
    schedule.ExpandWeeklyPattern(s, y, m, y + 1, m, now);
  }
  schedule.WriteYearTable(y, m);
  calendar[CSegmentData::kCalendarStartYear] = static_cast<std::uint8_t>(y - 1900);
  calendar[CSegmentData::kCalendarStartMonth] = static_cast<std::uint8_t>(m);
}

int MinutesUntil(std::time_t switchOff, std::time_t now) {
  if (switchOff == 0) return -1;
  if (switchOff <= now) return 0;
  // 61 seconds give 2 minutes, 60 give 1.
  return static_cast<int>((switchOff - now + 59) / 60);
}

int SecondsUntilMinutesChange(std::time_t switchOff, std::time_t now) {
  if (switchOff == 0) return 0;
  if (switchOff <= now) return switchOff + 60 > now ? static_cast<int>(switchOff + 60 - now) : 0;
  // 61 seconds left give 1, 60 left give 60, so the result is never 0 here.
  return static_cast<int>((switchOff - now - 1) % 60 + 1);
}

std::time_t NextMonthStart(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  std::tm next{};
  next.tm_year = local.tm_mon == 11 ? local.tm_year + 1 : local.tm_year;
  next.tm_mon = (local.tm_mon + 1) % 12;
  next.tm_mday = 1;
  // Lets mktime find out whether daylight saving time applies on that day.
  next.tm_isdst = -1;
  return std::mktime(&next);
}

}  // namespace hx5m::schedule
