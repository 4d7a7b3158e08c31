/*
 * Turns calendar dates into slots of a leap-year table and day records into on/off switches. Dates
 * are moved by converting them to a day count, adding, and converting back, which carries over
 * months and years by itself. Day records are written as run lengths and decoded by adding those
 * lengths up, flipping the state at each boundary. To decode several days in a row, the caller
 * passes the state in which the day before ended.
 */
#include "common/records/schedule_day.h"

#include <cstring>

#include "common/records/record_fields.h"

namespace hx5::schedule {

namespace {

// First slot of each month in a leap-year calendar.
constexpr int kFirstSlot[12] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr std::uint16_t kStateBit = 0x8000;
constexpr std::uint16_t kLengthMask = 0x07FF;

// Days since 1970-01-01 of a proleptic Gregorian date, and back; plain
// arithmetic, so no time zone or DST can shift a date.
long DaysFromCivil(int y, int m, int d) {
  // January and February count as months 10 and 11 of the year before, so the leap day falls at
  // the end of the counted year: 1 March gives doy 0 and 1 January 306.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate CivilFromDays(long z) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2));
  return {year, month, day};
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  if (month < 1 || month > 12) return 0;
  if (month == 2 && IsLeapYear(year)) return 29;
  return kMonthDays[month - 1];
}

int DayIndex(int year, int month, int day) {
  if (day < 1 || day > DaysInMonth(year, month)) return kNoDay;
  // 1 March is slot 60 in each year; in a common year slot 59 stays unused.
  return kFirstSlot[month - 1] + day - 1;
}

CivilDate AddDays(const CivilDate& date, int days) {
  return CivilFromDays(DaysFromCivil(date.year, date.month, date.day) + days);
}

int Weekday(const CivilDate& date) {
  const long days = DaysFromCivil(date.year, date.month, date.day);
  // 1970-01-01 was a Thursday.
  return static_cast<int>(((days % 7) + 11) % 7);
}

void SetOnAllDay(std::uint8_t* record) {
  std::memset(record, 0, kDayRecordSize);
  fields::WriteU16(record, 0, kOnAllDay);
}

// Off from 480 to 1020 becomes the runs 0x81E0 (on, 480), 540 and 420, which add up to 1,440. With
// offMinute 0 the off run comes first, and its clear bit 15 makes the day begin off.
void SetOffBetween(std::uint8_t* record, int offMinute, int onMinute) {
  std::memset(record, 0, kDayRecordSize);
  // Only the first run carries a state; each later one is the opposite of
  // the run before.
  int run = 0;
  if (offMinute > 0) fields::WriteU16(record, 2 * run++, static_cast<std::uint16_t>(kStateBit | offMinute));
  fields::WriteU16(record, 2 * run++, static_cast<std::uint16_t>(onMinute - offMinute));
  if (onMinute < kMinutesPerDay) {
    fields::WriteU16(record, 2 * run, static_cast<std::uint16_t>(kMinutesPerDay - onMinute));
  }
}

std::vector<DaySwitch> DaySwitches(const std::uint8_t* record, bool isOnBefore) {
  std::vector<DaySwitch> switches;
  bool isOn = isOnBefore;
  auto flipAt = [&](int minute) {
    isOn = !isOn;
    // A run of no length: the state it announced never held.
    if (!switches.empty() && switches.back().minute == minute) {
      switches.pop_back();
      return;
    }
    switches.push_back({minute, isOn});
  };

  const std::uint16_t first = fields::ReadU16(record, 0);
  if (((first & kStateBit) != 0) != isOn) flipAt(0);
  int minute = first & kLengthMask;
  for (int run = 1; run < kRunsPerDay && minute < kMinutesPerDay; ++run) {
    const int length = fields::ReadU16(record, 2 * run) & kLengthMask;
    if (length == 0) continue;
    flipAt(minute);
    minute += length;
  }
  // An all-zero record therefore acts as on all day: after an off day it gives one switch to on at
  // 0, after an on day the two flips at 0 cancel out.
  if (minute < kMinutesPerDay) flipAt(minute);
  return switches;
}

}  // namespace hx5::schedule
