// The control's handling of UPS events and power failures, on a stand-alone
// control in the test's process: what reaches the power log, the summary
// words, and the power-failure shutdown sequence of each UPS index.
#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/control/standalone_control_fixture.h"
#include "agent/control/stand_alone.h"
#include "agent/control/status_summary.h"
#include "agent/sequences/seq_shutdown.h"
#include "agent/state/control_flags.h"
#include "agent/state/event_record.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/segment_state.h"
#include "agent/state/service_state.h"
#include "agent/state/shutdown_sequence_table.h"
#include "agent/state/thread_ids.h"
#include "common/file_names.h"
#include "common/records/config_data.h"
#include "common/records/record_fields.h"
#include "common/system_info.h"
#include "platform/time_source.h"
#include "support/alert_files_fixture.h"
#include "support/device_table_image.h"
#include "support/eventually.h"
#include "support/temp_root.h"

namespace {

using namespace std::chrono_literals;
using hx5test::Eventually;
using Config = CHx5mConfigData;

// A power log record cut down to the two fields the tests compare. The defaulted comparison lets
// whole vectors of entries be checked with one EXPECT_EQ, order included.
struct LogEntry {
  std::uint16_t code;
  std::uint8_t wink;
  bool operator==(const LogEntry&) const = default;
};

class UpsEventsTest : public StandaloneControlFixture {
 protected:
  // The files must be in place before Start(), so they are written here. The map row ties alarm 57
  // to event 357 when it occurs and 657 when it recovers, the two codes the tests look for. The
  // wink of 300 is long, so that a sequence is still in its wink when a test posts the recovery.
  UpsEventsTest() {
    std::string main = hx5test::MainLine(357, "UPSAlarm", "Major", "Outbreak", "Red", "failed") +
                       hx5test::MainLine(657, "UPSAlarm", "State", "Restoration", "Green", "back");
    hx5test::WriteAlertFiles(temp_, {main, "", "", "", ""});
    temp_.WriteHomeFile(hx5::files::kAlarmMap, "Ver,1.0\r\nAlarm,Occur,Recover\r\n57,357,657\r\n");
    devicetable::Image image;
    for (std::uint16_t i = 0; i < 4; ++i) image.SetTiming(i, {.index = i, .wink = 300, .shutdown = 5});
    temp_.WriteHomeFile("HX5OBJ.DAT",
                        std::string_view(reinterpret_cast<const char*>(image.bytes().data()), image.bytes().size()));
    WriteStandaloneConfig();
  }

  // The shutdown command is replaced by one that does nothing, so a sequence can never run a real
  // command on the test machine.
  void Start() {
    CHx5mControlServices services;
    services.shutdown.runCommand = [](const std::string&) {};
    StartControl(services);
  }

  // An extra of 1 marks the event as raised during a wink and comes back as LogEntry::wink. A
  // failed assertion here leaves only this helper; the calling test goes on.
  void PostEvent(std::uint16_t code, std::uint32_t extra, std::int64_t ups = 0) {
    ASSERT_TRUE(hx5m::PostToControl(CHx5mEventRecord::kMessage, 0, ups,
                                    std::make_unique<CHx5mEventRecord>(code, 0, 0, extra)));
  }

