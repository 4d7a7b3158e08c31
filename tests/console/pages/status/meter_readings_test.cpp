// The measurement page's conversions: voltage, frequency and temperature
// scales from the limits the UPS reports, loads from ratings and phase
// quantities, rounding of raw hundredths, the meters' ranges and the
// battery state texts.
#include "console/pages/status/meter_readings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace hx5console;

// A block with the given entries present.
wire::UpsMeterSet Block(const std::map<std::size_t, std::int32_t>& entries) {
  // Fills the block as it travels: one flag byte per entry, then four bytes per value with the
  // lowest first. 10000 becomes 10 27 00 00 in hexadecimal. The cast to unsigned keeps the bit
  // pattern of negative values for the shifts.
  wire::UpsMeterSet set;
  for (const auto& [entry, value] : entries) {
    set.bytes[entry] = 1;
    const auto raw = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) {
      set.bytes[wire::kMeterValuesOffset + 4 * entry + i] = static_cast<std::uint8_t>(raw >> (8 * i));
    }
  }
  return set;
}

// The scale runs from 0 to one and a half times the nominal, and each warning lies halfway between
// the nominal and its alarm. For 230 V with 200 and 253 that gives 345, then 215, and 241.5 cut to
// 241.
TEST(MeterScales, VoltageScaleFollowsNominalAndLimits) {
  struct Case {
    const char* what;
    std::map<std::size_t, std::int32_t> entries;
    int min, max, mark, lowAlarm, highAlarm, lowWarning, highWarning;
    bool changed;
  };
  // A nominal without limits moves only the scale and the mark, while limits without a nominal
  // move nothing. The huge nominal is 21,474,836 after division by 100, and its scale end of
  // 32,212,254 still fits an int.
  const std::vector<Case> cases = {
      {"100 V between 80 and 120", {{0, 10000}, {1, 12000}, {2, 8000}}, 0, 150, 100, 80, 120, 90, 110, true},
      {"230 V between 200 and 253", {{0, 23000}, {1, 25300}, {2, 20000}}, 0, 345, 230, 200, 253, 215, 241, true},
      {"nominal alone: scale only", {{0, 10000}}, 0, 150, 100, 75, 149, 84, 140, false},
      {"limits without nominal: nothing", {{1, 12000}, {2, 8000}}, 0, 200, 100, 75, 149, 84, 140, false},
      {"huge nominal stays in range", {{0, INT_MAX}, {1, INT_MAX}, {2, 0}}, 0, 32212254, 21474836, 0, 21474836,
       10737418, 21474836, true},
  };
  for (const Case& c : cases) {
    // Every case starts from the default meter, so the fields a block doesn't reach show the
    // default values, such as the alarms 75 and 149.
    MeterState meter = DefaultMeterStates()[kMeterInputVoltage];
    // The three numbers name the entries for the nominal, the upper limit and the lower limit, in
    // that order.
    ApplyVoltageScale(meter, Block(c.entries), 0, 1, 2);
    EXPECT_EQ(meter.scaleMin, c.min) << c.what;
    EXPECT_EQ(meter.scaleMax, c.max) << c.what;
    EXPECT_EQ(meter.mark, c.mark) << c.what;
    EXPECT_EQ(meter.lowAlarm, c.lowAlarm) << c.what;
    EXPECT_EQ(meter.highAlarm, c.highAlarm) << c.what;
    EXPECT_EQ(meter.lowWarning, c.lowWarning) << c.what;
    EXPECT_EQ(meter.highWarning, c.highWarning) << c.what;
    EXPECT_EQ(meter.scaleChanged, c.changed) << c.what;
    // The same report once more changes nothing.
    meter.scaleChanged = false;
    ApplyVoltageScale(meter, Block(c.entries), 0, 1, 2);
    EXPECT_FALSE(meter.scaleChanged) << c.what;
  }
}

