// The year calendar of a load segment kept rolled to the current month:
// the calendar starts with the month the service is in, the months it
// dropped go to the past-month table, the months it gained are filled from
// the weekly pattern, and the year table names the year of each of the next
// twelve months. Months come from the local calendar.
//
// The caller holds the schedule lock (CSegmentData::Lock).
#pragma once

#include <ctime>

class CSegmentData;

namespace hx5m::schedule {

struct YearMonth {
  int year = 0;   // four digits
  int month = 0;  // 1-12
  bool operator==(const YearMonth&) const = default;
};

// The local year and month of a moment.
YearMonth LocalYearMonth(std::time_t moment);

// The month segment s's calendar starts with (header bytes).
YearMonth CalendarStart(const CSegmentData& schedule, int s);

// Rolls segment s's calendar to the month of now and writes the header and
// the year table. The caller posts the segment-changed notice.
void RollCalendar(CSegmentData& schedule, int s, std::time_t now);

// Whole minutes (rounded up) from now to switchOff; -1 for none (0), 0 once
// it has come.
int MinutesUntil(std::time_t switchOff, std::time_t now);

// Seconds from now to the next moment MinutesUntil(switchOff, now) changes
// by the clock alone: the next whole minute before switchOff, or the end of
// its minute once it has come (the search finds a switch-off until its
// minute is over); 0 for none.
int SecondsUntilMinutesChange(std::time_t switchOff, std::time_t now);

// The first moment of the local month after the one now is in.
std::time_t NextMonthStart(std::time_t now);

}  // namespace hx5m::schedule