  // Reads the log of the current local month, whose name is the four-digit year and two-digit
  // month. Records of 48 bytes follow a 4-byte file header, so the second one starts at 52 with
  // its code at 56 and its wink at 62. The control may be writing meanwhile: an incomplete record
  // at the end is left out until a later read.
  std::vector<LogEntry> PowerLog() const {
    const std::time_t now = hx5::CurrentTime();
    std::tm local{};
    localtime_r(&now, &local);
    char month[32];
    std::snprintf(month, sizeof month, "%04d%02d", local.tm_year + 1900, local.tm_mon + 1);
    const std::string bytes = hx5test::ReadFileText(temp_.home() + "PWRLOG/" + month + ".log");
    std::vector<LogEntry> entries;
    // The bytes are widened as unsigned, since 657 is 0x0291 and its low byte 0x91 would become
    // negative where char is signed and spoil the upper half of the code.
    for (std::size_t at = 4; at + 48 <= bytes.size(); at += 48) {
      const auto code = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at + 4]) |
                                                   (static_cast<unsigned char>(bytes[at + 5]) << 8));
      entries.push_back({code, static_cast<std::uint8_t>(bytes[at + 10])});
    }
    return entries;
  }
  // The log without the control's own events (6: the service started).
  std::vector<LogEntry> UpsEntries() const {
    auto entries = PowerLog();
    std::erase_if(entries, [](const LogEntry& e) { return e.code == 6; });
    return entries;
  }

  std::string Codes() const {
    std::string text;
    for (const auto& e : PowerLog()) text += std::to_string(e.code) + (e.wink ? "w " : " ");
    return text;
  }

  // The index counts 32-bit words, so word 5 is read at byte 20. The lock covers one read only, so
  // two calls can see the status before and after an update; the tests therefore poll.
  static std::int32_t StatusWord(std::size_t word) {
    hx5m::ServiceStatusLock lock;
    return static_cast<std::int32_t>(hx5::fields::ReadU32(hx5m::GetServiceStatus().GetDataPointer(), 4 * word));
  }

  // The lock covers the lookup, not the use of the result. The pointer is good only while that
  // sequence runs, so a test must not touch it after posting the recovery.
  static CHx5mSeqShutDown* Sequence(int ups) {
    hx5m::LockSegmentStateD();
    CHx5mSeqShutDown* found = hx5m::FindShutdownSequence(ups);
    hx5m::UnlockSegmentStateD();
    return found;
  }

};

TEST_F(UpsEventsTest, ThePowerLogTakesWhatTheFilterPasses) {
  Start();
  PostEvent(357, 1);  // during a wink: logged only
  PostEvent(357, 0);
  PostEvent(357, 0);  // a repeat: refused
  PostEvent(657, 0);
  PostEvent(10, 0);   // on-battery and back of contact signals: not logged on this configuration
  PostEvent(11, 0);
  PostEvent(657, 0);  // a repeat: refused
  PostEvent(3, 0);
  // The wink entry does not count as a first occurrence: 357 without a wink still passes after it,
  // and only the next 357 is a repeat.
  const std::vector<LogEntry> expected = {{357, 1}, {357, 0}, {657, 0}, {3, 0}};
  // Event 3 is posted last, so once four entries are there the refused events before it have been
  // handled too, and a wrongly logged one would show in the comparison.
  ASSERT_TRUE(Eventually([&] { return UpsEntries().size() >= expected.size(); })) << temp_.DiagLogText();
  EXPECT_EQ(UpsEntries(), expected);
}

TEST_F(UpsEventsTest, AMajorAlarmSetsTheSummaryAndItsRecoveryClearsIt) {
  Start();
  // The link without a UPS reports battery power (10) at start, and the
  // levels are the process's: back to mains (11) and to a good link (2) first.
  ASSERT_TRUE(Eventually([&] { return temp_.DiagLogText().find("UPS event 10 ") != std::string::npos; }));
  PostEvent(11, 0);
  PostEvent(2, 0);
  PostEvent(357, 0);
  // The recovery may be posted only after both words were seen at 2. Otherwise the later wait for
  // 0 could be met by the state before the alarm.
  EXPECT_TRUE(Eventually([] { return StatusWord(5) == 2 && StatusWord(16) == 2; }))
      << StatusWord(5) << " " << Codes() << temp_.DiagLogText();
  PostEvent(657, 0);
  EXPECT_TRUE(Eventually([] { return StatusWord(5) == 0 && StatusWord(16) == 0; }))
      << StatusWord(5) << " " << StatusWord(16) << " " << Codes();
}

