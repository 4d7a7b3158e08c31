// The UPS record tables: start values, publishing, the records controllers
// send to a member, and the age of a member's power failure.
#include "agent/ups/record_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "common/records/record_fields.h"
#include "support/lock_probe.h"
#include "support/temp_root.h"

namespace {

using hx5m::UpsRecordTables;
using hx5m::UpsUnitRecord;

constexpr std::uint32_t kT1 = 1100000000;

// Copies the whole record through a pointer pair, so that a comparison covers every byte and not
// just the fields a test names.
std::vector<std::uint8_t> BytesOf(const UpsUnitRecord& record) {
  return {record.Bytes(), record.Bytes() + record.Size()};
}

// A controller's record: every byte set, alarms 57 and 59 supported.
UpsUnitRecord ControllerRecord() {
  UpsUnitRecord record;
  record.SetBitmapLength(hx5m::kUpsStartBitmapLength);
  record.SetAlarmSupported(57);
  record.SetAlarmSupported(59);
  // Active bytes and start times are indexed by the alarm's position among the supported ones, not
  // by its number: 57 is at 0 and 59 at 1.
  record.SetActiveByte(0, 1);
  record.SetStartTime(0, kT1);
  record.SetPortFailed(1);
  record.SetCommFailed(1);
  record.SetCommType(5);
  record.SetCarriedOver(7);
  record.SetCommFailTime(kT1 + 1);
  record.SetTimeStamp(kT1 + 2);
  return record;
}

// Dirties the live record and one member record first, so that the reset has something to undo.
// Live and mirror get the bitmap length and communication type, while the published and member
// records become blank.
TEST(UpsRecordTables, ResetGivesStartValues) {
  UpsRecordTables tables;
  tables.Live().SetActiveByte(0, 1);
  tables.MemberCurrent(3)->SetTimeStamp(kT1);
  tables.Reset(5);
  for (UpsUnitRecord* r : {&tables.Live(), &tables.Mirror()}) {
    EXPECT_EQ(r->RawBitmapLength(), 29);
    EXPECT_EQ(r->CommType(), 5);
    EXPECT_EQ(r->CommFailed(), hx5m::kCommUndetermined);
    EXPECT_EQ(r->ActiveByte(0), 0);
  }
  // The previous record differs from both: its communication state is undetermined as well, but
  // its bitmap length stays 0.
  EXPECT_EQ(tables.Previous().CommFailed(), hx5m::kCommUndetermined);
  EXPECT_EQ(tables.Previous().RawBitmapLength(), 0);
  EXPECT_EQ(BytesOf(tables.Published()), BytesOf(UpsUnitRecord()));
  EXPECT_EQ(BytesOf(*tables.MemberCurrent(3)), BytesOf(UpsUnitRecord()));
}

// Data reaches other readers in two steps: PublishUpsRecord copies the mirror, and CopyUpsRecord
// returns that copy. Before publishing, the time stamp still reads 0, and the live record's stamp
// is 5 s off so that a copy from the wrong record would show.
TEST(UpsRecordTables, PublishCopiesTheMirrorForCopyUpsRecord) {
  UpsRecordTables tables;
  tables.Reset(5);
  tables.Mirror().SetTimeStamp(kT1);
  tables.Live().SetTimeStamp(kT1 + 5);  // the live record is not what others see
  EXPECT_EQ(tables.CopyUpsRecord().TimeStamp(), 0u);
  tables.PublishUpsRecord();
  EXPECT_EQ(BytesOf(tables.CopyUpsRecord()), BytesOf(tables.Mirror()));
}

// Indexes 0 to 3 are valid, and the values just outside give a null pointer in all three tables,
// which a caller has to test for.
TEST(UpsRecordTables, MemberTablesHaveFourIndexes) {
  UpsRecordTables tables;
  for (int index : {-1, 4}) {
    EXPECT_EQ(tables.MemberCurrent(index), nullptr);
    EXPECT_EQ(tables.MemberMirror(index), nullptr);
    EXPECT_EQ(tables.MemberPrevious(index), nullptr);
  }
  EXPECT_NE(tables.MemberCurrent(3), tables.MemberCurrent(2));
}

TEST(UpsRecordTables, StoreRemoteWholeOrFailuresOnly) {
  hx5test::TempRoot root;
  const UpsUnitRecord sent = ControllerRecord();
  {
    UpsRecordTables tables;
    EXPECT_EQ(tables.StoreRemoteUpsRecord(sent.Bytes(), sent.Size(), 2, true), 5);
    EXPECT_EQ(BytesOf(*tables.MemberCurrent(2)), BytesOf(sent));
    EXPECT_EQ(BytesOf(*tables.MemberCurrent(1)), BytesOf(UpsUnitRecord()));
  }
  {
    UpsRecordTables tables;
    // The result is the communication type of the record sent, 5, even though the stored record
    // keeps 0 there when just the failures are taken over.
    EXPECT_EQ(tables.StoreRemoteUpsRecord(sent.Bytes(), sent.Size(), 1, false), 5);
    const UpsUnitRecord& stored = *tables.MemberCurrent(1);
    EXPECT_EQ(stored.PortFailed(), 1);
    EXPECT_EQ(stored.CommFailed(), 1);
    EXPECT_EQ(stored.CarriedOver(), 7);
    EXPECT_EQ(stored.CommFailTime(), kT1 + 1);
    EXPECT_EQ(stored.TimeStamp(), kT1 + 2);
    // The bitmap, alarms and communication type are not part of it.
    EXPECT_EQ(stored.RawBitmapLength(), 0);
    EXPECT_EQ(stored.ActiveByte(0), 0);
    EXPECT_EQ(stored.StartTime(0), 0u);
    EXPECT_EQ(stored.CommType(), 0);
  }
  EXPECT_EQ(root.DiagLogText(), "");
}

TEST(UpsRecordTables, StoreRemoteRefusesBadSizeOrIndex) {
  hx5test::TempRoot root;
  // One byte longer than a record, so that even the oversized case points at real memory. The fill
  // of 0x11 would show in member 0 if a refused record were stored.
  const std::vector<std::uint8_t> big(hx5m::kUpsRecordSize + 1, 0x11);
  struct Case {
    const std::uint8_t* record;
    std::size_t size;
    int index;
    const char* logged;
  };
  // The size must match exactly, 1328 bytes, and a null record is logged as 0 bytes whatever size
  // is passed. The last two cases have a good size and fail on the index.
  const Case cases[] = {
      {big.data(), hx5m::kUpsRecordSize - 1, 0, "1327 bytes"},
      {big.data(), hx5m::kUpsRecordSize + 1, 0, "1329 bytes"},
      {big.data(), 0, 0, "0 bytes"},
      {nullptr, hx5m::kUpsRecordSize, 0, "0 bytes"},
      {big.data(), hx5m::kUpsRecordSize, 4, "UPS index 4"},
      {big.data(), hx5m::kUpsRecordSize, -1, "UPS index -1"},
  };
  for (const Case& c : cases) {
    UpsRecordTables tables;
    tables.MemberCurrent(0)->SetTimeStamp(kT1);
    for (bool whole : {true, false}) {
      EXPECT_FALSE(tables.StoreRemoteUpsRecord(c.record, c.size, c.index, whole).has_value())
          << c.logged;
    }
    EXPECT_EQ(tables.MemberCurrent(0)->TimeStamp(), kT1) << c.logged;
    EXPECT_EQ(tables.MemberCurrent(0)->RawBitmapLength(), 0) << c.logged;
    EXPECT_NE(root.DiagLogText().find(c.logged), std::string::npos) << c.logged;
  }
}

// A bitmap length of 40 does not cause a refusal: all three stores succeed and the log mentions it
// once. BitmapLength() then limits the length to 32, so code that walks the bitmap stays within
// that range.
TEST(UpsRecordTables, OversizedBitmapFromAControllerIsSaidOnce) {
  hx5test::TempRoot root;
  UpsRecordTables tables;
  UpsUnitRecord sent = ControllerRecord();
  sent.SetBitmapLength(40);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tables.StoreRemoteUpsRecord(sent.Bytes(), sent.Size(), 0, true));
  const std::string log = root.DiagLogText();
  const auto first = log.find("40 bytes");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("40 bytes", first + 1), std::string::npos);
  EXPECT_EQ(tables.MemberCurrent(0)->BitmapLength(), 32u) << "stored, used up to 32 bytes";
}

