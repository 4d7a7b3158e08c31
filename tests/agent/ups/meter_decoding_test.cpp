/*
 * Checks the path of a UPS meter answer: a map byte and four raw bytes become a scaled integer, a
 * whole block becomes readings by meter number, and those readings move into the output, input and
 * battery sets. Other cases cover clearing the sets and their byte layout. Absence is kept apart
 * from zero throughout: a value that cannot be decoded is an empty optional, and the sets hold a
 * presence mark beside each value. Mapping and clearing change sets that already hold values, so
 * several tests fill slots beforehand to show what is overwritten and what stays.
 */
#include "agent/ups/meter_decoding.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

using namespace hx5::ups;
using Bytes = std::vector<std::uint8_t>;

// Low byte first, the order the decoder reads: 47 is appended as 2F 00 00 00.
void AppendU32(Bytes& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::array<std::uint8_t, 4> Raw(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::uint32_t FloatBits(float value) { return std::bit_cast<std::uint32_t>(value); }

// Integers are multiplied by 100; with a high nibble of F they are then divided by ten as often as
// the low nibble says. For 0xF3, 12345 x 100 / 1000 gives 1234, the fraction dropped.
TEST(UpsMeterDecoding, ValueByMapByte) {
  struct Case {
    std::uint8_t mapByte;
    std::uint32_t raw;
    std::optional<std::int32_t> expected;
  };
  // The pair 21474836 and 21474837 under 0xE2 straddles the i32 limit: times 100 the first gives
  // 2147483600, which fits, and the second 2147483700, which does not. Map bytes 0xE0 and 0xE1
  // give no value whatever the raw bytes are.
  const Case cases[] = {
      {0xF1, 47, 470},
      {0xF0, 47, 4700},
      {0xF3, 12345, 1234},
      {0xF9, 0xFFFFFFFF, 429},                  // 64-bit product before the divisions
      {0xF2, 0xFFFFFFFF, std::nullopt},         // does not fit an i32
      {0xE2, 5, 500},
      {0xE2, 21474836, 2147483600},
      {0xE2, 21474837, std::nullopt},
      {0xE0, 5, std::nullopt},
      {0xE1, 5, std::nullopt},
      {0x01, FloatBits(230.5f), 23050},
      {0x01, FloatBits(0.125f), 13},            // 12.5 rounds up
      {0x01, FloatBits(-0.125f), -12},          // half up, also below zero
      {0x01, FloatBits(-21474836.0f), -2147483600},
      {0x01, FloatBits(3.0e7f), std::nullopt},  // x 100 past i32
      {0x01, FloatBits(std::numeric_limits<float>::quiet_NaN()), std::nullopt},
      {0x01, FloatBits(std::numeric_limits<float>::infinity()), std::nullopt},
      {0x01, FloatBits(-std::numeric_limits<float>::infinity()), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto raw = Raw(c.raw);
    EXPECT_EQ(DecodeMeterValue(c.mapByte, raw), c.expected) << std::hex << int{c.mapByte} << " " << c.raw;
  }
}

// The map has one byte per meter, counted from 1. A 0x00 meter takes no bytes from the data, while
// a 0xE0 meter takes four that are passed over, so the six meters here need just 16 data bytes.
// Mixing up the two kinds would shift each later reading.
TEST(UpsMeterDecoding, BlockWalksTheMeterMap) {
  // Meter 1 none, 2 skipped, 3 decimals, 4 none, 5 integer, 6 float.
  const Bytes map = {0x00, 0xE0, 0xF1, 0x00, 0xE2, 0x10};
  Bytes data;
  AppendU32(data, 99);  // meter 2, skipped
  AppendU32(data, 47);
  AppendU32(data, 7);
  AppendU32(data, FloatBits(1.5f));
  const auto readings = DecodeMeterBlock(map, data);
  EXPECT_EQ(readings.Get(1), std::nullopt);
  EXPECT_EQ(readings.Get(2), std::nullopt);
  EXPECT_EQ(readings.Get(3), 470);
  EXPECT_EQ(readings.Get(4), std::nullopt);
  EXPECT_EQ(readings.Get(5), 700);
  EXPECT_EQ(readings.Get(6), 150);
  EXPECT_EQ(readings.Get(100), std::nullopt);

  // A block that stops inside meter 6's value leaves it absent.
  data.resize(data.size() - 1);
  // Meter 6 needs data bytes 12 to 15 and the last is now gone. Meters that were complete before
  // the cut keep their readings.
  const auto shorter = DecodeMeterBlock(map, data);
  EXPECT_EQ(shorter.Get(5), 700);
  EXPECT_EQ(shorter.Get(6), std::nullopt);
}

// Both the map and the data run to 120 meters, so the limit comes from the readings and not from a
// short answer. Meter 99 still decodes to 99 x 100.
TEST(UpsMeterDecoding, LongMeterMapStopsAtNinetyNine) {
  const Bytes map(120, 0xE2);
  Bytes data;
  for (std::uint32_t i = 1; i <= 120; ++i) AppendU32(data, i);
  const auto readings = DecodeMeterBlock(map, data);
  EXPECT_EQ(readings.Get(1), 100);
  EXPECT_EQ(readings.Get(99), 9900);
  EXPECT_EQ(readings.Get(100), std::nullopt);
}

// A value out of range still uses up its four bytes, so meter 3 is read from the right place. The
// rejected meters are named together in one log line, which is found through the temporary root.
TEST(UpsMeterDecoding, OutOfRangeMetersAreLoggedAndAbsent) {
  hx5test::TempRoot root;
  const Bytes map = {0xE2, 0x01, 0xE2};
  Bytes data;
  AppendU32(data, 0xFFFFFFFF);
  AppendU32(data, FloatBits(std::numeric_limits<float>::quiet_NaN()));
  AppendU32(data, 3);
  const auto readings = DecodeMeterBlock(map, data);
  EXPECT_EQ(readings.Get(1), std::nullopt);
  EXPECT_EQ(readings.Get(2), std::nullopt);
  EXPECT_EQ(readings.Get(3), 300) << "later meters stay in step";
  EXPECT_NE(root.DiagLogText().find("meters 1, 2 out of range"), std::string::npos) << root.DiagLogText();
}

// Builds readings from pairs of meter number and value that is already scaled; meters not named
// stay absent.
MeterReadings Readings(std::initializer_list<std::pair<std::size_t, std::int32_t>> values) {
  MeterReadings readings;
  for (const auto& [meter, value] : values) readings.values[meter] = value;
  return readings;
}

// Each case names its target by a pointer to the set and a slot, since meter numbers and slot
// numbers differ: meter 29 goes to input slot 26, for example.
TEST(UpsMeterDecoding, MappingIntoTheSets) {
  struct Case {
    const char* what;
    MeterReadings readings;
    UpsMeterSet UpsMeterSets::*set;
    std::size_t slot;
    std::optional<std::int32_t> expected;
  };
  // Output slot 3 prefers meter 79 and falls back to meter 60. Battery slot 6 divides by 60 and
  // drops the rest, so 7199 gives 119. Output slots 19 and 23 divide by 1000 and round to the
  // nearest; for 2147483647, adding 500 in 32 bits first would overflow.
  const Case cases[] = {
      {"fallback reading", Readings({{60, 23000}}), &UpsMeterSets::output, 3, 23000},
      {"first reading wins", Readings({{60, 23000}, {79, 22000}}), &UpsMeterSets::output, 3, 22000},
      {"neither reading", Readings({{61, 1}}), &UpsMeterSets::output, 3, std::nullopt},
      {"output 28 fallback", Readings({{30, 75}}), &UpsMeterSets::output, 28, 75},
      {"input 26", Readings({{29, 5000}}), &UpsMeterSets::input, 26, 5000},
      {"battery 6 per minute", Readings({{36, 119 * 60 + 59}}), &UpsMeterSets::battery, 6, 119},
      {"output 19 rounds down", Readings({{22, 1499}}), &UpsMeterSets::output, 19, 1},
      {"output 19 rounds up", Readings({{22, 1500}}), &UpsMeterSets::output, 19, 2},
      {"output 23 near the top", Readings({{24, 2147483647}}), &UpsMeterSets::output, 23, 2147484},
      {"battery 13", Readings({{63, 9}}), &UpsMeterSets::battery, 13, 9},
  };
  for (const Case& c : cases) {
    UpsMeterSets sets;
    (sets.*c.set).Set(c.slot, -1);  // an earlier read's value
    // The -1 set before this call must not outlive it: without a source reading the slot becomes
    // absent and its value returns to 0.
    MapMeterReadings(c.readings, std::nullopt, sets);
    EXPECT_EQ((sets.*c.set).Get(c.slot), c.expected) << c.what;
    if (!c.expected) {
      EXPECT_EQ((sets.*c.set).Value(c.slot), 0) << c.what;
    }
  }
}

// The optional argument is divided by ten: 1500 x 50 = 75000 becomes 7500. Unlike the slots fed by
// readings, this one is not cleared when its source is absent.
TEST(UpsMeterDecoding, SettingsValueFillsOutputEighteen) {
  UpsMeterSets sets;
  MapMeterReadings(MeterReadings{}, 1500u * 50u, sets);
  EXPECT_EQ(sets.output.Get(18), 7500);
  MapMeterReadings(MeterReadings{}, std::nullopt, sets);
  EXPECT_EQ(sets.output.Get(18), 7500) << "left as it was without the value";
}

// With every slot filled beforehand, both the slots that are cleared and those that must survive
// can be checked.
TEST(UpsMeterDecoding, ClearingTheMeters) {
  for (const bool settingsValue : {false, true}) {
    UpsMeterSets sets;
    for (std::size_t slot = 0; slot < kMeterSlots; ++slot) {
      sets.output.Set(slot, 1);
      sets.input.Set(slot, 1);
      sets.battery.Set(slot, 1);
    }
    // The flag decides about output slot 18 alone: true clears it with the others, false leaves it
    // present.
    ClearReadMeters(sets, settingsValue);
    for (std::size_t slot : {3, 4, 5, 6, 7, 8, 11, 12, 13, 15, 16, 17, 19, 23, 28, 33}) {
      EXPECT_FALSE(sets.output.IsPresent(slot)) << slot;
      EXPECT_EQ(sets.output.Value(slot), 0) << slot;
    }
    for (std::size_t slot : {3, 4, 5, 6, 7, 8, 11, 12, 13}) EXPECT_FALSE(sets.input.IsPresent(slot)) << slot;
    for (std::size_t slot : {3, 6, 7, 8, 9}) EXPECT_FALSE(sets.battery.IsPresent(slot)) << slot;
    EXPECT_EQ(sets.output.IsPresent(18), !settingsValue);
    // Nominal values and the rest stay.
    for (std::size_t slot : {0, 1, 2, 9, 22, 26, 93}) EXPECT_TRUE(sets.output.IsPresent(slot)) << slot;
    EXPECT_TRUE(sets.input.IsPresent(26));
    EXPECT_TRUE(sets.battery.IsPresent(13));
    EXPECT_EQ(sets.output.Value(73), 0);
    EXPECT_EQ(sets.output.Value(74), 0);
    EXPECT_TRUE(sets.output.IsPresent(74)) << "only the value is zeroed";
  }
}

// The layout is 100 presence bytes followed by 100 values of four bytes, low byte first, 500 in
// all. The value of slot 99 therefore starts at 100 + 99 x 4 = 496.
TEST(UpsMeterSet, BoundsAndLayout) {
  UpsMeterSet set;
  set.Set(0, -2);
  set.Set(99, 0x01020304);
  set.Set(100, 5);  // outside: ignored
  EXPECT_FALSE(set.IsPresent(100));
  EXPECT_EQ(set.Value(100), 0);
  const auto bytes = set.ToBytes();
  EXPECT_EQ(bytes.size(), 500u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[99], 1);
  EXPECT_EQ(Bytes(bytes.begin() + 100, bytes.begin() + 104), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(bytes.begin() + 496, bytes.end()), (Bytes{0x04, 0x03, 0x02, 0x01}));
}

}  // namespace