TEST_F(UpsEventsTest, EachUpsIndexGetsItsOwnPowerFailureSequence) {
  Start();
  for (int ups = 0; ups < 4; ++ups) {
    SCOPED_TRACE(ups);
    // The upper 16 bits carry the UPS index and the low word is 1 for a start and 0 for an end.
    // UPS 3 starts with 196609 and ends with 196608.
    const std::int64_t began = ups * 65536 + 1;
    ASSERT_TRUE(hx5m::PostToControl(2336, 1, began));
    ASSERT_TRUE(Eventually([&] { return Sequence(ups) != nullptr; }));
    CHx5mSeqShutDown* first = Sequence(ups);
    ASSERT_TRUE(Eventually([&] { return first->GetPhase() == CHx5mSeqShutDown::kWinkWait; }));
    EXPECT_EQ(first->GetUpsIndex(), ups);
    // Another start finds the running one; the recovery ends it (and its
    // object goes with its thread).
    ASSERT_TRUE(hx5m::PostToControl(2336, 1, began));
    ASSERT_TRUE(hx5m::PostToControl(2336, 1, ups * 65536));
    // Waiting for the end before the next index starts keeps the pairs of log entries in a fixed
    // order.
    ASSERT_TRUE(Eventually([&] { return Sequence(ups) == nullptr; })) << "ends on the recovery in its wink";
  }
  // Each index logs just one pair, both marked as in a wink, so the second start must leave no
  // entry of its own.
  const std::vector<LogEntry> wink = {{357, 1}, {657, 1}};
  std::vector<LogEntry> expected;
  for (int ups = 0; ups < 4; ++ups) expected.insert(expected.end(), wink.begin(), wink.end());
  ASSERT_TRUE(Eventually([&] { return UpsEntries().size() >= expected.size(); })) << Codes() << temp_.DiagLogText();
  EXPECT_EQ(UpsEntries(), expected);
}

TEST_F(UpsEventsTest, AnEndWithoutASequenceIsReportedDirectly) {
  Start();
  for (std::int64_t ups : {0, 3}) ASSERT_TRUE(hx5m::PostToControl(2336, 1, ups * 65536));
  ASSERT_TRUE(Eventually([&] { return UpsEntries().size() >= 2; }));
  // No wink was running, so the flag is 0, unlike a recovery that ends a sequence. The same code
  // is logged twice because the two ends are for different UPS indexes.
  EXPECT_EQ(UpsEntries(), (std::vector<LogEntry>{{657, 0}, {657, 0}}));
  EXPECT_EQ(Sequence(0), nullptr);
}

TEST(StatusSummary, LevelsGiveTheSummaryWords) {
  struct Case {
    hx5m::control::SummaryInputs in;
    std::uint16_t w1540, w1706;
    std::int32_t word5, word17;
  };
  // Inputs a row does not name keep their defaults. Neighbouring rows isolate single inputs:
  // deviceLost alone moves the first word from 1 to 11, and event16 on top of event14 moves only
  // word17, from 1 to 2.
  const Case cases[] = {
      {{.powerLevel = 3, .commLevel = 0, .highestLevel = 3}, 10, 31, 3, 5},
      {{.powerLevel = 2, .commLevel = 0, .highestLevel = 255}, 11, 31, 3, 5},
      {{.powerLevel = 0, .commLevel = 3, .highestLevel = 1}, 10, 10, 2, 0},
      {{.powerLevel = 0, .commLevel = 0, .highestLevel = 2}, 11, 11, 1, 3},
      {{.powerLevel = 0, .commLevel = 0, .highestLevel = 1}, 1, 1, 0, 0},
      {{.powerLevel = 0, .commLevel = 0, .highestLevel = 1, .deviceLost = true}, 11, 1, 0, 0},
      {{.powerLevel = 0, .commLevel = 0, .highestLevel = 255}, 0, 0, 0, 0},
      {{.powerLevel = 0, .commLevel = 0, .highestLevel = 3, .event14 = true}, 10, 10, 2, 1},
      {{.powerLevel = 0, .commLevel = 0, .highestLevel = 3, .event14 = true, .event16 = true}, 10, 10, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in.powerLevel << "/" << c.in.commLevel << "/" << c.in.highestLevel);
    const auto words = hx5m::control::SummarizeStatus(c.in);
    EXPECT_EQ(words.group1540, c.w1540);
    EXPECT_EQ(words.group1706, c.w1706);
    EXPECT_EQ(words.word5, c.word5);
    EXPECT_EQ(words.word17, c.word17);
    // The normal value depends on the power level alone: it is present even in the row with a
    // communication level of 3.
    EXPECT_EQ(words.normal.has_value(), c.in.powerLevel == 0);
  }
}

}  // namespace
