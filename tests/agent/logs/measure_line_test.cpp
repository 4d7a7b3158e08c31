/*
 * Checks the text form of the measurement log in both directions: meter sets become six optional
 * values, values become a quoted line, and a line is parsed back into a record of a time and six
 * integers. The written text is rounded, so a record that was read back can differ from the values
 * that went in. Notes take the place of the values in a line and come back as codes. The parser is
 * also given lines that break the format in one place at a time, to fix what it must refuse.
 */
#include "agent/logs/measure_line.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scoped_time_zone.h"

namespace {

using hx5::measure::FormatMeasureLine;
using hx5::measure::FormatNoteLine;
using hx5::measure::MeasureRecord;
using hx5::measure::MeasureValues;
using hx5::measure::ParseMeasureLine;

constexpr std::int32_t kNoData = hx5::measure::kNoDataValue;

TEST(MeasureLine, ValuesAreRoundedAsTheLogShowsThem) {
  hx5test::ScopedTimeZone zone("JST-9");
  const std::time_t time = hx5test::LocalTime(2026, 12, 1, 9, 30, 5);
  struct Case {
    MeasureValues values;
    std::string fields;  // fields 3-8 as written
  };
  // Voltages of input and output round to whole volts, so 10049 gives 100 and 10050 gives 101.
  // Battery voltage and frequency keep one decimal: 5995 becomes 60.0. The load is written times
  // ten, and the temperature in whole degrees. Halves go away from zero, and -4 gives "0.0"
  // without a minus sign.
  const Case cases[] = {
      {{22950, 23049, 5432, 5004, 75, -350}, R"("230","230","54.3","50.0","750","-4")"},
      {{10049, 10050, 5496, 5995, 0, -349}, R"("100","101","55.0","60.0","0","-3")"},
      {{0, 0, 4, 5, 1, 349}, R"("0","0","0.0","0.1","10","3")"},
      {{0, 0, -4, -5, 1, 350}, R"("0","0","0.0","-0.1","10","4")"},
      {{}, R"("NoData","NoData","NoData","NoData","NoData","NoData")"},
      {{23000, std::nullopt, 5432, std::nullopt, 750, std::nullopt}, R"("230","NoData","54.3","NoData","7500","NoData")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatMeasureLine(time, c.values),
              "\"2026/12/01 09:30:05\",\"" + std::to_string(time) + "\"," + c.fields + "\r\n")
        << c.fields;
  }
  EXPECT_EQ(FormatNoteLine(time, "Power failure"),
            "\"2026/12/01 09:30:05\",\"" + std::to_string(time) + "\" \"Power failure\"\r\n");
  // The time is always ten digits.
  EXPECT_EQ(FormatNoteLine(86400, "Install").substr(22, 12), "\"0000086400\"");
}

TEST(MeasureLine, TheMeterSetsGiveTheLinesValuesAndNoneWhileTheLinkIsDown) {
  hx5::ups::UpsMeterSets sets;
  sets.input.Set(3, 22950);
  sets.output.Set(3, 23000);
  sets.battery.Set(3, 5432);
  sets.output.Set(28, 5000);
  sets.output.Set(19, 75);
  sets.battery.Set(13, -350);
  sets.battery.Set(12, 1);  // neighbours are not taken
  // Each value comes from one entry of one set: the three voltages from entry 3 of their sets,
  // frequency and load from entries 28 and 19 of the output, the temperature from entry 13 of the
  // battery.
  const MeasureValues values = hx5::measure::ValuesFromMeters(sets);
  EXPECT_EQ(values.inputVoltage, 22950);
  EXPECT_EQ(values.outputVoltage, 23000);
  EXPECT_EQ(values.batteryVoltage, 5432);
  EXPECT_EQ(values.frequency, 5000);
  EXPECT_EQ(values.load, 75);
  EXPECT_EQ(values.temperature, -350);
  sets.battery.MarkAbsent(13);
  EXPECT_FALSE(hx5::measure::ValuesFromMeters(sets).temperature.has_value());
  // No meter sets at all is how a link that is down reaches this function.
  const MeasureValues down = hx5::measure::ValuesFromMeters(std::nullopt);
  EXPECT_FALSE(down.inputVoltage || down.outputVoltage || down.batteryVoltage || down.frequency || down.load ||
               down.temperature);
}

TEST(MeasureLine, WrittenLinesReadBackAsRecords) {
  hx5test::ScopedTimeZone zone("JST-9");
  const std::time_t time = hx5test::LocalTime(2026, 12, 1, 9, 30, 5);
  const auto t = static_cast<std::uint32_t>(time);
  std::string line = FormatMeasureLine(time, {22950, 23000, 5432, 5004, 75, -350});
  // The parser takes a line without its ending, so the two characters of CR LF are cut off first.
  line.resize(line.size() - 2);
  // What was rounded away stays lost: 22950 was written as "230" and returns as 23000. The load 75
  // was written as "750" and returns as 75000, since whole numbers are read times 100.
  EXPECT_EQ(ParseMeasureLine(line), (MeasureRecord{t, {23000, 23000, 5430, 5000, 75000, -400}}));

  line = FormatMeasureLine(time, {std::nullopt, 100, -5, std::nullopt, 0, std::nullopt});
  line.resize(line.size() - 2);
  EXPECT_EQ(ParseMeasureLine(line), (MeasureRecord{t, {kNoData, 100, -10, kNoData, 0, kNoData}}));

  // Each fixed note must be recognized by its text and give its own code, repeated in all six
  // values.
  for (int note = 0; note < hx5::measure::kNoteCount; ++note) {
    line = FormatNoteLine(time, hx5::measure::NoteText(note));
    line.resize(line.size() - 2);
    const std::int32_t value = static_cast<std::int32_t>(0x80000001u + static_cast<std::uint32_t>(note));
    EXPECT_EQ(ParseMeasureLine(line), (MeasureRecord{t, {value, value, value, value, value, value}})) << note;
  }
  // The date text is not looked at: "x" passes, as the time comes from the second field.
  EXPECT_EQ(ParseMeasureLine(R"("x","1" "Power failure")")->values[0], static_cast<std::int32_t>(0x80000003u));
}

TEST(MeasureLine, GarbledLinesAreNoRecords) {
  // Apart from the first two, the entries stay close to a good line, so that each shows one rule
  // at work.
  const char* const lines[] = {
      "",
      "garbage",
      R"("t","1000","230","230","54.3","50.0","750")",                 // seven fields
      R"("t","1000","230","230","54.3","50.0","750","-4","1")",        // nine
      R"("t","1000","230","230","54.3","50.0","750","-4)",             // open quote
      R"("t","1000","230","230",54.3,"50.0","750","-4")",              // unquoted
      R"("t","1000","230","230","54.3"x,"50.0","750","-4")",           // text after a field
      R"("t";"1000","230","230","54.3","50.0","750","-4")",            // another separator
      R"("t","10a0","230","230","54.3","50.0","750","-4")",            // time not a number
      R"("t","-1000","230","230","54.3","50.0","750","-4")",
      R"("t","12345678901","230","230","54.3","50.0","750","-4")",     // beyond 32 bits
      R"("t","4294967296","230","230","54.3","50.0","750","-4")",
      R"("t","1000","23x","230","54.3","50.0","750","-4")",
      R"("t","1000","230","230","54","50.0","750","-4")",              // no tenths
      R"("t","1000","230","230","54.32","50.0","750","-4")",
      R"("t","1000","230","230","54.3","50.0","","-4")",
      R"("t","1000","230","230","54.3","50.0","750","--4")",
      R"("t","1000","230","230","54.3","50.0","750","99999999")",      // x 100 is no i32
      R"("t","1000","nodata","230","54.3","50.0","750","-4")",
      R"("t","1000" "Log rate set to 10 minutes, size 7 days")",       // the free note
      R"("t","1000" "Power failures")",
      R"("t","1000")",
  };
  for (const char* line : lines) EXPECT_FALSE(ParseMeasureLine(line).has_value()) << line;
  // The largest time that fits into 32 bits; one more is refused above.
  EXPECT_TRUE(ParseMeasureLine(R"("t","4294967295","230","230","54.3","50.0","750","-4")").has_value());
  // Blanks around a field and inside its quotes are accepted. 21474836 times 100 is 2147483600,
  // just within a signed 32-bit value.
  EXPECT_TRUE(ParseMeasureLine(R"( "t" , "1000","230","230","54.3","50.0","750","21474836" )").has_value());
}

}  // namespace
