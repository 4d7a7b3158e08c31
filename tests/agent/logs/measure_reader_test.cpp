// The console's records read from day files written by hand in a
// temporary program folder.
#include "agent/logs/measure_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/logs/measure_files.h"
#include "common/system_info.h"
#include "support/scoped_time_zone.h"
#include "support/temp_root.h"

namespace {

using hx5::measure::MeasureRecord;
using hx5::measure::MeasureRecordReader;

class MeasureReaderTest : public testing::Test {
 protected:
  MeasureReaderTest() : zone_("JST-9") { ResetSystemInfoCache(); }
  ~MeasureReaderTest() override { ResetSystemInfoCache(); }

  // A measurement line at time whose input voltage tells it apart.
  static std::string Line(std::time_t time, int mark) {
    return "\"x\",\"" + std::to_string(time) + "\",\"" + std::to_string(mark) +
           "\",\"100\",\"54.3\",\"NoData\",\"750\",\"-4\"\r\n";
  }
  void Write(std::time_t day, const std::string& text) {
    temp_.WriteHomeFile("MEASURELOG/" + hx5::measure::DayFileName(day), text);
  }
  std::vector<int> Marks(const std::vector<MeasureRecord>& records) {
    std::vector<int> marks;
    for (const MeasureRecord& r : records) marks.push_back(r.values[0] / 100);
    return marks;
  }

  hx5test::ScopedTimeZone zone_;
  hx5test::TempRoot temp_;
  MeasureRecordReader reader_;
  std::vector<MeasureRecord> records_;
};

TEST_F(MeasureReaderTest, RecordsFromTheStartOnAcrossDayFiles) {
  const std::time_t day1 = hx5test::LocalTime(2026, 12, 1, 22, 0);
  const std::time_t day2 = hx5test::LocalTime(2026, 12, 2, 1, 0);
  const std::time_t day4 = hx5test::LocalTime(2026, 12, 4, 12, 0);
  Write(day1, Line(day1, 1) + Line(day1 + 600, 2) + Line(day1 + 1200, 3));
  // Day 3 has no file; LF-only lines are taken too.
  Write(day2, Line(day2, 4) + "garbage\r\n" + Line(day2 + 600, 5).substr(0, Line(day2 + 600, 5).size() - 2) + "\n");
  Write(day4, Line(day4, 6) + Line(day4 + 600, 7));

  EXPECT_EQ(reader_.Read(static_cast<std::uint32_t>(day1 + 600), day4 + 3600, 7, &records_), 0);
  EXPECT_EQ(Marks(records_), (std::vector<int>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(records_[0].time, static_cast<std::uint32_t>(day1 + 600));

  // Days after now are not looked at.
  EXPECT_EQ(reader_.Read(static_cast<std::uint32_t>(day1), day2 + 3600, 7, &records_), 0);
  EXPECT_EQ(Marks(records_), (std::vector<int>{1, 2, 3, 4, 5}));

  EXPECT_EQ(reader_.Read(static_cast<std::uint32_t>(day4 + 10), day4, 7, &records_), 3);
  EXPECT_TRUE(records_.empty());
}

TEST_F(MeasureReaderTest, AStartBeforeTheDaysKeptBeginsThatManyDaysAgo) {
  const std::time_t now = hx5test::LocalTime(2026, 12, 31, 12, 0);
  for (int back = 30; back >= 6; --back) Write(now - back * 86400, Line(now - back * 86400, back));
  EXPECT_EQ(reader_.Read(static_cast<std::uint32_t>(now - 30 * 86400), now, 7, &records_), 0);
  EXPECT_EQ(Marks(records_), (std::vector<int>{7, 6}));
}

TEST_F(MeasureReaderTest, TwentyAtATimeAndTheNextRequestGoesOnWhereTheLastEnded) {
  const std::time_t day = hx5test::LocalTime(2026, 12, 1, 0, 0);
  std::string text;
  for (int i = 0; i < 45; ++i) text += Line(day + 60 * i, i);
  Write(day, text);
  const std::time_t now = day + 86000;
  ASSERT_EQ(reader_.Read(static_cast<std::uint32_t>(day), now, 7, &records_), 0);
  ASSERT_EQ(records_.size(), 20u);
  EXPECT_EQ(Marks(records_).back(), 19);
  ASSERT_EQ(reader_.Read(records_.back().time + 1, now, 7, &records_), 0);
  EXPECT_EQ(Marks(records_).front(), 20);
  ASSERT_EQ(reader_.Read(records_.back().time + 1, now, 7, &records_), 0);
  EXPECT_EQ(Marks(records_), (std::vector<int>{40, 41, 42, 43, 44}));

  // An earlier start reads the day from its beginning again.
  ASSERT_EQ(reader_.Read(static_cast<std::uint32_t>(day + 60 * 3), now, 7, &records_), 0);
  EXPECT_EQ(Marks(records_).front(), 3);

  // The file written anew and shorter: the remembered place is no line's
  // beginning any more, and the day is read from its start.
  ASSERT_EQ(reader_.Read(static_cast<std::uint32_t>(day + 60 * 30), now, 7, &records_), 0);
  EXPECT_EQ(Marks(records_).back(), 44);
  Write(day, Line(day + 60 * 45, 100) + Line(day + 60 * 46, 101));
  ASSERT_EQ(reader_.Read(static_cast<std::uint32_t>(day + 60 * 45), now, 7, &records_), 0);
  EXPECT_EQ(Marks(records_), (std::vector<int>{100, 101}));
}

TEST_F(MeasureReaderTest, GarbledAndOverlongLinesAreSkippedAndAnUnreadableFileEndsItsDayOnly) {
  const std::time_t day1 = hx5test::LocalTime(2026, 12, 1, 10, 0);
  const std::time_t day2 = day1 + 86400;
  const std::time_t day3 = day2 + 86400;
  // A line longer than the read window, lines around the window's edge.
  std::string text = Line(day1, 1) + "\"" + std::string(20000, 'x') + "\"\r\n" + Line(day1 + 1, 2);
  while (text.size() < 16384 - 20) text += "\"junk\",\"no\"\r\n";
  text += Line(day1 + 2, 3) + std::string(40000, 'y') + "\n" + Line(day1 + 3, 4) + "\x82\xA0,\"1\"\r\n";
  text += Line(day1 + 4, 5).substr(0, 30);  // a torn last line
  Write(day1, text);
  // Day 2's file is a folder: it cannot be read.
  std::filesystem::create_directories(temp_.home() + "MEASURELOG/" + hx5::measure::DayFileName(day2));
  Write(day3, Line(day3, 6));

  ASSERT_EQ(reader_.Read(static_cast<std::uint32_t>(day1), day3 + 60, 7, &records_), 0);
  EXPECT_EQ(Marks(records_), (std::vector<int>{1, 2, 3, 4, 6}));
}

}  // namespace
