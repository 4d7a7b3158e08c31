/*
 * Checks CSegmentData, which keeps for each segment a calendar of 366 day slots, a weekly pattern,
 * a month table and state words, and checks the run-coded day records those slots hold. Most tests
 * put known bytes into the record, run one operation and read the result back at fixed offsets.
 * Calendar parts are read from the live data but written to a working copy, which has to be made
 * first, then committed and freed. Folder, cache and time zone are set up by the fixture before
 * the record is built.
 */
#include "common/records/segment_data.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "common/records/record_fields.h"
#include "common/records/schedule_day.h"
#include "common/system_info.h"
#include "support/schedule_day_runs.h"
#include "support/scoped_time_zone.h"
#include "support/temp_root.h"

namespace {

namespace fields = hx5::fields;
using hx5test::Day;
using hx5test::kOffAllDay;
using hx5test::kOnAllDay;
using hx5test::Runs;

// The program folder is read once per process; each test has its own.
struct FreshSystemInfo {
  FreshSystemInfo() { ResetSystemInfoCache(); }
  ~FreshSystemInfo() { ResetSystemInfoCache(); }
};

class SegmentData : public ::testing::Test {
 protected:
  void SetSegmentsInUse(int count) {
    // The word at offset 2 of a segment entry marks the segment as in use; this sets it for
    // segments 0 to count - 1.
    for (int s = 0; s < count; ++s) fields::WriteU16(data.GetSegment(s), 2, 1);
  }
  // A calendar is a 4-byte head and 366 slots of 28 bytes, 4 + 366 * 28 = 10252 in all. Slot 59
  // starts at 4 + 1652 = 1656.
  std::uint8_t* Slot(int s, int slot) { return data.GetCalendar(s) + 4 + 28 * slot; }
  Day SlotDay(int s, int slot) {
    Day day;
    std::memcpy(day.data(), Slot(s, slot), 28);
    return day;
  }
  // The date must exist: for any other, GetDayIndex gives 999, far past the last slot, 365.
  Day DateDay(int s, int year, int month, int day) {
    return SlotDay(s, CSegmentData::GetDayIndex(year, month, day));
  }

