// Calendar dates and day records of the annual schedule.
//
// A day record is 14 little-endian u16 runs: bit 15 of run 0 is the state
// at 00:00 (1 on), bits 0-10 of each run its length in minutes, and each
// later run of non-zero length starts in the opposite state. A day whose
// runs add up to less than 1,440 minutes spends the rest of it in the
// state opposite to the last run.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hx5::schedule {

inline constexpr std::size_t kDayRecordSize = 28;
inline constexpr int kRunsPerDay = 14;
inline constexpr int kMinutesPerDay = 1440;
// On for all 1,440 minutes.
inline constexpr std::uint16_t kOnAllDay = 0x8DA0;
// Calendar slots: one per date of a leap year.
inline constexpr int kDaySlots = 366;
// Day index of a date that does not exist.
inline constexpr int kNoDay = 999;

// Gregorian rule.
bool IsLeapYear(int year);
// Days of the month; 0 for a month outside 1-12.
int DaysInMonth(int year, int month);
// Slot of the date in a leap-year calendar (1 January 0, 29 February 59,
// 31 December 365); kNoDay for a date that does not exist in that year.
int DayIndex(int year, int month, int day);

struct CivilDate {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;    // 1-31

  friend bool operator==(const CivilDate&, const CivilDate&) = default;
  friend auto operator<=>(const CivilDate&, const CivilDate&) = default;
};

CivilDate AddDays(const CivilDate& date, int days);
// 0 Sunday ... 6 Saturday.
int Weekday(const CivilDate& date);

// Writes the on-all-day record (kOnAllDay and thirteen zero runs).
void SetOnAllDay(std::uint8_t* record);
// Writes the record of a day that is on but from offMinute until onMinute
// (0 <= offMinute < onMinute <= 1440; 1440: off to the end of the day).
void SetOffBetween(std::uint8_t* record, int offMinute, int onMinute);

struct DaySwitch {
  int minute;   // 0-1439
  bool isOn;    // the state from that minute on
};

// The switches of one day that begins in state isOnBefore (the state at the
// end of the day before). Runs that pass 1,440 minutes end at midnight; two
// switches at the same minute cancel out.
std::vector<DaySwitch> DaySwitches(const std::uint8_t* record, bool isOnBefore);

}  // namespace hx5::schedule
