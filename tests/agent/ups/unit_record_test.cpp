// The UPS record: where alarms, failures and times sit, and the operations
// on a record and its mirror.
#include "agent/ups/unit_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/records/record_fields.h"

namespace {

using hx5m::UpsRecordPair;
using hx5m::UpsUnitRecord;

constexpr std::uint32_t kT1 = 1100000000;
constexpr std::uint32_t kT2 = 1100000500;

// Copies the whole record, so a before and after comparison also catches a write to a field no
// getter covers.
std::vector<std::uint8_t> BytesOf(const UpsUnitRecord& record) {
  return {record.Bytes(), record.Bytes() + record.Size()};
}

// The stored bitmap length matters as much as the bits: an alarm whose bit lies beyond it doesn't
// count as supported.
UpsUnitRecord WithAlarms(std::initializer_list<int> alarms) {
  UpsUnitRecord record;
  record.SetBitmapLength(hx5m::kUpsStartBitmapLength);
  for (int alarm : alarms) record.SetAlarmSupported(alarm);
  return record;
}

// Both records support the same four alarms, which take slots 0 to 3 in the order 3, 10, 57, 59.
// The pair works on these very members, not on copies, so tests can read live and mirror directly
// after a call on it. It is declared last because members are initialised in declaration order.
class UpsRecordPairTest : public testing::Test {
 protected:
  UpsUnitRecord live = WithAlarms({3, 10, 57, 59});
  UpsUnitRecord mirror = WithAlarms({3, 10, 57, 59});
  UpsRecordPair pair{live, mirror};
};

// An alarm's slot is its rank among the supported ones, whatever order they were added in. The
// active byte sits at 36 + slot and the start time at 292 + 4 * slot, so alarm 59 in slot 2 uses
// byte 38 and bytes 300 to 303. Unsupported and out-of-range numbers give -1.
TEST(UpsUnitRecord, AlarmsSitInAscendingSlots) {
  UpsUnitRecord record = WithAlarms({59, 3, 10});
  EXPECT_EQ(record.Bytes()[4], 0x08);       // alarm 3: byte 0, bit 3
  EXPECT_EQ(record.Bytes()[4 + 1], 0x04);   // alarm 10: byte 1, bit 2
  EXPECT_EQ(record.Bytes()[4 + 7], 0x08);   // alarm 59: byte 7, bit 3
  struct Case {
    int alarm;
    int index;
  };
  const Case cases[] = {{3, 0}, {10, 1}, {59, 2}, {4, -1}, {-1, -1}, {300, -1}};
  for (const Case& c : cases) EXPECT_EQ(record.AlarmIndex(c.alarm), c.index) << c.alarm;

  UpsUnitRecord mirror = record;
  UpsRecordPair(record, mirror).SetAlarmActive(59, 1, kT1);
  for (const UpsUnitRecord* r : {&record, &mirror}) {
    EXPECT_EQ(r->Bytes()[36 + 2], 1);
    EXPECT_EQ(hx5::fields::ReadU32(r->Bytes(), 292 + 2 * 4), kT1);
  }
}

// Eight bitmap bytes cover alarms 0 to 63. Alarm 59 is in byte 7 and stays, while 240 would be in
// byte 30 and drops out of both the lookup and the walk.
TEST(UpsUnitRecord, AlarmsBeyondTheStoredLengthAreNotWalked) {
  UpsUnitRecord record = WithAlarms({59, 240});
  record.SetBitmapLength(8);  // 64 alarms
  EXPECT_TRUE(record.IsAlarmSupported(59));
  EXPECT_FALSE(record.IsAlarmSupported(240));
  std::vector<int> seen;
  record.ForEachSupportedAlarm([&](int alarm, int) { seen.push_back(alarm); });
  EXPECT_EQ(seen, std::vector<int>{59});
}

// The steps build on one another, so each expected time depends on the value left by the step
// before. Going to 0 clears the time, and the next failure gets a new start.
TEST_F(UpsRecordPairTest, CommFailureTimeFollowsChangesOnly) {
  struct Step {
    std::uint8_t value;
    std::uint32_t now;
    std::uint32_t expectedTime;
  };
  const Step steps[] = {
      {1, kT1, kT1},      // began
      {1, kT2, kT1},      // still failing: the start is kept
      {0, kT2, 0},        // answered again
      {0, kT1, 0},
      {1, kT2 + 1, kT2 + 1},
  };
  for (const Step& s : steps) {
    pair.SetCommFailed(s.value, s.now);
    for (const UpsUnitRecord* r : {&live, &mirror}) {
      EXPECT_EQ(r->CommFailed(), s.value);
      EXPECT_EQ(r->CommFailTime(), s.expectedTime) << int{s.value} << " at " << s.now;
    }
  }
}

TEST_F(UpsRecordPairTest, AlarmStartTimeFollowsChangesOnly) {
  pair.SetAlarmActive(10, 1, kT1);
  pair.SetAlarmActive(10, 2, kT2);  // another active value: a change, a new start
  EXPECT_EQ(pair.GetAlarmStartTime(10), kT2);
  pair.SetAlarmActive(10, 2, kT2 + 9);
  EXPECT_EQ(pair.GetAlarmStartTime(10), kT2);
  EXPECT_TRUE(pair.IsAlarmActive(10));
  EXPECT_EQ(mirror.AlarmStartTime(10), kT2);
  pair.SetAlarmActive(10, 0, kT2 + 10);
  EXPECT_FALSE(pair.IsAlarmActive(10));
  EXPECT_EQ(pair.GetAlarmStartTime(10), 0u);
  EXPECT_EQ(mirror.AlarmStartTime(10), 0u);
}

// Alarm 11 has no slot in the fixture. Using its index of -1 as an offset would hit the byte
// before the active bytes, hence the comparison of the whole record.
TEST_F(UpsRecordPairTest, UnsupportedAlarmChangesNothing) {
  const auto before = BytesOf(live);
  pair.SetAlarmActive(11, 1, kT1);
  EXPECT_EQ(BytesOf(live), before);
  EXPECT_FALSE(pair.IsAlarmActive(11));
  EXPECT_EQ(pair.GetAlarmStartTime(11), 0u);
}

// The two failure bytes are compared and copied independently: after CopyPortFailed the comm
// failure still differs. A new record holds 0 in both, so each 1 set here counts as a difference.
TEST_F(UpsRecordPairTest, FailuresCompareAndCopy) {
  UpsUnitRecord previous;
  pair.SetPortFailed(1);
  pair.SetCommFailed(1, kT1);
  EXPECT_EQ(mirror.PortFailed(), 1);
  EXPECT_TRUE(pair.PortFailedDiffers(previous));
  EXPECT_TRUE(pair.CommFailedDiffers(previous));
  pair.CopyPortFailed(previous);
  EXPECT_FALSE(pair.PortFailedDiffers(previous));
  EXPECT_TRUE(pair.CommFailedDiffers(previous));
  pair.CopyCommFailed(previous);
  EXPECT_FALSE(pair.CommFailedDiffers(previous));
  EXPECT_EQ(previous.CommFailTime(), 0u) << "only the byte is copied";
}

TEST_F(UpsRecordPairTest, ActiveAlarmsCopyAndClearWithoutStartTimes) {
  pair.SetAlarmActive(3, 1, kT1);
  pair.SetAlarmActive(59, 1, kT2);
  UpsUnitRecord previous;
  pair.CopyActiveAlarms(previous);
  // ActiveByte and StartTime take slots, not alarm numbers: slot 0 is alarm 3 and slot 3 is alarm
  // 59. IsAlarmActive further down takes the alarm number.
  EXPECT_EQ(previous.ActiveByte(0), 1);
  EXPECT_EQ(previous.ActiveByte(3), 1);
  EXPECT_EQ(previous.StartTime(0), 0u);
  pair.ClearActiveAlarms();
  for (const UpsUnitRecord* r : {&live, &mirror}) {
    EXPECT_FALSE(r->IsAlarmActive(3));
    EXPECT_FALSE(r->IsAlarmActive(59));
    EXPECT_EQ(r->StartTime(3), kT2) << "start times stay for the change detection";
  }
}

// A bitmap length above 32 or alarms up to 255 must never reach past the
// active bytes, the start times or the record.
TEST(UpsUnitRecord, OversizedBitmapStaysInsideTheRecord) {
  const std::uint8_t lengths[] = {32, 40, 255};
  for (std::uint8_t length : lengths) {
    UpsUnitRecord record;
    // 0xA5 marks bytes nobody should write; any that changes later gives away a stray write.
    for (std::size_t i = 0; i < record.Size(); ++i) record.Bytes()[i] = 0xA5;
    record.SetBitmapLength(length);
    // With all 32 bitmap bytes full, every alarm from 0 to 255 is supported and its slot equals
    // its number. Lengths of 40 and 255 must not carry the walk on into the active bytes that
    // follow at 36.
    for (std::size_t i = 4; i < 36; ++i) record.Bytes()[i] = 0xFF;
    UpsUnitRecord mirror = record;

    int visited = 0, last = -1;
    record.ForEachSupportedAlarm([&](int alarm, int index) {
      EXPECT_EQ(alarm, index);
      last = alarm;
      ++visited;
    });
    EXPECT_EQ(visited, 256) << int{length};
    EXPECT_EQ(last, 255);

    UpsRecordPair pair(record, mirror);
    pair.SetAlarmActive(255, 0, kT1);
    pair.SetAlarmActive(255, 1, kT2);
    EXPECT_EQ(record.StartTime(255), kT2);
    pair.ClearActiveAlarms();
    UpsUnitRecord previous;
    pair.CopyActiveAlarms(previous);
    // From here on each call is out of range and must do nothing. Unchecked, active byte 256 would
    // be 36 + 256 = 292, the first byte of the start times, and start time 300 would be at 292 +
    // 1200 = 1492, past their end at 1316.
    pair.SetAlarmActive(256, 1, kT1);
    EXPECT_FALSE(pair.SetSupportedAlarm(256));
    EXPECT_FALSE(pair.SetSupportedAlarm(-1));
    record.SetActiveByte(256, 9);
    record.SetStartTime(300, kT1);

    // The active bytes were cleared, so they are 0. The tail from 1316 and the start times of
    // slots 0 to 254 still carry the marker; slot 255 is left out because it holds kT2.
    for (const UpsUnitRecord* r : {&record, &mirror}) {
      for (std::size_t i = 36; i < 292; ++i) ASSERT_EQ(r->Bytes()[i], 0) << i;
      for (std::size_t i = 1316; i < r->Size(); ++i) ASSERT_EQ(r->Bytes()[i], 0xA5) << i;
      for (std::size_t i = 292; i < 292 + 4 * 255; ++i) ASSERT_EQ(r->Bytes()[i], 0xA5) << i;
    }
    // The source has 0xA5 here, so a copy running past the 256 active bytes would show up as
    // nonzero.
    for (std::size_t i = 292; i < previous.Size(); ++i) ASSERT_EQ(previous.Bytes()[i], 0) << i;
    EXPECT_EQ(record.ActiveByte(256), 0);
    EXPECT_EQ(record.StartTime(300), 0u);
  }
}

}  // namespace
