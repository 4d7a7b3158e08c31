// A date's record in a load segment's annual calendar.

#include "common/records/schedule_day.h"
#include "common/records/segment_data.h"

std::uint8_t* CSegmentData::GetCalendarDay(int s, int year, int month, int day) {
  if (!IsValidSegment(s, "GetCalendarDay")) return nullptr;
  std::uint8_t* calendar = GetCalendar(s);
  const int startYear = 1900 + calendar[kCalendarStartYear];
  const int startMonth = calendar[kCalendarStartMonth];
  if (startMonth < 1 || startMonth > 12) return nullptr;
  // The calendar holds the twelve months from its start month on; its slots
  // are those of a leap year, so each date of the window has its own.
  const int monthsIn = (year - startYear) * 12 + (month - startMonth);
  if (monthsIn < 0 || monthsIn >= 12) return nullptr;
  const int slot = hx5::schedule::DayIndex(year, month, day);
  if (slot == hx5::schedule::kNoDay) return nullptr;
  return calendar + kCalendarDays + hx5::schedule::kDayRecordSize * slot;
}
