/*
 * Builds supported-alarm bitmaps and reply bytes, runs them through DecodeAlarmReply and checks
 * the result together with the meter-set slots the call writes. AlarmMap and Reply turn lists of
 * alarm numbers into these two inputs; the decoder pairs reply bytes with the set bits of the map
 * in ascending order, so both helpers must get the same supported list. Flags are also compared
 * with those of an earlier read, which the caller hands in as the published block.
 */
#include "agent/ups/alarm_decoding.h"

#include <cstdint>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

using namespace hx5::ups;
using Bytes = std::vector<std::uint8_t>;
using Alarms = std::vector<std::uint32_t>;

constexpr std::uint32_t kReadTime = 1700000000;

// Alarm n becomes bit n % 8 of byte n / 8, so alarm 100 sets byte 12, bit 4. The map has 32 bytes:
// numbers must stay within 0-255, as a larger one would index past the vector.
Bytes AlarmMap(const Alarms& alarms) {
  Bytes map(32, 0);
  for (std::uint32_t alarm : alarms) map[alarm / 8] = static_cast<std::uint8_t>(map[alarm / 8] | 1u << (alarm % 8));
  return map;
}

// One byte per supported alarm (ascending), 1 for those active.
Bytes Reply(const Alarms& supported, const Alarms& active) {
  // A byte's position comes from the order of supported, so an unsorted list would no longer match
  // the bitmap. An active alarm missing from supported is dropped without notice.
  Bytes reply;
  for (std::uint32_t alarm : supported) {
    bool on = false;
    for (std::uint32_t a : active) on = on || a == alarm;
    reply.push_back(on ? 1 : 0);
  }
  return reply;
}

// The map is written out by hand here, so the bit order is checked without relying on AlarmMap.
TEST(UpsAlarmDecoding, AlarmFiftyNineAloneUsesLowestBitFirst) {
  // Alarm 59 is byte 7, bit 3.
  const Bytes map = {0, 0, 0, 0, 0, 0, 0, 0x08};
  UpsMeterSets sets;
  const auto result = DecodeAlarmReply(map, Bytes{1}, kReadTime, UpsStatusFlags{}, sets);
  EXPECT_EQ(result.flags.flags[2], 2);
  EXPECT_EQ(result.flags.flags[kOtherAlarmFlag], 0);
  EXPECT_EQ(sets.output.Get(kOutputStatusClass), 1);
  EXPECT_EQ(sets.battery.Get(kBatteryState), 5);
  EXPECT_TRUE(result.alarmBlock.IsActive(59));
  EXPECT_EQ(result.activeBytes, Bytes{1});
}