// The elapsed time runs from the earliest start among the active alarms 57 and 59 up to the
// record's own time stamp, not to the current clock. With starts at kT1 + 100 and kT1 and a stamp
// of kT1 + 150, it is 150.
TEST(UpsRecordTables, SegmentAlarmElapsed) {
  constexpr std::uint32_t t2 = kT1;
  constexpr std::uint32_t t1 = kT1 + 100;  // 59 began before 57
  struct Case {
    const char* name;
    bool active57;
    std::uint32_t start57;
    bool active59;
    std::uint32_t start59;
    std::uint32_t stamp;
    std::uint32_t elapsed;
  };
  // A stamp before the start gives 0, where an unsigned subtraction would wrap to a huge value. A
  // start of 0 means not known yet and is passed over, so the last case counts 3 s from alarm 59.
  const Case cases[] = {
      {"both: from the earlier", true, t1, true, t2, t1 + 50, t1 + 50 - t2},
      {"stamp before the earlier start", true, t1, true, t2, t2 - 1, 0},
      {"neither active", false, t1, false, t2, t1 + 50, 0},
      {"only 57", true, t1, false, t2, t1 + 50, 50},
      {"only 59", false, t1, true, t2, t2 + 7, 7},
      {"57 without a start yet", true, 0, true, t1, t1 + 3, 3},
  };
  for (const Case& c : cases) {
    UpsRecordTables tables;
    UpsUnitRecord& record = *tables.MemberCurrent(1);
    record = ControllerRecord();
    record.SetActiveByte(0, c.active57);
    record.SetStartTime(0, c.start57);
    record.SetActiveByte(1, c.active59);
    record.SetStartTime(1, c.start59);
    record.SetTimeStamp(c.stamp);
    EXPECT_EQ(tables.GetSegmentAlarmElapsed(1), c.elapsed) << c.name;
    // Member 0 holds a blank record and index 4 is out of range; both give 0 instead of a failure.
    EXPECT_EQ(tables.GetSegmentAlarmElapsed(0), 0u) << c.name;
    EXPECT_EQ(tables.GetSegmentAlarmElapsed(4), 0u) << c.name;
  }
}

