/*
 * Checks the entries that shutdown and schedule runs leave in SETLOG: which members are listed,
 * how each line reads, when the entry is written and to which monthly file. A test fills the
 * device table, builds a CHx5mSetLog from it for a run kind and segment, then feeds in member
 * states and the stop/start result. The entry is written as soon as nothing is pending, or on
 * destruction with what is known by then. The fixture fixes the clock, time zone and home folder,
 * so whole lines can be compared.
 */
#include "agent/state/set_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent/state/stop_start_result.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "platform/time_source.h"
#include "support/scoped_time_zone.h"
#include "support/temp_root.h"

namespace {

namespace fields = hx5::fields;

// Node kinds, stored at offset 8 of a device record. Of these three, only kMember devices are
// collected for an entry.
constexpr std::uint16_t kController = 12;
constexpr std::uint16_t kMember = 13;
constexpr std::uint16_t kVarEzoz = 15;

StopStartResult Result(int segment, int stop, int stopResult, int start = 0, int startResult = 0) {
  StopStartResult r;
  r.segment = static_cast<std::uint16_t>(segment);
  r.stopSeconds = static_cast<std::uint16_t>(stop);
  r.stopResult = static_cast<std::uint16_t>(stopResult);
  r.startSeconds = static_cast<std::uint16_t>(start);
  r.startResult = static_cast<std::uint16_t>(startResult);
  return r;
}

// The program folder is read once per process; each test has its own.
struct FreshSystemInfo {
  FreshSystemInfo() { ResetSystemInfoCache(); }
  ~FreshSystemInfo() { ResetSystemInfoCache(); }
};

// A run started on 10 May 2027 at 08:15:30 Berlin time, with the device
// table and segment schedule built by each test.
class SetLog : public ::testing::Test {
 protected:
  SetLog() {
    hx5::SetTimeSource(&clock);
    // Marks segments 0 to 3 as in use; a member on a higher segment is not collected.
    for (int s = 0; s < 4; ++s) fields::WriteU16(segments.GetSegment(s), 2, 1);
  }
  // Detaches the clock before it is destroyed along with the other fixture members.
  ~SetLog() override { hx5::SetTimeSource(nullptr); }

  // Fills one slot of the table at fixed byte offsets. With the default state 0 a member is waited
  // for; states 20, 21 and 31 mark it as out of contact.
  void Device(int slot, std::uint16_t nodeKind, std::uint16_t segment, const std::string& name,
              std::uint16_t state = 0, std::uint16_t inUse = 1) {
    std::uint8_t* device = devices.GetDevice(slot);
    fields::WriteU16(device, 0, static_cast<std::uint16_t>(slot));
    fields::WriteU16(device, 2, inUse);
    fields::WriteU16(device, 6, state);
    fields::WriteU16(device, 8, nodeKind);
    fields::WriteU16(device, 10, segment);
    fields::WriteText(device, 176, 32, name);
  }
  std::string LogText(const std::string& name) const {
    return hx5test::ReadFileText(temp.home() + "SETLOG/" + name);
  }

