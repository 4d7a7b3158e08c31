// UPS events from record changes: communication and port failures, alarm
// occurrence and recovery, and the power-failure alarms 57 and 59, for the
// local UPS and for a member's controller UPSs.
#include "agent/ups/change_detection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "agent/state/segment_state.h"
#include "support/lock_probe.h"
#include "support/temp_root.h"

namespace {

using hx5m::UpsUnitRecord;

constexpr std::uint32_t kNow = 1100000000;
// Differs from kNow so that a start time shows which of the two it was taken from.
constexpr std::uint32_t kLastPoll = kNow - 3;

// Holds either kind of sink call, so one expected list also checks the order between events and
// power-failure notices. For a notice, codeOrMask is the mask and time stays 0, because that
// callback carries no time.
struct Posted {
  bool powerFailure;  // 2336, else 2335
  std::uint32_t codeOrMask;
  std::int64_t lParam;
  std::uint32_t time;

  bool operator==(const Posted&) const = default;
};

// GoogleTest prints this when lists differ. The time is left out although equality compares it, so
// two entries that print alike can still be unequal.
std::ostream& operator<<(std::ostream& out, const Posted& p) {
  return out << (p.powerFailure ? "2336 mask " : "2335 code ") << p.codeOrMask << " lParam "
             << p.lParam;
}

// The expected time is kNow, so tests using this must pass kNow as the detection time.
Posted Event(std::uint32_t code, std::int64_t lParam = 0) { return {false, code, lParam, kNow}; }
Posted PowerFailure(std::uint32_t mask, std::int64_t lParam) { return {true, mask, lParam, 0}; }

class RecordingSink : public hx5m::UpsEventSink {
 public:
  explicit RecordingSink(hx5::CriticalSection& linkLock) : linkLock_(linkLock) {}

  void PostEvent(const CHx5mEventRecord& event, std::int64_t lParam) override {
    EXPECT_EQ(event.value, 0);
    EXPECT_EQ(event.loadSegment, 0);
    EXPECT_EQ(event.extra, 0u);
    posted.push_back({false, event.eventCode, lParam, event.time});
    // While the callback runs, another thread must fail to take the link lock. The flag can only
    // go from true to false, so a single post outside the lock still shows at the end of a test.
    postedUnderLock &= !hx5test::OtherThreadCanTake(linkLock_);
  }
  void PowerFailureChanged(std::uint32_t mask, std::int64_t lParam) override {
    posted.push_back({true, mask, lParam, 0});
    postedUnderLock &= !hx5test::OtherThreadCanTake(linkLock_);
  }

  // Empties the list as it returns it, so a step sees just the posts made since the last Take().
  // postedUnderLock is kept.
  std::vector<Posted> Take() { return std::exchange(posted, {}); }

  std::vector<Posted> posted;
  bool postedUnderLock = true;

 private:
  hx5::CriticalSection& linkLock_;
};

// Occurrence 100 + alarm, recovery 200 + alarm.
class NumberedAlarmEvents : public hx5m::UpsAlarmEventSource {
 public:
  int GetAlarmOccurEvent(int alarm) override { return 100 + alarm; }
  int GetAlarmRecoverEvent(int alarm) override { return 200 + alarm; }
  void SetApplicableEventsFromAlarms(std::span<const std::uint8_t>) override {}
};

// Alarms 57 and 59 are reported through a mask, the other three as numbered events. SetLiveAlarms
// walks this list, so an alarm missing here would be neither set nor cleared by it.
constexpr int kSupported[] = {3, 56, 57, 59, 70};

void SupportAlarms(UpsUnitRecord& record) {
  record.SetBitmapLength(hx5m::kUpsStartBitmapLength);
  for (int alarm : kSupported) record.SetAlarmSupported(alarm);
}

// Wires a detector to real record tables and the recording sink. Segment state is global, so it is
// initialised before and after each test to keep power-normal values from leaking into the next
// one.
class UpsChangeDetection : public testing::Test {
 protected:
  void SetUp() override {
    hx5m::InitSegmentState();
    tables.Reset(5);
    for (UpsUnitRecord* r : {&tables.Live(), &tables.Mirror()}) SupportAlarms(*r);
  }
  void TearDown() override { hx5m::InitSegmentState(); }

  // The live record with exactly these alarms active, as a poll leaves it.
  void SetLiveAlarms(const std::vector<int>& active) {
    hx5m::UpsRecordPair live = tables.LivePair();
    // Alarms not in the list are written as inactive, so whatever an earlier call switched on is
    // cleared without a separate reset.
    for (int alarm : kSupported) {
      const bool on = std::find(active.begin(), active.end(), alarm) != active.end();
      live.SetAlarmActive(alarm, on ? 1 : 0, kNow - 10);
    }
  }
  int DetectLocalAlarms(bool memberPc = false) {
    // Returns the number of changed alarms, not of posts: alarms 57 and 59 changing together count
    // as 2 but give one notice.
    return detector.DetectLocalAlarmChanges({kNow, kLastPoll, memberPc});
  }