// The mark is the midpoint of the limits, and the scale reaches one full span to either side. 47
// and 53 give 50 and a span of 6, hence 44 to 56. Equal limits have no span and leave a flat
// scale.
TEST(MeterScales, FrequencyScaleIsCentredOnTheLimitsMidpoint) {
  struct Case {
    const char* what;
    std::map<std::size_t, std::int32_t> entries;
    int min, max, mark, lowAlarm, highAlarm;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"47-53 Hz", {{26, 5300}, {27, 4700}}, 44, 56, 50, 47, 53, true},
      {"57-63 Hz", {{26, 6300}, {27, 5700}}, 54, 66, 60, 57, 63, true},
      {"equal limits: a flat scale", {{26, 5000}, {27, 5000}}, 50, 50, 50, 50, 50, true},
      {"one limit missing: unchanged", {{26, 5300}}, 38, 62, 50, 44, 56, false},
      {"the defaults again: no change", {{26, 5600}, {27, 4400}}, 38, 62, 50, 44, 56, false},
  };
  for (const Case& c : cases) {
    MeterState meter = DefaultMeterStates()[kMeterOutputFrequency];
    ApplyFrequencyScale(meter, Block(c.entries), 26, 27);
    EXPECT_EQ(meter.scaleMin, c.min) << c.what;
    EXPECT_EQ(meter.scaleMax, c.max) << c.what;
    EXPECT_EQ(meter.mark, c.mark) << c.what;
    EXPECT_EQ(meter.lowAlarm, c.lowAlarm) << c.what;
    EXPECT_EQ(meter.highAlarm, c.highAlarm) << c.what;
    // The warnings keep their default 0 and 140, since the frequency limits move only the alarms.
    EXPECT_EQ(meter.lowWarning, 0) << c.what;
    EXPECT_EQ(meter.highWarning, 140) << c.what;
    EXPECT_EQ(meter.scaleChanged, c.changed) << c.what;
  }
}

// These limits come in whole degrees, not hundredths. The pairs 60/-20 and 25/25 are refused and
// give 0 and 40, while 55/-15 and 26/24, just inside the band, are taken as they are.
TEST(MeterScales, TemperatureLimitsOutsideTheirBandFallBack) {
  struct Case {
    std::map<std::size_t, std::int32_t> entries;  // 23: upper, 24: lower (whole degrees)
    int lowAlarm, highAlarm;
  };
  const std::vector<Case> cases = {
      {{{23, 40}, {24, 0}}, 0, 40},    {{{23, 45}, {24, 5}}, 5, 45},     {{{23, 60}, {24, -20}}, 0, 40},
      {{{23, 55}, {24, -15}}, -15, 55}, {{{23, 25}, {24, 25}}, 0, 40},   {{{23, 26}, {24, 24}}, 24, 26},
      {{}, 0, 40},
  };
  for (const Case& c : cases) {
    MeterState meter = DefaultMeterStates()[kMeterTemperature];
    ApplyTemperatureScale(meter, Block(c.entries));
    // The -1 only marks an absent entry in the failure text and takes no part in the calculation.
    const std::string what = "upper " + std::to_string(c.entries.count(23) ? c.entries.at(23) : -1) + " lower " +
                             std::to_string(c.entries.count(24) ? c.entries.at(24) : -1);
    EXPECT_EQ(meter.lowAlarm, c.lowAlarm) << what;
    // The lower warning follows the lower alarm exactly, whereas the upper warning stays at 25
    // whatever the block says.
    EXPECT_EQ(meter.lowWarning, c.lowAlarm) << what;
    EXPECT_EQ(meter.highAlarm, c.highAlarm) << what;
    EXPECT_EQ(meter.scaleMin, -15);
    EXPECT_EQ(meter.scaleMax, 55);
    EXPECT_EQ(meter.highWarning, 25);
    // Unlike voltage and frequency, temperature reports a changed scale in every case here, even
    // for an empty block that yields the defaults.
    EXPECT_TRUE(meter.scaleChanged);
  }
}