TEST(UpsAlarmDecoding, FlagsAndStateSlots) {
  struct Case {
    const char* what;
    Alarms supported;
    Alarms active;
    std::int32_t batteryBefore;  // value of battery slot 9 from the last read
    std::vector<std::pair<std::size_t, std::uint8_t>> flags;  // non-zero bytes 1-99
    std::int32_t statusClass;
    // The slot is set before the call in each case, so an expected nullopt means that decoding
    // left it without a value, not that it was untouched.
    std::optional<std::int32_t> batteryState;
  };
  // Flag values depend on combinations: alarm 56 alone gives flag 4 the value 1, but together with
  // alarm 57 it gives 2. The status class is 1 for a power failure and 2 once flag 5 is set as
  // well.
  const Case cases[] = {
      {"other alarm", {5, 100}, {100}, 0, {{1, 1}}, 0, std::nullopt},
      {"nothing active", {5, 59, 100}, {}, 0, {}, 0, std::nullopt},
      {"power failure keeps state 1", {59}, {59}, 1, {{2, 2}}, 1, std::nullopt},
      {"flag 5 wins the class", {57, 94}, {57, 94}, 0, {{2, 2}, {5, 1}}, 2, 5},
      {"low battery alone", {56}, {56}, 0, {{4, 1}}, 0, std::nullopt},
      {"low battery on battery", {56, 57, 149}, {56, 57, 149}, 0, {{2, 2}, {4, 2}, {14, 2}}, 1, 5},
      {"ignored alarm", {7, 8, 105}, {7, 8, 105}, 0, {}, 0, std::nullopt},
      {"alarm 168", {168}, {168}, 0, {}, 0, 5},
      {"alarm 168 keeps state 1", {168}, {168}, 1, {}, 0, std::nullopt},
      {"alarms past the table", {208, 255}, {208, 255}, 0, {}, 0, std::nullopt},
      {"pairs of the table", {191, 192, 193, 206, 207}, {192, 207}, 0, {{59, 1}, {64, 1}}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    UpsMeterSets sets;
    sets.battery.Set(kBatteryState, c.batteryBefore);
    const auto result = DecodeAlarmReply(AlarmMap(c.supported), Reply(c.supported, c.active), kReadTime,
                                         UpsStatusFlags{}, sets);
    // Starts zeroed and is compared as a whole, so a flag set by mistake fails the case too.
    std::array<std::uint8_t, kStatusFlagCount> expected{};
    for (const auto& [index, value] : c.flags) expected[index] = value;
    EXPECT_EQ(result.flags.flags, expected) << c.what;
    EXPECT_EQ(sets.output.Get(kOutputStatusClass), c.statusClass) << c.what;
    EXPECT_EQ(sets.battery.Get(kBatteryState), c.batteryState) << c.what;
    // The alarm block counts active alarms that set no flag as well, such as 7, 8, 105, 208 and
    // 255.
    EXPECT_EQ(result.alarmBlock.TimeCount(), c.active.size()) << c.what;
    for (std::uint32_t alarm : c.active) EXPECT_TRUE(result.alarmBlock.IsActive(alarm)) << c.what << alarm;
  }
}

TEST(UpsAlarmDecoding, ChangeTimesAgainstPublishedBlock) {
  const Alarms supported = {20, 21, 56, 57};
  UpsMeterSets sets;
  UpsStatusFlags published;
  published.flags[37] = 1;  // alarm 21 was active
  published.flags[2] = 2;   // alarm 57 was active
  published.changeTimes[2] = kReadTime - 5;
  const auto first = DecodeAlarmReply(AlarmMap(supported), Reply(supported, {20, 57}), kReadTime, published, sets);
  EXPECT_EQ(first.flags.changeTimes[29], kReadTime) << "alarm 20 rose";
  EXPECT_EQ(first.flags.changeTimes[37], 0u) << "alarm 21 fell";
  // An unchanged flag gets 0; the time in the published block is not carried over.
  EXPECT_EQ(first.flags.changeTimes[2], 0u) << "no change in this read";

  // Low battery during a power failure reads 2 in both reads: no change.
  const auto second = DecodeAlarmReply(AlarmMap(supported), Reply(supported, {56, 57}), kReadTime + 5,
                                       first.flags, sets);
  EXPECT_EQ(second.flags.flags[4], 2);
  // Alarm 56 was inactive in the first read, so flag 4 rises from 0 to 2 here and takes this
  // read's time.
  EXPECT_EQ(second.flags.changeTimes[4], kReadTime + 5);
  const auto third = DecodeAlarmReply(AlarmMap(supported), Reply(supported, {56, 57}), kReadTime + 10,
                                      second.flags, sets);
  EXPECT_EQ(third.flags.flags[4], 2);
  EXPECT_EQ(third.flags.changeTimes[4], 0u);
  EXPECT_EQ(third.flags.changeTimes[kOtherAlarmFlag], 0u);
}

TEST(UpsAlarmDecoding, ShortReplyReadsOnlyWhatItHolds) {
  // Alarms 10 and 59 supported; the reply covers only the first.
  const Alarms supported = {10, 59};
  UpsMeterSets sets;
  const auto result = DecodeAlarmReply(AlarmMap(supported), Bytes{1}, kReadTime, UpsStatusFlags{}, sets);
  // Alarm 10 has the lower number and takes the single byte. Alarm 59 has no byte left and counts
  // as inactive, which also keeps the status class at 0.
  EXPECT_EQ(result.flags.flags[66], 1);
  EXPECT_EQ(result.flags.flags[2], 0);
  EXPECT_FALSE(result.alarmBlock.IsActive(59));
  EXPECT_EQ(result.activeBytes, Bytes{1});
  EXPECT_EQ(sets.output.Get(kOutputStatusClass), 0);
}

TEST(UpsAlarmDecoding, ReplyCutToSupportedAlarms) {
  hx5test::TempRoot root;
  struct Case {
    Bytes map;
    std::size_t replySize;
    std::size_t kept;
  };
  // The kept size is the smaller of the reply size and the supported count: 5 bytes for 3 alarms
  // keep 3, and 300 bytes for 32 * 8 set bits keep 256.
  const Case cases[] = {
      {AlarmMap({1, 2, 3}), 5, 3},
      {AlarmMap({1, 2, 3}), 2, 2},
      {Bytes(32, 0xFF), 300, 256},
      {Bytes{}, 4, 0},
  };
  for (const Case& c : cases) {
    UpsMeterSets sets;
    const Bytes reply(c.replySize, 1);
    const auto result = DecodeAlarmReply(c.map, reply, kReadTime, UpsStatusFlags{}, sets);
    EXPECT_EQ(result.activeBytes.size(), c.kept) << c.replySize;
    EXPECT_EQ(result.alarmBlock.TimeCount(), c.kept) << c.replySize;
  }
  EXPECT_NE(root.DiagLogText().find("300 bytes for 256 supported alarms"), std::string::npos);
}

}  // namespace