  // The order of these members matters. The cache is reset once the new folder exists and before
  // data is built; on the way out data goes first, then the cache is reset, and the folder goes
  // last.
  hx5test::TempRoot temp;
  FreshSystemInfo freshSystemInfo;
  hx5test::ScopedTimeZone zone{"Europe/Berlin"};
  CSegmentData data;
};

struct DayIndexCase {
  int year, month, day, index;
};

// Slots are numbered as in a leap year, so 29 February owns slot 59 and 1 March is slot 60 in 2027
// as well as in 2028. By the century rule 2000 has that day, while 1900 and 2100 do not.
TEST(SegmentDayIndex, GivesTheLeapYearSlotOrNoDay) {
  const DayIndexCase cases[] = {
      {2027, 1, 1, 0},     {2027, 1, 31, 30},   {2027, 2, 1, 31},    {2027, 2, 28, 58},
      {2028, 2, 29, 59},   {2000, 2, 29, 59},   {2027, 3, 1, 60},    {2028, 3, 1, 60},
      {2027, 4, 1, 91},    {2027, 12, 31, 365}, {2027, 2, 29, 999},  {1900, 2, 29, 999},
      {2100, 2, 29, 999},  {2028, 2, 30, 999},  {2028, 2, 31, 999},  {2027, 4, 31, 999},
      {2027, 6, 31, 999},  {2027, 9, 31, 999},  {2027, 11, 31, 999}, {2027, 13, 1, 999},
      {2027, 0, 1, 999},   {2027, 5, 0, 999},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CSegmentData::GetDayIndex(c.year, c.month, c.day), c.index)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

// A day that is off from offMinute until onMinute, as hx5data writes it.
Day OffBetween(int offMinute, int onMinute) {
  Day day{};
  hx5::schedule::SetOffBetween(day.data(), offMinute, onMinute);
  return day;
}

TEST(ScheduleDaySwitches, WalksRunsAndEndsAtMidnight) {
  struct Case {
    const char* name;
    Day record;
    // The state in which the day before ended. A switch at minute 0 is listed just when the day
    // starts in the other state.
    bool onBefore;
    std::vector<hx5::schedule::DaySwitch> switches;
  };
  // The first word gives the starting state in its top bit, and each later non-zero run flips it.
  // {0x8000 | 480, 600, 360} is on until 480, off until 480 + 600 = 1080, then on. A zero run
  // between others does not flip, so {0x8000 | 480, 0, 960} goes off at 480 and stays off. Time
  // left after the last run has the opposite state, as after {0x8000 | 600}.
  const Case cases[] = {
      {"on all day from on", kOnAllDay, true, {}},
      {"on all day from off", kOnAllDay, false, {{0, true}}},
      {"600 minutes then the rest off", Runs({0x8000 | 600}), true, {{600, false}}},
      {"on, off, on", Runs({0x8000 | 480, 600, 360}), true, {{480, false}, {1080, true}}},
      {"zero runs between runs are skipped", Runs({0x8000 | 480, 0, 960}), true, {{480, false}}},
      {"runs past 1440 end at midnight", Runs({0x8000 | 1200, 300, 500}), true, {{1200, false}}},
      {"a zero-length first run never holds", Runs({0x0000, 600}), true, {{600, false}}},
      {"off all day", OffBetween(0, 1440), true, {{0, false}}},
      {"off from 22:15 to midnight", OffBetween(1335, 1440), true, {{1335, false}}},
      {"off from midnight until 06:30", OffBetween(0, 390), true, {{0, false}, {390, true}}},
      {"off from 01:00 until 04:00", OffBetween(60, 240), false, {{0, true}, {60, false}, {240, true}}},
  };
  for (const auto& c : cases) {
    const auto got = hx5::schedule::DaySwitches(c.record.data(), c.onBefore);
    // A wrong count ends the test here, because the loop below indexes both lists up to
    // got.size().
    ASSERT_EQ(got.size(), c.switches.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].minute, c.switches[i].minute) << c.name;
      EXPECT_EQ(got[i].isOn, c.switches[i].isOn) << c.name;
    }
  }
}