TEST(UpsRecordTables, AlarmTests) {
  struct Case {
    std::vector<int> active;
    bool segmentAlarms;
    bool alarm56;
  };
  const Case cases[] = {
      {{}, false, false},      {{57}, true, false},     {{59}, true, false},
      {{56}, false, true},     {{56, 59}, true, true},  {{58, 60}, false, false},
  };
  for (const Case& c : cases) {
    UpsUnitRecord record;
    record.SetBitmapLength(hx5m::kUpsStartBitmapLength);
    for (int alarm : {56, 57, 58, 59, 60}) record.SetAlarmSupported(alarm);
    // The alarm number has to be turned into its position first, since active bytes are stored by
    // position. Alarms 58 and 60 are supported as well, to show that neither test reacts to them.
    for (int alarm : c.active) record.SetActiveByte(record.AlarmIndex(alarm), 1);
    EXPECT_EQ(hx5m::TestSegmentAlarms(record), c.segmentAlarms) << c.active.size();
    EXPECT_EQ(hx5m::TestAlarm56(record), c.alarm56) << c.active.size();
  }
}

TEST(UpsRecordTables, CopyWaitsForTheLinkLock) {
  UpsRecordTables tables;
  tables.LinkLock().Lock();
  EXPECT_FALSE(hx5test::OtherThreadCanTake(tables.LinkLock()));
  // The async policy forces a real thread; a deferred call would not start here, and wait_for
  // would not report a timeout. Still waiting after 50 ms is the expected result.
  auto copy = std::async(std::launch::async, [&] { return tables.CopyUpsRecord(); });
  EXPECT_EQ(copy.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // The unlock has to come before get(), which would otherwise wait for a copy that is itself
  // waiting for this lock.
  tables.LinkLock().Unlock();
  copy.get();
}

}  // namespace