// The load is quantity times 100 over rating: 2250 of 5000 gives 45. Entry 9, or 10 in its
// absence, rates the quantities from 11 on, 18 those from 19 on, and 22 those from 23 on. -1 means
// that no ratio could be formed.
TEST(MeterLoads, LargestRatioOfTheSelectedPhase) {
  struct Case {
    const char* what;
    std::map<std::size_t, std::int32_t> entries;
    int phase, load;
  };
  // 1999 of 3000 is 66.6 %, so 67 shows rounding and 66 truncation; ratio 2 does one on phase 1
  // and the other on phase 2. Above 21,474,836 the product with 100 no longer fits 32 signed bits,
  // yet the result must stay right.
  const std::vector<Case> cases = {
      {"2,250 of 5,000", {{9, 5000}, {11, 2250}}, 1, 45},
      {"the spare rating when the first is absent", {{10, 5000}, {11, 2250}}, 1, 45},
      {"the first rating wins over the spare", {{9, 4500}, {10, 5000}, {11, 2250}}, 1, 50},
      {"ratio 1 rounds", {{9, 5000}, {11, 2249}}, 1, 45},
      {"ratio 1 rounds on phase 2 too", {{9, 3000}, {12, 1999}}, 2, 67},
      {"ratio 2 rounds on phase 1", {{18, 3000}, {19, 1999}}, 1, 67},
      {"ratio 2 truncates on phase 2", {{18, 3000}, {20, 1999}}, 2, 66},
      {"ratio 3 truncates on phase 3", {{22, 3000}, {25, 1999}}, 3, 66},
      {"largest of three", {{9, 5000}, {11, 1000}, {18, 1000}, {19, 600}, {22, 100}, {23, 30}}, 1, 60},
      {"ratio 2 above 21,474,836 on phase 2", {{18, 60000000}, {20, 30000000}}, 2, 50},
      {"ratio 3 above 21,474,836 on phase 3", {{22, 40000000}, {25, 40000000}}, 3, 100},
      {"a zero rating gives none", {{9, 0}, {11, 2250}}, 1, -1},
      {"no rating gives none", {{11, 2250}}, 1, -1},
      {"the phase's quantity absent gives none", {{9, 5000}, {11, 2250}}, 2, -1},
      {"nothing at all", {}, 1, -1},
      {"1,000 % or more", {{9, 100}, {11, 1000}}, 1, 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadOfPhase(Block(c.entries), c.phase), c.load) << c.what;
}

TEST(MeterValues, RoundingRangesAndBatteryTexts) {
  // Unsigned rounding reads -149 as 4,294,967,147 and gives 42,949,671, far outside a meter's
  // range. Signed rounding adds 50 and cuts toward zero: -149 becomes -99 and then 0, and -2550
  // becomes -25. For INT_MAX, adding 50 in 32 signed bits would overflow.
  struct RoundCase {
    std::int32_t raw;
    int roundedUnsigned, roundedSigned, truncated;
  };
  for (const RoundCase c : {RoundCase{10000, 100, 100, 100}, {10049, 100, 100, 100}, {10050, 101, 101, 100},
                            {2999, 30, 30, 29}, {-149, 42949671, 0, -1}, {-2550, 42949647, -25, -25},
                            {INT_MAX, 21474836, 21474836, 21474836}}) {
    EXPECT_EQ(RoundedUnsigned(c.raw), c.roundedUnsigned) << c.raw;
    EXPECT_EQ(RoundedSigned(c.raw), c.roundedSigned) << c.raw;
    EXPECT_EQ(Truncated(c.raw), c.truncated) << c.raw;
  }
  struct RangeCase {
    int meter, value;
    bool in;
  };
  // The bounds are what fits the digits: up to 999 for voltage, 9999 for the remaining time and
  // down to -99 for temperature. A load of -1, the result for no ratio, is out of range too.
  for (const RangeCase c : {RangeCase{kMeterInputVoltage, 0, true}, {kMeterInputVoltage, 999, true},
                            {kMeterInputVoltage, 1000, false}, {kMeterLoad, -1, false},
                            {kMeterTemperature, -99, true}, {kMeterTemperature, -100, false},
                            {kMeterRemaining, 9999, true}, {kMeterRemaining, 10000, false},
                            {kMeterBattery, 1000, false}}) {
    EXPECT_EQ(InMeterRange(c.meter, c.value), c.in) << "meter " << c.meter << " value " << c.value;
  }
  // The index is the state code. Codes 4 to 6 repeat the texts of 0 to 2, and codes outside 0 to
  // 6, negative ones included, give an empty text instead of reading past a table.
  const std::vector<std::string> texts = {"ﾁｬｰｼﾞﾝｸﾞ", "ﾃﾞｨｽﾁｬｰｼﾞ", "ﾌﾛｰﾃｨﾝｸﾞ", "ﾚｽﾃｨﾝｸﾞ",
                                          "ﾁｬｰｼﾞﾝｸﾞ", "ﾃﾞｨｽﾁｬｰｼﾞ", "ﾌﾛｰﾃｨﾝｸﾞ", "", ""};
  for (int code = 0; code <= 8; ++code) EXPECT_EQ(BatteryStateText(code), texts[static_cast<std::size_t>(code)]) << code;
  EXPECT_EQ(BatteryStateText(-1), "");
}

}  // namespace
