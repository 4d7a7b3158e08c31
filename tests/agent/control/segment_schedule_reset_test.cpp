// The reset of the segment schedules after the configuration was set up
// anew for the UPS: the year table, the week templates, the cleared day
// records and calendars, and the counters of a reload.
#include "agent/control/segment_schedule_reset.h"

#include <cstring>
#include <ctime>

#include <gtest/gtest.h>

#include "common/records/record_fields.h"
#include "common/records/schedule_day.h"
#include "common/records/segment_data.h"
#include "support/scoped_time_zone.h"

namespace {

using hx5::fields::ReadU16;
using hx5::fields::WriteU16;

// Takes the year and month as people write them and converts them to what std::tm counts: 2025 and
// 11 become 125 and 10.
std::time_t LocalTime(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // Noon keeps the time well away from both ends of the day.
  tm.tm_hour = 12;
  // A negative value leaves it to mktime to find out whether summer time applies.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

class SegmentScheduleResetTest : public testing::Test {
 protected:
  // The patterns go to segment 2 as well, although it is not marked in use, so that a test can
  // tell a calendar the reset cleared from one that was empty all along.
  SegmentScheduleResetTest() {
    // Segments 0 and 1 in use, 1 switchable by schedule; a calendar full
    // of a pattern to see what is cleared.
    for (int s = 0; s < 2; ++s) {
      WriteU16(schedule_.GetSegment(s), CSegmentData::kEntryInUse, 1);
      WriteU16(schedule_.GetSegment(s), CSegmentData::kEntryNumber, static_cast<std::uint16_t>(s));
    }
    // The switchable flags take one byte per segment, so + 1 is the flag of segment 1.
    schedule_.Data()[CSegmentData::kSwitchableOffset + 1] = 1;
    for (int s = 0; s < 3; ++s) {
      std::memset(schedule_.GetCalendar(s) + CSegmentData::kCalendarDays, 0x11,
                  CSegmentData::kCalendarSize - CSegmentData::kCalendarDays);
      std::memset(schedule_.GetWeeklyBlock(s), 0x22, CSegmentData::kWeeklySize);
    }
    for (int s = 0; s < CSegmentData::kSegments; ++s) {
      // The delays take two bytes per segment. The 5 is a marker: finding it after a reset shows
      // that the delay was left alone.
      WriteU16(schedule_.Data(), CSegmentData::kPowerFailDelayOffset + 2 * s, 5);
    }
  }

  // Held as long as the fixture lives, so the mktime in LocalTime gives the same result whatever
  // zone the machine is set to.
  hx5test::ScopedTimeZone zone_{"UTC"};
  CSegmentData schedule_;
};

TEST_F(SegmentScheduleResetTest, TheYearTableNamesTheYearOfEachOfTheNextTwelveMonths) {
  ResetSegmentSchedule(schedule_, false, LocalTime(2025, 11, 20));
  // The table starts 4 bytes into the common data, two bytes per calendar month and January first.
  // From 20 November 2025, the entries at 20 and 22 (November and December) hold 2025, while those
  // at 0 to 18 already mean 2026.
  const std::uint8_t* years = schedule_.GetCommonData() + 4;
  for (int month = 1; month <= 12; ++month) {
    EXPECT_EQ(ReadU16(years, 2 * static_cast<std::size_t>(month - 1)), month >= 11 ? 2025 : 2026) << month;
  }
}

TEST_F(SegmentScheduleResetTest, SegmentsInUseAreOnAllDayTheOthersKeepNoSchedule) {
  ResetSegmentSchedule(schedule_, false, LocalTime(2025, 4, 3));
  for (int s : {0, 1}) {
    SCOPED_TRACE(s);
    const std::uint8_t* calendar = schedule_.GetCalendar(s);
    EXPECT_EQ(calendar[CSegmentData::kCalendarStartMonth], 4);
    EXPECT_EQ(ReadU16(calendar + CSegmentData::kCalendarDays, 0), hx5::schedule::kOnAllDay);
    // Day records are 28 bytes long, so this is record 365, the 366th, which a loop over 365 days
    // would miss.
    EXPECT_EQ(ReadU16(calendar + CSegmentData::kCalendarDays + 365 * 28, 0), hx5::schedule::kOnAllDay);
    const std::uint8_t* week = schedule_.GetWeeklyBlock(s);
    EXPECT_EQ(ReadU16(week, 0), s);
    for (int day = 0; day < 7; ++day) {
      const std::uint8_t* record = week + CSegmentData::kWeeklyDayRecords + 28 * day;
      EXPECT_EQ(ReadU16(record, 0), hx5::schedule::kOnAllDay) << day;
      EXPECT_EQ(ReadU16(record, 2), 0) << day;
    }
  }
  // Segment 2 is not in use: no calendar, a week of whole days off, no
  // pattern switched on.
  const std::uint8_t* calendar = schedule_.GetCalendar(2);
  // ASSERT stops at the first byte that is not zero instead of reporting each one. The loop starts
  // at 0, so the start month must be zero too, unlike in a segment in use.
  for (std::size_t i = 0; i < CSegmentData::kCalendarSize; ++i) ASSERT_EQ(calendar[i], 0) << i;
  const std::uint8_t* week = schedule_.GetWeeklyBlock(2);
  EXPECT_EQ(ReadU16(week, 0), 2);
  for (std::size_t flag = 4; flag < 12; ++flag) EXPECT_EQ(week[flag], 0) << flag;
  for (int day = 0; day < 7; ++day) {
    EXPECT_EQ(ReadU16(week + CSegmentData::kWeeklyDayRecords + 28 * day, 0), 0x0DA0) << day;
  }
}

TEST_F(SegmentScheduleResetTest, OnlyAReloadResetsTheCountersAndAsksForTheOutletStates) {
  // Segment 1 is switchable here, so the false comes from the missing reload alone.
  EXPECT_FALSE(ResetSegmentSchedule(schedule_, false, LocalTime(2025, 4, 3)));
  EXPECT_EQ(schedule_.GetPowerFailDelay(0), 5) << "kept without a reload";
  EXPECT_TRUE(ResetSegmentSchedule(schedule_, true, LocalTime(2025, 4, 3)));
  EXPECT_EQ(schedule_.GetPowerFailDelay(0), CSegmentData::kPowerFailNever);
  // Segment 63 is not in use, so the counters are reset for such segments too.
  EXPECT_EQ(schedule_.GetPowerFailDelay(63), CSegmentData::kPowerFailNever);

  // Takes away the only switchable segment the fixture set up. The reload flag stays true, which
  // shows that both conditions are needed for a true result.
  schedule_.Data()[CSegmentData::kSwitchableOffset + 1] = 0;
  EXPECT_FALSE(ResetSegmentSchedule(schedule_, true, LocalTime(2025, 4, 3))) << "nothing switchable";
}

}  // namespace
