/*
 * Feeds small byte vectors to the decoders for the UPS status block and battery block and checks
 * what they leave in UpsMeterSets. The sets object is changed in place, so a test seeds slots
 * first, decodes, then reads the slots back. DecodeBatteryBlock also takes a BatteryReportState
 * that carries what was last reported from one call to the next, so the notices test has to keep
 * one such object through all its steps.
 */
#include "agent/ups/status_block.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

using namespace hx5::ups;
using Bytes = std::vector<std::uint8_t>;

// Limits under which byte 1 of the block may decide the status class: statusWord holds a value,
// even though it is 0, and modelWord has bit 2 set. The cases below take away one of the two at a
// time, and either loss sends the decoder back to the code in byte 0.
UpsLimitValues StatusBitLimits() {
  UpsLimitValues limits;
  limits.statusWord = 0;
  limits.modelWord = 0x0004;
  return limits;
}

// Byte 0 gives the class through a code; bits 2, 3 and 4 of byte 1 override it when the limits
// allow and the model class is 3, not 0. 0x0C has bits 2 and 3 set and gives 2, while 0x08 gives
// 1, so bit 2 wins over bit 3. 0x03 has none of the three, and code 0x62 keeps its own 3.
TEST(UpsStatusBlock, StatusClass) {
  struct Case {
    const char* what;
    Bytes data;
    std::uint8_t modelClass;
    UpsLimitValues limits;
    std::int32_t expected;
  };
  const UpsLimitValues none;
  UpsLimitValues noStatusWord = StatusBitLimits();
  noStatusWord.statusWord.reset();
  UpsLimitValues noModelBits = StatusBitLimits();
  noModelBits.modelWord = 0x0003;
  const Case cases[] = {
      {"code 0x62", {0x62, 0x10}, 3, none, 3},
      {"code 0x61", {0x61}, 3, none, 3},
      {"code 0x60", {0x60}, 3, none, 2},
      {"code 0x63", {0x63}, 3, none, 4},
      {"code 0xF0", {0xF0}, 3, none, 1},
      {"other code", {0x50}, 3, none, 0},
      {"status bit 2", {0x62, 0x0C}, 3, StatusBitLimits(), 2},
      {"status bit 3", {0x62, 0x08}, 3, StatusBitLimits(), 1},
      {"status bit 4", {0x62, 0x10}, 3, StatusBitLimits(), 0},
      {"no status bits in the block", {0x62, 0x03}, 3, StatusBitLimits(), 3},
      {"model class 0", {0x62, 0x0C}, 0, StatusBitLimits(), 3},
      {"limits word 14 absent", {0x62, 0x0C}, 3, noStatusWord, 3},
      {"limits bits clear", {0x62, 0x0C}, 3, noModelBits, 3},
      {"one byte", {0x60}, 3, StatusBitLimits(), 2},
  };
  for (const Case& c : cases) {
    UpsMeterSets sets;
    // 9 is not an expected result anywhere, so a decoder that left the class alone would fail even
    // in the cases that expect 0.
    sets.output.Set(kOutputStatusClass, 9);
    DecodeStatusBlock(c.data, c.modelClass, c.limits, MeterReadings{}, sets);
    EXPECT_EQ(sets.output.Get(kOutputStatusClass), c.expected) << c.what;
    if (c.data.size() >= 2) {
      EXPECT_EQ(sets.output.Value(kOutputStatusByte), c.data[1]) << c.what;
    }
    // The raw byte is stored as a value only: Value returns it while IsPresent stays false.
    EXPECT_FALSE(sets.output.IsPresent(kOutputStatusByte)) << c.what;
  }
}

// Without byte 0 there is no code to judge. Treating that as an unknown code would turn the class
// from 1 into 0, so both seeded slots must survive.
TEST(UpsStatusBlock, EmptyBlockLeavesTheStatus) {
  UpsMeterSets sets;
  sets.output.Set(kOutputStatusClass, 1);
  sets.output.SetValueOnly(kOutputStatusByte, 7);
  DecodeStatusBlock(Bytes{}, 3, UpsLimitValues{}, MeterReadings{}, sets);
  EXPECT_EQ(sets.output.Get(kOutputStatusClass), 1);
  EXPECT_EQ(sets.output.Value(kOutputStatusByte), 7);
}

