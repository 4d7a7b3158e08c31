// The next moment at which a segment's schedule switches it off or on.

#include <ctime>

#include "common/records/record_fields.h"
#include "common/records/schedule_day.h"
#include "common/records/segment_data.h"
#include "platform/diag_log.h"
#include "platform/time_source.h"

namespace schedule = hx5::schedule;

namespace {

constexpr std::uint16_t kStateBit = 0x8000;

// The local time of the calendar date at the minute of that day. DST is
// left to mktime, so a switch at 12:00 stays at 12:00 local time on either
// side of a change; a minute that the change skips moves on by the hour.
std::time_t LocalTimeOf(const schedule::CivilDate& date, int minuteOfDay) {
  std::tm local{};
  local.tm_year = date.year - 1900;
  local.tm_mon = date.month - 1;
  local.tm_mday = date.day;
  local.tm_hour = minuteOfDay / 60;
  local.tm_min = minuteOfDay % 60;
  local.tm_isdst = -1;
  const std::time_t result = std::mktime(&local);
  return result == static_cast<std::time_t>(-1) ? 0 : result;
}

}  // namespace

std::time_t CSegmentData::FindNextSwitchTime(int s, int wantedState) const {
  return FindNextSwitchTime(s, wantedState, hx5::CurrentTime());
}

std::time_t CSegmentData::FindNextSwitchTime(int s, int wantedState, std::time_t now) const {
  if (!IsValidSegment(s, "FindNextSwitchTime")) return 0;
  const std::uint8_t* calendar = GetCalendar(s);
  // A calendar that was never set up (or is garbled) holds no schedule.
  const int startMonth = calendar[kCalendarStartMonth];
  if (startMonth < 1 || startMonth > 12) return 0;

  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) {
    hx5::DiagLogf(hx5::Severity::kError, "HX5SEG.DAT: the time %lld has no local date",
                  static_cast<long long>(now));
    return 0;
  }
  const schedule::CivilDate today{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  const schedule::CivilDate scanStart = schedule::AddDays(today, -1);
  const schedule::CivilDate scanEnd{today.year + 1, today.month, 1};
  // Minutes are counted on the local clock from yesterday 00:00.
  const long nowMinutes = schedule::kMinutesPerDay + local.tm_hour * 60L + local.tm_min;
  const bool wantOn = wantedState != 0;
  const std::uint8_t* pastMonth = Data() + kMonthTableOffset + kMonthTableSize * s;

  bool isOn = false;
  for (int h = 0; h < schedule::kDaySlots; ++h) {
    const schedule::CivilDate date = schedule::AddDays(scanStart, h);
    if (!(date < scanEnd)) return 0;

    const std::uint8_t* record;
    if (h == 0 && today.day == 1) {
      // Yesterday lies in the month the calendar has already rolled past.
      record = pastMonth + kMonthTableDays + schedule::kDayRecordSize * (date.day - 1);
    } else {
      const int slot = schedule::DayIndex(date.year, date.month, date.day);
      if (slot == schedule::kNoDay) return 0;
      record = calendar + kCalendarDays + schedule::kDayRecordSize * slot;
    }
    if (h == 0) isOn = (hx5::fields::ReadU16(record, 0) & kStateBit) != 0;

    for (const schedule::DaySwitch& change : schedule::DaySwitches(record, isOn)) {
      isOn = change.isOn;
      const long minutes = static_cast<long>(h) * schedule::kMinutesPerDay + change.minute;
      if (isOn == wantOn && minutes >= nowMinutes) return LocalTimeOf(date, change.minute);
    }
  }
  return 0;
}