  hx5test::TempRoot root;
  // Must be declared before sink and detector: members are initialised in this order, and the
  // sink's initialiser already asks the tables for their lock.
  hx5m::UpsRecordTables tables;
  RecordingSink sink{tables.LinkLock()};
  NumberedAlarmEvents alarmEvents;
  hx5m::UpsChangeDetector detector{tables, sink, alarmEvents};
};

TEST_F(UpsChangeDetection, CommunicationFailsOnceThenAnswers) {
  struct Step {
    std::uint8_t commFailed;
    std::uint8_t portFailed;
    bool changed;
    std::vector<Posted> expected;
    int commFlag;
    int portFlag;
  };
  // The steps build on each other. The port flag set in step 5 outlasts the working port in steps
  // 6 and 8 and falls in step 10, when communication is restored. In step 7 a restore and a new
  // port failure come together, so it ends at 1.
  const std::vector<Step> steps = {
      {0, 0, true, {Event(11)}, 0, 0},  // first answer after the undetermined start
      {0, 0, false, {}, 0, 0},
      {1, 0, true, {Event(10)}, 1, 0},
      {1, 0, false, {}, 1, 0},
      {0, 0, true, {Event(11)}, 0, 0},
      {1, 1, true, {Event(10), Event(9)}, 1, 1},
      {1, 0, true, {}, 1, 1},  // a port that works again is a change without an event
      {0, 1, true, {Event(11), Event(9)}, 0, 1},
      {0, 0, true, {}, 0, 1},
      {1, 0, true, {Event(10)}, 1, 1},
      {0, 0, true, {Event(11)}, 0, 0},  // restored clears the port failure too
  };
  int i = 0;
  for (const Step& s : steps) {
    tables.LivePair().SetCommFailed(s.commFailed, kNow);
    tables.LivePair().SetPortFailed(s.portFailed);
    EXPECT_EQ(detector.DetectLocalStatusChanges(kNow), s.changed) << "step " << i;
    EXPECT_EQ(sink.Take(), s.expected) << "step " << i;
    EXPECT_EQ(detector.GetCommFailFlag(), s.commFlag) << "step " << i;
    EXPECT_EQ(detector.GetCommFailTime(), s.commFlag ? kNow : 0u) << "step " << i;
    EXPECT_EQ(detector.GetPortFailFlag(), s.portFlag) << "step " << i;
    EXPECT_EQ(detector.GetPortFailTime(), s.portFlag ? kNow : 0u) << "step " << i;
    // Detection must bring the previous record up to the live state; otherwise the next call would
    // report the same change again, which the repeated steps 1 and 3 rule out.
    EXPECT_EQ(tables.Previous().CommFailed(), s.commFailed);
    EXPECT_EQ(tables.Previous().PortFailed(), s.portFailed);
    ++i;
  }
  EXPECT_TRUE(sink.postedUnderLock);
}

TEST_F(UpsChangeDetection, DroppedLinkRecoversEveryActiveAlarm) {
  SetLiveAlarms({3, 57, 59, 70});
  EXPECT_EQ(DetectLocalAlarms(), 4);
  // Alarm 57 is mask bit 0 and alarm 59 is bit 1, so both together give 3. lParam 1 means
  // occurrence and 0 recovery, and the notice follows the numbered events.
  EXPECT_EQ(sink.Take(), (std::vector<Posted>{Event(103), Event(170), PowerFailure(3, 1)}));

  // The lost step: failures undetermined, alarms cleared.
  tables.LivePair().ClearActiveAlarms();
  EXPECT_EQ(DetectLocalAlarms(), 4);
  EXPECT_EQ(sink.Take(), (std::vector<Posted>{Event(203), Event(270), PowerFailure(3, 0)}));
  // Recovery has to clear the start time in both the live record and its mirror, and the published
  // copy must no longer show the alarm.
  for (int alarm : kSupported) {
    EXPECT_EQ(tables.Live().AlarmStartTime(alarm), 0u) << alarm;
    EXPECT_EQ(tables.Mirror().AlarmStartTime(alarm), 0u) << alarm;
    EXPECT_FALSE(tables.CopyUpsRecord().IsAlarmActive(alarm)) << alarm;
  }
  EXPECT_EQ(DetectLocalAlarms(), 0) << "nothing left to recover";
  EXPECT_TRUE(sink.posted.empty());
  EXPECT_TRUE(sink.postedUnderLock);
}

TEST_F(UpsChangeDetection, PowerFailureAlarmsGiveOneNoticePerDirection) {
  struct Step {
    std::vector<int> active;  // not an initializer_list: its array dies once the table is built
    std::vector<Posted> expected;
  };
  // Going from {57, 59} to {59, 56}, alarm 57 falls and gives mask 1 with lParam 0. In the last
  // step 57 rises while 59 falls: one notice for each direction, the rising one first.
  const std::vector<Step> steps = {
      {{57}, {PowerFailure(1, 1)}},
      {{57, 59}, {PowerFailure(2, 1)}},
      {{}, {PowerFailure(3, 0)}},
      {{57, 59}, {PowerFailure(3, 1)}},
      {{59, 56}, {Event(156), PowerFailure(1, 0)}},
      {{57}, {Event(256), PowerFailure(1, 1), PowerFailure(2, 0)}},
  };
  int i = 0;
  for (const Step& s : steps) {
    SetLiveAlarms(s.active);
    DetectLocalAlarms();
    EXPECT_EQ(sink.Take(), s.expected) << "step " << i++;
  }
}

TEST_F(UpsChangeDetection, NewLocalAlarmStartTime) {
  struct Case {
    const char* name;
    bool memberPc;
    std::uint32_t startInRecord;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"stand-alone: now", false, 0, kNow},
      {"member PC: the last poll", true, 0, kLastPoll},
      {"a start the poll set is kept", false, kNow - 60, kNow - 60},
  };
  for (const Case& c : cases) {
    // Without a new start, alarm 70 would already be active in the previous record after the first
    // case and no longer count as a change.
    tables.Reset(5);
    for (UpsUnitRecord* r : {&tables.Live(), &tables.Mirror()}) {
      SupportAlarms(*r);
      // Written directly instead of through SetLiveAlarms, which passes a start time of kNow - 10
      // and would hide the choice between the two default times.
      r->SetActiveByte(r->AlarmIndex(70), 1);
      r->SetStartTime(r->AlarmIndex(70), c.startInRecord);
    }
    EXPECT_EQ(DetectLocalAlarms(c.memberPc), 1) << c.name;
    EXPECT_EQ(tables.Live().AlarmStartTime(70), c.expected) << c.name;
    EXPECT_EQ(tables.CopyUpsRecord().AlarmStartTime(70), c.expected) << c.name << ": published";
    EXPECT_EQ(tables.Previous().ActiveByte(tables.Live().AlarmIndex(70)), 1) << c.name;
  }
}