  hx5test::TempRoot temp;
  // Declared after temp, so the cache is cleared once the new home exists and again before that
  // home goes away.
  FreshSystemInfo freshSystemInfo;
  hx5test::ScopedTimeZone zone{"Europe/Berlin"};
  // Must follow zone, because the local time given here is meant in Berlin time.
  hx5::FakeTimeSource clock{0, hx5test::LocalTime(2027, 5, 10, 8, 15, 30)};
  CLoadObject devices;
  CSegmentData segments;
};

TEST_F(SetLog, PowerFailureOfSegmentThree) {
  Device(1, kMember, 3, "192.168.0.11");  // power-failure runs list no members
  CHx5mSetLog entry(kRunPowerFailure, devices, segments, 3);
  EXPECT_EQ(entry.MemberCount(), 0);
  EXPECT_EQ(entry.LogPath(), temp.home() + "SETLOG/202705PWF.log");

  // With no members to wait for, the result alone completes the entry. A power-failure line shows
  // only the stop half.
  entry.SetStopStartResult(Result(3, 300, 0));

  EXPECT_TRUE(entry.IsWritten());
  EXPECT_EQ(LogText("202705PWF.log"),
            "2027/05/10 08:15:30 POWERFAILSHUTDOWN(負荷ｾｸﾞﾒﾝﾄ3) (STOP  300Sec:OK)\n");
}

TEST_F(SetLog, SilentMemberOfAShortShutdownIsRetryFailed) {
  Device(0, kController, 0, "192.168.0.1");
  Device(1, kMember, 0, "192.168.0.11");
  Device(2, kMember, 1, "192.168.0.12");
  {
    // Segment 0 stands for the whole UPS, so members of segments 0 and 1 are both collected.
    // Leaving this scope destroys the entry, which writes it with the pending member 2 as retry
    // failed.
    CHx5mSetLog entry(kRunShortShutdown, devices, segments, 0);
    EXPECT_EQ(entry.MemberCount(), 2);
    entry.SetStopStartResult(Result(0, 120, 0, 180, 0));
    entry.SetMemberState(1, CHx5mSetLog::kMemberNotified);
    EXPECT_FALSE(entry.IsWritten()) << "member 2 is still pending";
  }
  EXPECT_EQ(LogText("202705SDR.log"),
            "2027/05/10 08:15:30 SHORTSHUTDOWN (STOP  120Sec:OK START  180Sec:OK)\n"
            "  192.168.0.11       通知成功\n"
            "  192.168.0.12       リトライ失敗\n");
}

TEST_F(SetLog, AMembersAnswerCountsAsNotifiedOnlyWithResultZero) {
  Device(0, kController, 0, "192.168.0.1");
  Device(1, kMember, 0, "192.168.0.11");
  Device(2, kMember, 0, "192.168.0.12");
  Device(3, kMember, 0, "192.168.0.13");
  CHx5mSetLog entry(kRunPermanentShutdown, devices, segments, 0);
  // Failed answers settle a member just as success does, with the code shown in brackets, so the
  // result that follows completes the entry.
  entry.SetMemberState(1, CHx5mSetLog::AnswerState(0));
  entry.SetMemberState(2, CHx5mSetLog::AnswerState(8));
  entry.SetMemberState(3, CHx5mSetLog::AnswerState(3));
  entry.SetStopStartResult(Result(0, 60, 0, 0, 0));
  ASSERT_TRUE(entry.IsWritten());
  EXPECT_EQ(LogText("202705SDR.log"),
            "2027/05/10 08:15:30 PERMSHUTDOWN (STOP   60Sec:OK START    0Sec:OK)\n"
            "  192.168.0.11       通知成功\n"
            "  192.168.0.12       通知失敗(8)\n"
            "  192.168.0.13       通知失敗(3)\n");
}

TEST_F(SetLog, EntryIsWrittenOnceWhenTheLastPieceArrives) {
  Device(1, kMember, 2, "m1");
  CHx5mSetLog entry(kRunSchedule, devices, segments, 2);
  entry.SetMemberState(1, CHx5mSetLog::kMemberNotified);
  EXPECT_FALSE(entry.IsWritten()) << "the UPS result is missing";
  // Any pending piece holds the entry back, here the result. Its code 7 is not zero, so both
  // halves read NG.
  entry.SetStopStartResult(Result(2, 60, 7, 600, 7));
  EXPECT_TRUE(entry.IsWritten());
  entry.SetMemberState(1, CHx5mSetLog::kMemberRetryFailed);  // no longer pending: ignored

  const std::string expected =
      "2027/05/10 08:15:30 SCHEDULE(負荷ｾｸﾞﾒﾝﾄ2) (STOP   60Sec:NG START  600Sec:NG)\n"
      "  m1                 通知成功\n";
  EXPECT_EQ(LogText("202705SCH.log"), expected);
}

TEST_F(SetLog, ScheduleOfTheWholeUpsWithoutMembers) {
  // A controller is not a member, and the entry is destroyed without a result, so both placeholder
  // texts appear.
  Device(0, kController, 0, "192.168.0.1");
  { CHx5mSetLog entry(kRunSchedule, devices, segments, 0); }
  EXPECT_EQ(LogText("202705SCH.log"),
            "2027/05/10 08:15:30 SCHEDULE(負荷ｾｸﾞﾒﾝﾄ全体) (NON RESULT)\n"
            "  接続ﾒﾝﾊﾞ無し\n");
}

TEST_F(SetLog, MembersOutOfContactAreListedAndNotWaitedFor) {
  Device(1, kMember, 0, "a", 20);
  Device(2, kMember, 0, "b", 21);
  Device(3, kMember, 0, "c", 31);
  CHx5mSetLog entry(kRunLongShutdown, devices, segments, 0);
  // States 20, 21 and 31 settle the three members from the start, each with its own text, so only
  // the result was still awaited.
  entry.SetStopStartResult(Result(0, 120, 0, 600, 0));
  EXPECT_TRUE(entry.IsWritten());
  EXPECT_EQ(LogText("202705SDR.log"),
            "2027/05/10 08:15:30 LONGSHUTDOWN (STOP  120Sec:OK START  600Sec:OK)\n"
            "  a                  停電停止中\n"
            "  b                  運用停止中\n"
            "  c                  通信異常中\n");
}

TEST_F(SetLog, WhichDevicesAreCollected) {
  // Segments 0-3 are in use.
  Device(0, kController, 0, "controller");
  Device(1, kMember, 0, "seg0");
  Device(2, kMember, 2, "seg2");
  Device(3, kMember, 3, "seg3");
  Device(4, kMember, 9, "beyond the segments in use");
  Device(5, kMember, 0xFFFF, "removed");
  Device(6, kVarEzoz, 2, "varezoz");
  Device(7, kMember, 2, "in use 2", 0, 2);
  Device(8, kMember, 2, "free", 0, 0);
  struct Case {
    int kind, segment, members;
  };
  // A schedule for segment 2 takes only slot 2: slot 6 has another node kind, and slots 7 and 8
  // have in-use values other than 1. Segment 0 takes slots 1, 2 and 3, which gives 3. Power
  // failure collects none.
  const Case cases[] = {
      {kRunSchedule, 2, 1},   {kRunSchedule, 0, 3},         {kRunSchedule, 1, 0},
      {kRunShortShutdown, 0, 3}, {kRunPermanentShutdown, 0, 3}, {kRunPowerFailure, 0, 0},
  };
  for (const auto& c : cases) {
    CHx5mSetLog entry(c.kind, devices, segments, c.segment);
    EXPECT_EQ(entry.MemberCount(), c.members) << c.kind << " segment " << c.segment;
  }
}

TEST_F(SetLog, FileNameFollowsTheKind) {
  struct Case {
    int kind;
    const char* file;
    const char* kindText;
  };
  // Kind 55 is not one of the named kinds and is expected to be logged as a schedule.
  const Case cases[] = {
      {kRunShortShutdown, "202705SDR.log", "SHORTSHUTDOWN"},
      {kRunLongShutdown, "202705SDR.log", "LONGSHUTDOWN"},
      {kRunPermanentShutdown, "202705SDR.log", "PERMSHUTDOWN"},
      {kRunPowerFailure, "202705PWF.log", "POWERFAILSHUTDOWN(負荷ｾｸﾞﾒﾝﾄ全体)"},
      {kRunSchedule, "202705SCH.log", "SCHEDULE(負荷ｾｸﾞﾒﾝﾄ全体)"},
      {55, "202705SCH.log", "SCHEDULE(負荷ｾｸﾞﾒﾝﾄ全体)"},
  };
  for (const auto& c : cases) {
    // Several kinds share a file, so only the text added after this length belongs to the current
    // case.
    const std::string before = LogText(c.file);
    { CHx5mSetLog entry(c.kind, devices, segments, 0); }
    const std::string added = LogText(c.file).substr(before.size());
    // The date and time with their space take 20 characters. The extra one covers the space after
    // the kind text, so a longer kind text would not match.
    EXPECT_EQ(added.substr(0, 20 + std::string(c.kindText).size() + 1),
              std::string("2027/05/10 08:15:30 ") + c.kindText + " ")
        << c.kind;
  }
}

TEST_F(SetLog, UnwritableLogKeepsTheEntryUnwrittenAndSaysWhy) {
  // A plain file under the folder's name keeps the log from being created there.
  temp.WriteHomeFile("SETLOG", "in the way");
  CHx5mSetLog entry(kRunPowerFailure, devices, segments, 1);
  entry.SetStopStartResult(Result(1, 30, 0));
  EXPECT_FALSE(entry.IsWritten());
  EXPECT_NE(temp.DiagLogText().find("202705PWF.log"), std::string::npos);
  EXPECT_EQ(hx5test::ReadFileText(temp.home() + "SETLOG"), "in the way");
}

TEST_F(SetLog, MemberSlotsOutsideTheTableAreRefused) {
  Device(1, kMember, 0, "m");
  CHx5mSetLog entry(kRunShortShutdown, devices, segments, 0);
  entry.SetMemberState(64, CHx5mSetLog::kMemberNotified);
  entry.SetMemberState(-1, CHx5mSetLog::kMemberNotified);
  entry.SetStopStartResult(Result(0, 1, 0, 2, 0));
  // Member 1 is still pending, so the refused slots 64 and -1 must not have settled it.
  EXPECT_FALSE(entry.IsWritten());
  EXPECT_NE(temp.DiagLogText().find("member slot 64"), std::string::npos);
}

TEST(StopStartResultRecord, LittleEndianTwelveBytes) {
  const StopStartResult record = Result(2, 120, 0, 0x1234, 7);
  // Five 16-bit fields, low byte first: segment at 0, stop seconds at 4, stop result at 6, start
  // seconds at 8 and start result at 10. Bytes 2 and 3 are a gap written as zero.
  const std::array<std::uint8_t, 12> bytes = {2, 0, 0, 0, 120, 0, 0, 0, 0x34, 0x12, 7, 0};
  EXPECT_EQ(record.ToBytes(), bytes);
  EXPECT_EQ(StopStartResult::FromBytes(bytes), record);

  // The nines fall into the gap and are ignored. Byte 4 gives stop seconds 44 with the absent high
  // byte read as zero, and the fields after it are zero too.
  const std::array<std::uint8_t, 5> shortBytes = {3, 0, 9, 9, 44};
  EXPECT_EQ(StopStartResult::FromBytes(shortBytes), Result(3, 44, 0));
}

}  // namespace