TEST_F(SegmentData, CalendarPartsThreeToFiveAreZeroToTwo) {
  std::uint8_t* calendar = data.GetCalendar(5);
  for (std::size_t i = 0; i < CSegmentData::kCalendarSize; ++i) {
    // i * 7 alone repeats every 256 bytes; i / 251 breaks the repeat, so byte 0 is 0 and byte 256
    // is 1, and a part read from the wrong place shows up.
    calendar[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  struct Case {
    unsigned part;
    std::size_t length, calendarOffset;
  };
  // Each part carries 122 slots, 122 * 28 = 3416 bytes, and the first one also has the 4-byte
  // head, which makes 3420.
  const Case cases[] = {
      {0, 3420, 0}, {1, 3416, 3420}, {2, 3416, 6836},
      {3, 3420, 0}, {4, 3416, 3420}, {5, 3416, 6836},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> payload(4000, 0xEE);
    ASSERT_EQ(data.ReadCalendarPart(5, c.part, payload), c.length) << c.part;
    EXPECT_EQ(std::memcmp(payload.data(), calendar + c.calendarOffset, c.length), 0) << c.part;
    EXPECT_EQ(payload[c.length], 0xEE) << "nothing past the part, part " << c.part;
  }
  // The last part ends with slot 365.
  EXPECT_EQ(6836u + 3416u, CSegmentData::kCalendarSize);
}

TEST_F(SegmentData, CalendarPartWithoutWorkingCopyWritesNothing) {
  const std::vector<std::uint8_t> before(data.GetCalendar(1), data.GetCalendar(1) + 10252);
  // 3420 bytes is the right length for part 3, so the missing working copy is what makes the write
  // fail.
  const std::vector<std::uint8_t> payload(3420, 0x5A);

  EXPECT_FALSE(data.WriteCalendarPart(1, 3, payload));
  EXPECT_FALSE(data.HasWorkCopy());
  EXPECT_EQ(std::vector<std::uint8_t>(data.GetCalendar(1), data.GetCalendar(1) + 10252), before);
  EXPECT_NE(temp.DiagLogText().find("without an edit in progress"), std::string::npos);
}

TEST_F(SegmentData, CalendarPartsGoToTheWorkingCopyUntilCommitted) {
  SetSegmentsInUse(2);
  std::uint8_t* work = data.GetWorkCopy();
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(data.GetWorkCopy(), work) << "made once";

  std::vector<std::uint8_t> part(3416);
  for (std::size_t i = 0; i < part.size(); ++i) part[i] = static_cast<std::uint8_t>(i + 1);
  // Part 4 is the middle third, like part 1, and lands at calendar offset 3420.
  ASSERT_TRUE(data.WriteCalendarPart(1, 4, part));
  ASSERT_TRUE(data.WriteCalendarPart(2, 1, part));  // segment 2 is not in use
  EXPECT_FALSE(data.WriteCalendarPart(1, 2, std::span(part).first(3000))) << "short payload";
  // The common data is edited straight through the pointer; the commit has to carry it over along
  // with the calendars.
  std::memset(work + CSegmentData::kCommonOffset, 0x33, CSegmentData::kCommonSize);
  // Slot 122 is the first of the middle part: 4 + 28 * 122 = 3420.
  EXPECT_EQ(data.GetCalendar(1)[4 + 28 * 122], 0) << "live data untouched before the commit";

  // Committing and freeing are separate steps, and freeing first would lose the edit. After the
  // free, calendar writes are refused again.
  data.CommitWorkCopy();
  data.FreeWorkCopy();

  EXPECT_EQ(std::memcmp(data.GetCalendar(1) + 3420, part.data(), part.size()), 0);
  EXPECT_EQ(data.GetCalendar(2)[3420], 0) << "segments not in use are not committed";
  EXPECT_EQ(data.GetCommonData()[27], 0x33);
  EXPECT_FALSE(data.HasWorkCopy());
  EXPECT_FALSE(data.WriteCalendarPart(1, 4, part));
}

TEST_F(SegmentData, WeeklyExpansionTakesWeekdayThenDefaultThenOnAllDay) {
  std::uint8_t* block = data.GetWeeklyBlock(0);
  const Day monday = Runs({0x8000 | 60, 1380});
  const Day fallback = Runs({0x8000 | 120, 1320});
  // Weekdays count from Sunday as 0, so Monday is 1 both in the enable bytes and in the day
  // records.
  block[CSegmentData::kWeeklyDayEnabled + 1] = 1;  // Monday
  std::memcpy(block + CSegmentData::kWeeklyDayRecords + 28 * 1, monday.data(), 28);
  std::memcpy(block + CSegmentData::kWeeklyDefaultRecord, fallback.data(), 28);

  struct Case {
    const char* name;
    bool defaultEnabled;
    int year, month, day;
    Day expected;
  };
  const Case cases[] = {
      {"Monday", true, 2027, 4, 5, monday},
      {"Tuesday with default", true, 2027, 4, 6, fallback},
      {"Tuesday without default", false, 2027, 4, 6, kOnAllDay},
      {"Monday next year", false, 2028, 3, 27, monday},
      {"29 February of a leap year", true, 2028, 2, 29, fallback},
  };
  for (const auto& c : cases) {
    block[CSegmentData::kWeeklyDefaultEnabled] = c.defaultEnabled ? 1 : 0;
    std::memset(data.GetCalendar(0), 0, CSegmentData::kCalendarSize);
    // The end month is not included: 2027-04-01 up to 2028-04-01 is 366 dates, 29 February 2028
    // among them, so each slot is filled once. The final 0 means no cut-off.
    data.ExpandWeeklyPattern(0, 2027, 4, 2028, 4, 0);
    EXPECT_EQ(DateDay(0, c.year, c.month, c.day), c.expected) << c.name;
  }
  EXPECT_EQ(fields::ReadU16(data.GetMonthTable(0), 0), 0);
}

TEST_F(SegmentData, WeeklyExpansionStopsAfter366Dates) {
  std::uint8_t* block = data.GetWeeklyBlock(4);
  const Day monday = Runs({0x8000 | 60, 1380});
  block[CSegmentData::kWeeklyDayEnabled + 1] = 1;
  std::memcpy(block + CSegmentData::kWeeklyDayRecords + 28, monday.data(), 28);

  // 2027-03-01 (a Monday) to 2028-04-01 is 397 dates; 2028-03-01 (a
  // Wednesday, same slot) is date 367 and must not overwrite it.
  data.ExpandWeeklyPattern(4, 2027, 3, 2028, 4, 0);
  // Neither Wednesday nor the default is enabled, so going on to date 367 would have left this
  // slot on all day.
  EXPECT_EQ(DateDay(4, 2027, 3, 1), monday);
  EXPECT_EQ(fields::ReadU16(data.GetMonthTable(4), 0), 4);
}

TEST_F(SegmentData, WeeklyExpansionCutOffKeepsEarlierDaysOn) {
  std::uint8_t* block = data.GetWeeklyBlock(0);
  block[CSegmentData::kWeeklyDefaultEnabled] = 1;
  const Day fallback = Runs({0x8000 | 120, 1320});
  std::memcpy(block + CSegmentData::kWeeklyDefaultRecord, fallback.data(), 28);

  // Days before the cut-off's date are set to on all day instead of the pattern. The date itself
  // takes the pattern from its start, although the cut-off is at noon.
  data.ExpandWeeklyPattern(0, 2027, 4, 2028, 4, hx5test::LocalTime(2027, 4, 10, 12, 0));
  EXPECT_EQ(DateDay(0, 2027, 4, 1), kOnAllDay);
  EXPECT_EQ(DateDay(0, 2027, 4, 9), kOnAllDay);
  EXPECT_EQ(DateDay(0, 2027, 4, 10), fallback);
  EXPECT_EQ(DateDay(0, 2027, 5, 1), fallback);
}

TEST_F(SegmentData, MonthTableHoldsTheMonthBefore) {
  // Puts each slot's own number into its second word, so the table shows which slot a day was
  // copied from.
  for (int slot = 0; slot < 366; ++slot) fields::WriteU16(Slot(2, slot), 2, slot);

  struct Case {
    int year, month;
    int firstSlot, days;
  };
  const Case cases[] = {
      {2027, 3, 31, 28},   // February of a common year
      {2028, 3, 31, 29},   // February of a leap year
      {2027, 1, 335, 31},  // December of the year before
      {2027, 5, 91, 30},   // April
  };
  for (const auto& c : cases) {
    data.BuildMonthTable(2, c.year, c.month);
    const std::uint8_t* table = data.GetMonthTable(2);
    EXPECT_EQ(fields::ReadU16(table, 0), 2);
    for (int d = 0; d < 31; ++d) {
      // Days past the end of the month must be zero. For February 2027 that starts at d = 28,
      // where slot 59, the unused 29 February, must not be copied.
      const int want = d < c.days ? c.firstSlot + d : 0;
      EXPECT_EQ(fields::ReadU16(table, 4 + 28 * d + 2), want) << c.month << " day " << d + 1;
    }
  }
  // Month 0 clears the table completely, the segment number in its first word included.
  data.BuildMonthTable(2, 0, 0);
  const std::vector<std::uint8_t> zero(CSegmentData::kMonthTableSize, 0);
  EXPECT_EQ(std::memcmp(data.GetMonthTable(2), zero.data(), zero.size()), 0);
}

TEST_F(SegmentData, ResetCalendarsSetsUpEnabledSegmentsOnly) {
  // Segment 0 has no flag below, so this old content must be wiped to zero rather than kept.
  std::memset(data.GetCalendar(0), 0x77, CSegmentData::kCalendarSize);
  std::array<std::uint8_t, 128> flags{};
  // The enable flags for this call are one byte per segment, starting at offset 64.
  flags[64 + 3] = 1;

  data.ResetCalendars(flags, hx5test::LocalTime(2027, 4, 15, 9, 0));

  const std::uint8_t* calendar = data.GetCalendar(3);
  EXPECT_EQ(fields::ReadU16(calendar, 0), 3);
  EXPECT_EQ(calendar[2], 127);  // 2027 - 1900
  EXPECT_EQ(calendar[3], 4);
  // The first slot, 29 February and the last slot; 2027 has no 29 February, yet its slot is filled
  // too.
  for (int slot : {0, 59, 365}) EXPECT_EQ(SlotDay(3, slot), kOnAllDay) << slot;
  const std::uint8_t* block = data.GetWeeklyBlock(3);
  EXPECT_EQ(fields::ReadU16(block, 0), 3);
  EXPECT_EQ(block[CSegmentData::kWeeklyDefaultEnabled], 0);
  Day saturday;
  std::memcpy(saturday.data(), block + CSegmentData::kWeeklyDayRecords + 28 * 6, 28);
  EXPECT_EQ(saturday, kOnAllDay);

  const std::vector<std::uint8_t> zero(CSegmentData::kCalendarSize, 0);
  EXPECT_EQ(std::memcmp(data.GetCalendar(0), zero.data(), zero.size()), 0);
}

TEST_F(SegmentData, SegmentCountersAndFlags) {
  SetSegmentsInUse(5);
  std::array<std::uint8_t, 192> flags{};
  // The switchable flags start at offset 128. Seven are set while five segments are in use, so the
  // count must take both into account, though the flag of segment 6 is still stored.
  for (int s = 0; s < 7; ++s) flags[128 + s] = 1;
  // Gives segment 4 a scheduled state, which SetSwitchableFlags must put back to 0.
  fields::WriteU16(data.Data(), CSegmentData::kScheduledStateOffset + 2 * 4, 9);

  data.SetSwitchableFlags(flags);
  EXPECT_EQ(data.GetSegmentCount(), 5);
  EXPECT_EQ(data.CountFlaggedSegments(), 5) << "segments 5 and 6 are not in use";
  EXPECT_TRUE(data.IsSwitchable(6));
  EXPECT_EQ(data.GetScheduledState(4), 0);

  data.ResetSegmentCounters();
  EXPECT_EQ(data.GetPowerFailDelay(0), 1000);
  // Segment 63 is not in use and gets the delay all the same.
  EXPECT_EQ(data.GetPowerFailDelay(63), 1000);

  data.SetSwitchState(7, CSegmentData::kSwitchOnRequested);
  // The switch states are 4 bytes each, so segment 7 is at 7 * 4 = 28.
  EXPECT_EQ(fields::ReadU32(data.Data(), CSegmentData::kSwitchStateOffset + 28), 3u);
}

TEST_F(SegmentData, IndexesOutsideTheTableAddressNothingAndLogOnce) {
  // Valid segments are 0 to 63, so 64 is the first index outside. Each method logs its first bad
  // index and stays quiet on the second.
  EXPECT_EQ(data.GetCalendar(64), nullptr);
  EXPECT_EQ(data.GetCalendar(-1), nullptr);
  std::vector<std::uint8_t> payload(3420);
  EXPECT_EQ(data.ReadCalendarPart(64, 0, payload), 0u);
  EXPECT_EQ(data.ReadCalendarPart(65535, 0, payload), 0u);

  const std::string log = temp.DiagLogText();
  auto count = [&](const std::string& needle) {
    int n = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("GetCalendar:"), 1);
  EXPECT_EQ(count("ReadCalendarPart:"), 1);
}

TEST_F(SegmentData, FileRoundTripInTheProgramFolder) {
  EXPECT_EQ(data.FilePath(), temp.home() + "HX5SEG.DAT");
  SetSegmentsInUse(3);
  Slot(2, 59)[0] = 0xA5;
  ASSERT_TRUE(data.WriteFile());

  CSegmentData again;
  ASSERT_TRUE(again.ReadFile());
  EXPECT_EQ(again.GetSegmentCount(), 3);
  EXPECT_EQ(again.GetCalendar(2)[4 + 28 * 59], 0xA5);
  // The file has its full size although just three segments are in use.
  EXPECT_EQ(hx5test::ReadFileText(temp.home() + "HX5SEG.DAT").size(), 731036u);
}

}  // namespace