TEST_F(UpsChangeDetection, UnknownAlarmEventsStillGoOut) {
  hx5m::NoAlarmEventMap noMap;
  hx5m::UpsChangeDetector bare(tables, sink, noMap);
  SetLiveAlarms({3});
  EXPECT_EQ(bare.DetectLocalAlarmChanges({kNow, kLastPoll, false}), 1);
  SetLiveAlarms({});
  EXPECT_EQ(bare.DetectLocalAlarmChanges({kNow, kLastPoll, false}), 1);
  // Without an event mapping, occurrence and recovery both carry the code 0xFFFF, and they are
  // still posted and counted.
  EXPECT_EQ(sink.Take(), (std::vector<Posted>{Event(0xFFFF), Event(0xFFFF)}));
}

// A controller's record as the member stores it.
UpsUnitRecord ControllerRecord(std::initializer_list<int> active, std::uint32_t stamp) {
  UpsUnitRecord record;
  SupportAlarms(record);
  // Start times are left alone here; filling them in is the detector's task.
  for (int alarm : active) record.SetActiveByte(record.AlarmIndex(alarm), 1);
  record.SetTimeStamp(stamp);
  return record;
}

TEST_F(UpsChangeDetection, MemberUpsAlarmsTakeTheRecordTimeStamp) {
  const std::uint32_t stamp = kNow - 30;
  UpsUnitRecord sent = ControllerRecord({59, 70}, stamp);
  ASSERT_TRUE(tables.StoreRemoteUpsRecord(sent.Bytes(), sent.Size(), 2, true));
  EXPECT_EQ(detector.DetectUpsAlarmChanges(2, kNow), 2);
  // The events carry the detection time kNow, while the start times below take the record's older
  // stamp. A notice packs the UPS index into the upper 16 bits of lParam: 2 * 65536 + 1 is an
  // occurrence on UPS 2.
  EXPECT_EQ(sink.Take(), (std::vector<Posted>{Event(170, 2), PowerFailure(2, 2 * 65536 + 1)}));
  for (int alarm : {59, 70}) {
    EXPECT_EQ(tables.MemberCurrent(2)->AlarmStartTime(alarm), stamp) << alarm;
    EXPECT_EQ(tables.MemberMirror(2)->AlarmStartTime(alarm), stamp) << alarm;
  }
  EXPECT_EQ(tables.GetSegmentAlarmElapsed(2), 0u);

  sent = ControllerRecord({}, kNow);
  ASSERT_TRUE(tables.StoreRemoteUpsRecord(sent.Bytes(), sent.Size(), 2, true));
  EXPECT_EQ(detector.DetectUpsAlarmChanges(2, kNow), 2);
  EXPECT_EQ(sink.Take(), (std::vector<Posted>{Event(270, 2), PowerFailure(2, 2 * 65536)}));
  EXPECT_EQ(detector.DetectUpsAlarmChanges(1, kNow), 0) << "other UPSs unchanged";
  EXPECT_TRUE(sink.posted.empty());
  EXPECT_TRUE(sink.postedUnderLock);
}