// Precedence of the battery state: one already set, then reading 37, then slot 7 against a
// twentieth of slot 4, and 4 if nothing decides. 2400 / 20 = 120, so 119 gives 6 and 120 gives 4.
// In "reading 37 not 0" the slots 1 and 2400 would give 6, but the reading is known and settles it
// at 4.
TEST(UpsStatusBlock, DefaultBatteryState) {
  struct Case {
    const char* what;
    std::optional<std::int32_t> alreadySet;
    std::optional<std::int32_t> reading37;
    std::optional<std::int32_t> battery7;
    std::optional<std::int32_t> battery4;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"nothing known", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 4},
      {"set by an alarm", 5, 0, std::nullopt, std::nullopt, 5},
      {"reading 37 at 0", std::nullopt, 0, std::nullopt, std::nullopt, 6},
      {"reading 37 not 0", std::nullopt, 3, 1, 2400, 4},
      {"slot 7 under a twentieth", std::nullopt, std::nullopt, 119, 2400, 6},
      {"slot 7 at a twentieth", std::nullopt, std::nullopt, 120, 2400, 4},
      {"slot 4 absent", std::nullopt, std::nullopt, 1, std::nullopt, 4},
  };
  for (const Case& c : cases) {
    UpsMeterSets sets;
    if (c.alreadySet) sets.battery.Set(kBatteryState, *c.alreadySet);
    if (c.battery7) sets.battery.Set(7, *c.battery7);
    if (c.battery4) sets.battery.Set(4, *c.battery4);
    MeterReadings readings;
    readings.values[37] = c.reading37;
    DecodeStatusBlock(Bytes{0x50, 0x00}, 3, UpsLimitValues{}, readings, sets);
    EXPECT_EQ(sets.battery.Get(kBatteryState), c.expected) << c.what;
  }
}

// A battery block: byte 0, filler to byte 18, the skip c, c bytes, then the
// count and the codes.
Bytes BatteryBlock(std::uint8_t first, std::uint8_t skip, std::uint8_t count, const Bytes& codes) {
  // These fill indexes 0 to 17, which puts the skip at 18, the count at 19 + skip and the codes
  // from 20 + skip: for a skip of 2, at 21 and 22. The 0xEE filler would be taken for a count or a
  // code if the skip were ignored.
  Bytes data(18, 0);
  data[0] = first;
  data.push_back(skip);
  data.insert(data.end(), skip, 0xEE);
  data.push_back(count);
  data.insert(data.end(), codes.begin(), codes.end());
  return data;
}

// The skip at byte 18 points past the block's end.
Bytes SkipPastEnd() {
  // The last index is 19, while a skip of 5 puts the count at 19 + 5 = 24.
  Bytes data(20, 0);
  data[18] = 5;
  return data;
}

// Code 5 alone gives 7, but together with code 2 the result is 1, the state of code 2. A count of
// 0, or one that can't be read, leaves the state unset; a count of 5 with no code behind it gives
// 8, the same as an unknown code.
TEST(UpsBatteryBlock, StateFromCodes) {
  hx5test::TempRoot root;
  struct Case {
    const char* what;
    Bytes data;
    std::optional<std::int32_t> expected;
  };
  const Case cases[] = {
      {"codes 2 and 5", BatteryBlock(0, 0, 2, {2, 5}), 1},
      {"code 5", BatteryBlock(0, 3, 1, {5}), 7},
      {"code 1 after a skip", BatteryBlock(0, 2, 3, {4, 1, 3}), 0},
      {"unknown code", BatteryBlock(0, 0, 1, {9}), 8},
      {"count 0", BatteryBlock(0, 0, 0, {}), std::nullopt},
      {"count past the block", SkipPastEnd(), std::nullopt},
      {"18 bytes", Bytes(18, 0), std::nullopt},
      {"codes cut by the block", BatteryBlock(0, 0, 5, {4, 3}), 2},
      {"no code inside the block", BatteryBlock(0, 0, 5, {}), 8},
  };
  for (const Case& c : cases) {
    UpsMeterSets sets;
    BatteryReportState reported;
    DecodeBatteryBlock(c.data, reported, sets);
    EXPECT_EQ(sets.battery.Get(kBatteryState), c.expected) << c.what;
  }
  // Comes from the block that lists five codes and holds {4, 3}: the codes that are there still
  // count, and the shortfall is logged.
  EXPECT_NE(root.DiagLogText().find("5 state codes listed, 2 present"), std::string::npos);
}

// The first notice is the battery state, the second is byte 0. Each is given only when its value
// differs from the last one reported. A block too short for codes gives no state notice, and an
// empty one gives none at all.
TEST(UpsBatteryBlock, NoticesOnlyOnChange) {
  UpsMeterSets sets;
  BatteryReportState reported;
  struct Step {
    Bytes data;
    BatteryNotices expected;
  };
  const Step steps[] = {
      {BatteryBlock(3, 0, 1, {2}), {1, 3}},
      {BatteryBlock(3, 0, 1, {2}), {std::nullopt, std::nullopt}},
      {BatteryBlock(4, 0, 1, {2}), {std::nullopt, 4}},
      {BatteryBlock(4, 0, 1, {5}), {7, std::nullopt}},
      {Bytes{4}, {std::nullopt, std::nullopt}},
      {Bytes{}, {std::nullopt, std::nullopt}},
      {Bytes{0xFF}, {std::nullopt, 0xFF}},
  };
  int index = 0;
  for (const Step& step : steps) {
    EXPECT_EQ(DecodeBatteryBlock(step.data, reported, sets), step.expected) << "step " << index++;
  }
}

}  // namespace
