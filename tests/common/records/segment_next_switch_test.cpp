/*
 * Checks how CSegmentData finds the next moment a segment's schedule switches to a wanted state.
 * The fixture writes calendar and past-month records straight into the segment's tables; a test
 * then calls FindNextSwitchTime with a fixed clock and compares the answer, where 0 means that no
 * such switch was found. Expected times are built for Europe/Berlin, which the fixture sets before
 * a test body runs, so the cases also cover midnight, year and daylight saving boundaries.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>

#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "support/schedule_day_runs.h"
#include "support/scoped_time_zone.h"
#include "support/temp_root.h"

namespace {

namespace fields = hx5::fields;
using hx5test::LocalTime;
using hx5test::UtcTime;
using hx5test::Day;
using hx5test::kOffAllDay;
using hx5test::kOnAllDay;
using hx5test::Runs;

constexpr int kOff = 0;
constexpr int kOn = 1;

// The month counts from 1, and the record replaces the whole 28-byte day of that date.
struct DateDay {
  int month, day;
  Day record;
};

// The program folder is read once per process; each test has its own.
struct FreshSystemInfo {
  // Clearing on both sides keeps a folder cached by an earlier test out of this one, and this
  // test's folder out of the next.
  FreshSystemInfo() { ResetSystemInfoCache(); }
  ~FreshSystemInfo() { ResetSystemInfoCache(); }
};

// Segment 1's calendar, started in startMonth: every day `everyDay`, the
// listed dates their own record; the past-month table's day pastDay gets
// pastRecord when given.
class NextSwitch : public ::testing::Test {
 protected:
  // Rewrites the header and the 366 day slots, so one case leaves nothing in the calendar for the
  // next. The past-month table is not touched.
  void Calendar(int startYear, int startMonth, const Day& everyDay,
                std::initializer_list<DateDay> dates = {}) {
    std::uint8_t* calendar = data.GetCalendar(kSegment);
    fields::WriteU16(calendar, 0, kSegment);
    // One byte holds the year as an offset from 1900: 2027 becomes 127.
    calendar[2] = static_cast<std::uint8_t>(startYear - 1900);
    calendar[3] = static_cast<std::uint8_t>(startMonth);
    for (int slot = 0; slot < 366; ++slot) std::memcpy(calendar + 4 + 28 * slot, everyDay.data(), 28);
    for (const DateDay& d : dates) {
      // Slots do not depend on the year, except that 29 February exists.
      const int slot = CSegmentData::GetDayIndex(2028, d.month, d.day);
      std::memcpy(calendar + 4 + 28 * slot, d.record.data(), 28);
    }
  }
  // Day 1 sits directly after the 4-byte header, so day 30 starts at 4 + 28 * 29 = 816.
  void PastMonthDay(int day, const Day& record) {
    std::memcpy(data.GetMonthTable(kSegment) + 4 + 28 * (day - 1), record.data(), 28);
  }

  static constexpr int kSegment = 1;
  // Member order matters: the folder exists before the cache is cleared and data is built, and at
  // the end the cache is cleared before the folder goes.
  hx5test::TempRoot temp;
  FreshSystemInfo freshSystemInfo;
  hx5test::ScopedTimeZone zone{"Europe/Berlin"};
  CSegmentData data;
};

TEST_F(NextSwitch, CasesOfOneYearCalendar) {
  struct Case {
    const char* name;
    Day everyDay;
    std::initializer_list<DateDay> dates;
    std::time_t now;
    int wanted;
    std::time_t expected;
  };
  const Day offAtTen = Runs({0x8000 | 600});  // on 600 minutes, the rest off
  // The top bit gives the state of the first run and later runs alternate: 480 minutes off lead to
  // 08:00, 600 on to 18:00, and 360 off complete the 1440.
  const Day officeHours = Runs({0x0000 | 480, 600, 360});  // off, on 08:00-18:00, off
  // In the midnight case 1200 + 300 = 1500 minutes run over 1440, so 16 April ends off and its
  // third run never begins; 17 April is off too, which leaves 00:00 on 18 April. The
  // current-minute case expects 18:00:00 although the clock stands at 18:00:30, so the answer may
  // lie some seconds in the past.
  const Case cases[] = {
      {"on all day never switches off", kOnAllDay, {}, LocalTime(2027, 4, 15, 9, 0), kOff, 0},
      {"on all day never switches on again", kOnAllDay, {}, LocalTime(2027, 4, 15, 9, 0), kOn, 0},
      {"off, then an on-all-day day switches on at its 00:00", kOffAllDay,
       {{4, 17, kOnAllDay}}, LocalTime(2027, 4, 15, 9, 0), kOn, LocalTime(2027, 4, 17, 0, 0)},
      {"runs of 600 minutes switch off at 10:00", offAtTen, {}, LocalTime(2027, 4, 15, 9, 0),
       kOff, LocalTime(2027, 4, 15, 10, 0)},
      {"after today's 10:00 the next is tomorrow's", offAtTen, {},
       LocalTime(2027, 4, 15, 10, 1), kOff, LocalTime(2027, 4, 16, 10, 0)},
      {"switch-on later today", officeHours, {}, LocalTime(2027, 4, 15, 7, 59), kOn,
       LocalTime(2027, 4, 15, 8, 0)},
      {"switch-off later today", officeHours, {}, LocalTime(2027, 4, 15, 9, 0), kOff,
       LocalTime(2027, 4, 15, 18, 0)},
      {"a switch at the current minute still counts", officeHours, {},
       LocalTime(2027, 4, 15, 18, 0, 30), kOff, LocalTime(2027, 4, 15, 18, 0)},
      {"runs past midnight end there", kOnAllDay,
       {{4, 16, Runs({0x8000 | 1200, 300, 500})}, {4, 17, kOffAllDay}},
       LocalTime(2027, 4, 15, 9, 0), kOn, LocalTime(2027, 4, 18, 0, 0)},
      {"29 February is read from its own slot", kOnAllDay, {{2, 29, offAtTen}},
       LocalTime(2028, 2, 20, 9, 0), kOff, LocalTime(2028, 2, 29, 10, 0)},
  };
  for (const auto& c : cases) {
    Calendar(2027, 4, c.everyDay, c.dates);
    EXPECT_EQ(data.FindNextSwitchTime(kSegment, c.wanted, c.now), c.expected) << c.name;
  }
}

TEST_F(NextSwitch, ScanEndsBeforeTheFirstOfThisMonthAYearAhead) {
  const Day offAtNoon = Runs({0x8000 | 720});
  struct Case {
    const char* name;
    int month, day;
    std::time_t expected;
  };
  const Case cases[] = {
      // 31 March is the last date the scan from April 2027 reaches.
      {"last day in reach", 3, 31, LocalTime(2028, 3, 31, 12, 0)},
      // 1 April's slot is this April's, already past; a year ahead is out
      // of reach.
      {"first of the month a year ahead", 4, 1, 0},
  };
  for (const auto& c : cases) {
    // Only one date ever switches off, so a result other than 0 can come from no other slot.
    Calendar(2027, 4, kOnAllDay, {{c.month, c.day, offAtNoon}});
    EXPECT_EQ(data.FindNextSwitchTime(kSegment, kOff, LocalTime(2027, 4, 15, 9, 0)), c.expected)
        << c.name;
  }
}

TEST_F(NextSwitch, OnTheFirstOfAMonthYesterdayComesFromThePastMonthTable) {
  // Yesterday's calendar slot says on, the past-month table says off: only
  // the table makes today's 00:00 a switch to on.
  Calendar(2027, 5, kOnAllDay);
  // The calendar starts in May 2027, so its slot for 30 April stands for 2028 and cannot tell what
  // yesterday was.
  PastMonthDay(30, kOffAllDay);
  EXPECT_EQ(data.FindNextSwitchTime(kSegment, kOn, LocalTime(2027, 5, 1, 0, 0)),
            LocalTime(2027, 5, 1, 0, 0));

  // With yesterday on as well, midnight changes nothing, and an on-all-day calendar has no later
  // switch to on.
  PastMonthDay(30, kOnAllDay);
  EXPECT_EQ(data.FindNextSwitchTime(kSegment, kOn, LocalTime(2027, 5, 1, 0, 0)), 0);
}

// Expected times are in UTC so that they do not pass through the local conversion under test.
// Counting minutes from midnight as elapsed time would be an hour out: on 28 March noon comes only
// 11 hours after 00:00.
TEST_F(NextSwitch, LocalClockAcrossDaylightSavingChanges) {
  struct Case {
    const char* name;
    Day everyDay;
    std::time_t now;
    std::time_t expectedUtc;
  };
  const Day offAt0230 = Runs({0x8000 | 150});
  const Day offAtNoon = Runs({0x8000 | 720});
  const Case cases[] = {
      // 02:30 does not exist on 28 March 2027; it becomes 03:30 CEST.
      {"switch-off at 02:30 on 28 March 2027", offAt0230, LocalTime(2027, 3, 27, 12, 0),
       UtcTime(2027, 3, 28, 1, 30)},
      {"noon on the day after the change to summer time", offAtNoon,
       LocalTime(2027, 3, 28, 13, 0), UtcTime(2027, 3, 29, 10, 0)},
      {"noon on the day of the change to summer time", offAtNoon, LocalTime(2027, 3, 28, 1, 0),
       UtcTime(2027, 3, 28, 10, 0)},
      {"noon on the day after the change to winter time", offAtNoon,
       LocalTime(2027, 10, 31, 13, 0), UtcTime(2027, 11, 1, 11, 0)},
  };
  for (const auto& c : cases) {
    Calendar(2027, 3, c.everyDay);
    const std::time_t got = data.FindNextSwitchTime(kSegment, kOff, c.now);
    EXPECT_EQ(got, c.expectedUtc) << c.name;
  }

  // Reads the same moment back as local time: 01:30 UTC lies after the change, so the clock shows
  // 03:30 with summer time in force.
  Calendar(2027, 3, offAt0230);
  const std::time_t got = data.FindNextSwitchTime(kSegment, kOff, LocalTime(2027, 3, 27, 12, 0));
  std::tm local{};
  localtime_r(&got, &local);
  EXPECT_EQ(local.tm_hour, 3);
  EXPECT_EQ(local.tm_min, 30);
  EXPECT_EQ(local.tm_isdst, 1);
}

TEST_F(NextSwitch, CalendarsWithoutAStartMonthOrOutsideTheTableGiveNoSwitch) {
  const Day offAtTen = Runs({0x8000 | 600});
  const std::time_t now = LocalTime(2027, 4, 15, 9, 0);
  for (int startMonth : {0, 13, 255}) {
    // The calendar is made valid again on each pass, so the start month is the only thing wrong
    // with it.
    Calendar(2027, 4, offAtTen);
    data.GetCalendar(kSegment)[3] = static_cast<std::uint8_t>(startMonth);
    EXPECT_EQ(data.FindNextSwitchTime(kSegment, kOff, now), 0) << startMonth;
  }
  EXPECT_EQ(data.FindNextSwitchTime(64, kOff, now), 0);
  EXPECT_EQ(data.FindNextSwitchTime(-1, kOff, now), 0);
  // A zeroed calendar (never set up) switches nothing.
  EXPECT_EQ(data.FindNextSwitchTime(5, kOn, now), 0);
}

}  // namespace