TEST_F(UpsChangeDetection, MemberUpsStatusSetsPowerNormal) {
  struct Step {
    std::uint8_t commFailed;
    std::uint8_t portFailed;
    bool changed;
    std::vector<Posted> expected;
    int powerNormal;
  };
  // Unlike for the local UPS, a first record without failures is no change. Either failure sets
  // power-normal to 0, and only event 11 brings back 1, so the port recovering in step 4 leaves it
  // at 0.
  const std::vector<Step> steps = {
      {0, 0, false, {}, 1},
      {1, 0, true, {Event(10, 3)}, 0},
      {0, 0, true, {Event(11, 3)}, 1},
      {0, 1, true, {Event(9, 3)}, 0},
      {0, 0, true, {}, 0},  // only communication restored brings normal power back
      {1, 1, true, {Event(10, 3), Event(9, 3)}, 0},
      {0, 0, true, {Event(11, 3)}, 1},
  };
  int i = 0;
  for (const Step& s : steps) {
    UpsUnitRecord sent = ControllerRecord({}, kNow);
    sent.SetCommFailed(s.commFailed);
    sent.SetPortFailed(s.portFailed);
    ASSERT_TRUE(tables.StoreRemoteUpsRecord(sent.Bytes(), sent.Size(), 3, false));
    EXPECT_EQ(detector.DetectUpsStatusChanges(3, kNow), s.changed) << "step " << i;
    EXPECT_EQ(sink.Take(), s.expected) << "step " << i;
    EXPECT_EQ(hx5m::GetSegmentPowerNormal(3), s.powerNormal) << "step " << i;
    EXPECT_EQ(hx5m::GetSegmentPowerNormal(0), 1) << "step " << i;
    ++i;
  }
  EXPECT_EQ(detector.GetCommFailFlag(), 0) << "a member's UPS leaves the local flags";
}

TEST_F(UpsChangeDetection, MemberIndexOutsideTheTablesChangesNothing) {
  // One index below and one above the member tables; both must be turned down before a record is
  // touched.
  for (int index : {-1, 4}) {
    EXPECT_EQ(detector.DetectUpsAlarmChanges(index, kNow), 0);
    EXPECT_FALSE(detector.DetectUpsStatusChanges(index, kNow));
  }
  EXPECT_TRUE(sink.posted.empty());
  EXPECT_NE(root.DiagLogText().find("UPS index 4"), std::string::npos);
}

// A peer's record with an oversized bitmap and every alarm active stays
// inside the record while every alarm is detected.
TEST_F(UpsChangeDetection, OversizedControllerRecordStaysInBounds) {
  UpsUnitRecord sent;
  sent.SetBitmapLength(40);
  // These 288 bytes are 32 of bitmap and 256 active bytes. The claimed length of 40 would mean 320
  // alarms, so detection has to stop at 256.
  for (std::size_t i = 4; i < 292; ++i) sent.Bytes()[i] = 0xFF;  // bitmap and active bytes
  sent.SetTimeStamp(kNow);
  ASSERT_TRUE(tables.StoreRemoteUpsRecord(sent.Bytes(), sent.Size(), 0, true));
  EXPECT_EQ(detector.DetectUpsAlarmChanges(0, kNow), 256);
  const UpsUnitRecord& current = *tables.MemberCurrent(0);
  // The last start time must be filled in while the port state and time stamp keep their values,
  // which shows that nothing was written beyond the start times.
  EXPECT_EQ(current.StartTime(255), kNow);
  EXPECT_EQ(current.PortFailed(), 0);
  EXPECT_EQ(current.TimeStamp(), kNow);
  EXPECT_EQ(sink.Take().size(), 255u) << "254 events and one notice for 57 and 59";
}

}  // namespace
