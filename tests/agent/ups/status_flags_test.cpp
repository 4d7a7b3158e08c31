/*
 * Checks the mapping from alarm numbers to status flags and the byte images of two blocks, the
 * status flags and the active alarms. Each block is filled through its members, turned into bytes
 * with ToBytes and read back at fixed offsets, so a field that moves shows up here.
 */
#include "agent/ups/status_flags.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "agent/ups/alarm_block.h"
#include "common/records/record_fields.h"

namespace {

using namespace hx5::ups;

// Several alarms may share a flag, as 57 and 59 do with flag 2. 207 is the last number with an
// entry; from 208 on the lookup must answer kIgnoredAlarm without indexing the table, however
// large the number.
TEST(UpsStatusFlags, AlarmTableEntries) {
  struct Case {
    std::uint32_t alarm;
    std::uint8_t flagIndex;
    std::uint8_t value;
  };
  const Case cases[] = {
      {7, kIgnoredAlarm, 0},   {8, kIgnoredAlarm, 0},   {105, kIgnoredAlarm, 0}, {168, kIgnoredAlarm, 0},
      {57, 2, 2},              {59, 2, 2},              {56, 4, 1},              {94, 5, 1},
      {169, 5, 1},             {0, 20, 1},              {1, 22, 1},              {12, 35, 1},
      {97, 35, 1},             {191, 58, 1},            {192, 59, 1},            {193, 60, 1},
      {204, 62, 1},            {205, 62, 1},            {206, 63, 1},            {207, 64, 1},
      {9, 65, 1},              {10, 66, 1},             {58, 67, 1},             {200, 15, 1},
      {203, 15, 1},            {149, 14, 1},
      // Unlisted alarms are "other" alarms.
      {2, kOtherAlarm, 0},     {100, kOtherAlarm, 0},   {167, kOtherAlarm, 0},   {202, kOtherAlarm, 0},
      // Past the table: never mapped.
      {208, kIgnoredAlarm, 0}, {255, kIgnoredAlarm, 0}, {100000, kIgnoredAlarm, 0},
  };
  for (const Case& c : cases) {
    const AlarmFlagEntry entry = AlarmFlagFor(c.alarm);
    EXPECT_EQ(entry.flagIndex, c.flagIndex) << c.alarm;
    // The two special indexes name no flag, so their value carries no meaning and isn't compared.
    if (c.flagIndex != kIgnoredAlarm && c.flagIndex != kOtherAlarm) {
      EXPECT_EQ(entry.value, c.value) << c.alarm;
    }
  }
}

// Flags take bytes 0 to 99, and the time of flag n sits at 100 + 4 * n: flag 1 at 104, flag 99 at
// 496. By that rule slot 0 would land on bytes 100 to 103, which is why those must stay 0.
TEST(UpsStatusFlags, ByteLayout) {
  UpsStatusFlags block;
  block.flags[kLinkFlag] = 255;
  block.flags[1] = 1;
  block.flags[99] = 7;
  block.changeTimes[0] = 0xDEADBEEF;  // unused slot never lands in the block
  block.changeTimes[1] = 0x11223344;
  block.changeTimes[99] = 0x55667788;
  const auto bytes = block.ToBytes();
  EXPECT_EQ(bytes[0], 255);
  EXPECT_EQ(bytes[1], 1);
  EXPECT_EQ(bytes[99], 7);
  for (std::size_t i = 100; i < 104; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(hx5::fields::ReadU32(bytes.data(), 104), 0x11223344u);
  EXPECT_EQ(hx5::fields::ReadU32(bytes.data(), 496), 0x55667788u);
  EXPECT_EQ(hx5::fields::ReadU32(bytes.data(), 500), 0u);
}

// The bitmap starts at byte 24, the times at 56 and the count at 1080. Alarm 59 = 7 * 8 + 3 is bit
// 3 of bitmap byte 7. Times are packed one after another, not placed by alarm number: three alarms
// fill 56 to 67, and 68 is still 0.
TEST(UpsAlarmBlock, ByteLayout) {
  UpsAlarmBlock block;
  block.AddActive(3, 1000);
  block.AddActive(59, 1000);
  block.AddActive(59, 2000);  // already there
  block.AddActive(255, 1000);
  block.AddActive(256, 1000);  // no room in the bitmap
  EXPECT_EQ(block.TimeCount(), 3);
  const auto bytes = block.ToBytes();
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(bytes[24 + 0], 0x08);
  EXPECT_EQ(bytes[24 + 7], 0x08);
  EXPECT_EQ(bytes[24 + 31], 0x80);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(hx5::fields::ReadU32(bytes.data(), 56 + 4 * i), 1000u) << i;
  EXPECT_EQ(hx5::fields::ReadU32(bytes.data(), 68), 0u);
  EXPECT_EQ(hx5::fields::ReadU16(bytes.data(), 1080), 3);
}

// The full case: 256 times of 4 bytes run from 56 to 1079 and end right where the count begins.
// Using alarm + 1 keeps every time nonzero, and the last one, at 1076, is 256.
TEST(UpsAlarmBlock, HoldsAllAlarmNumbers) {
  UpsAlarmBlock block;
  for (std::uint32_t alarm = 0; alarm < kAlarmNumbers; ++alarm) block.AddActive(alarm, alarm + 1);
  const auto bytes = block.ToBytes();
  EXPECT_EQ(hx5::fields::ReadU16(bytes.data(), 1080), 256);
  EXPECT_EQ(hx5::fields::ReadU32(bytes.data(), 56 + 4 * 255), 256u);
  EXPECT_EQ(bytes.size(), 1084u);
}

}  // namespace
