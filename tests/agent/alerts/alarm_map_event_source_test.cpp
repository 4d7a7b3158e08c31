/*
 * Checks how alarm numbers become event codes and applicable-event flags, using a three-event
 * definition and a two-row alarm map in a temporary home folder. The fixture loads a manager and
 * then the tables from it; the source under test asks a callback for the manager at use. The later
 * tests put that manager in the process-wide live slot and renew it, once while a second thread
 * reads through the source.
 */
#include "agent/alerts/alarm_map_event_source.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "agent/alerts/alert_manager_renewal.h"
#include "agent/alerts/event_action.h"
#include "common/alerts/alarm_tables.h"
#include "common/alerts/alert_manager.h"
#include "common/alerts/live_alert_manager.h"
#include "common/file_names.h"
#include "common/system_info.h"
#include "support/alert_files_fixture.h"
#include "support/temp_root.h"

namespace {

using hx5test::MainLine;

class AlarmMapEventSourceTest : public testing::Test {
 protected:
  AlarmMapEventSourceTest() {
    ResetSystemInfoCache();
    const std::string main = MainLine(357, "UPSAlarm", "Major", "Outbreak", "Red", "fan") +
                             MainLine(657, "UPSAlarm", "State", "Restoration", "Green", "fan ok") +
                             MainLine(14, "UPSAlarm", "Major", "Outbreak", "Red", "low battery");
    hx5test::WriteAlertFiles(root_, {main, "", "", "", ""});
    // The type 3 file gets the same events as type 1, so a renewal in either direction finds codes
    // 14 and 357 defined.
    root_.WriteHomeFile(hx5::files::kAlertMainCustomType3, main);
    // After the two heading lines a row is alarm, occurrence event, recovery event: alarm 57 gives
    // 357 and 657. Alarm 58 has no row and answers -1.
    root_.WriteHomeFile(hx5::files::kAlarmMap, "Ver,1.0\nA,O,R\n57,357,657\n59,14,15\n");
    live_ = std::make_shared<CHx5mAlertManager>(1);
    EXPECT_EQ(live_->Load(hx5::alerts::kCustomisation), 1);
    EXPECT_TRUE(tables_.LoadAlarmMap(*live_));
  }
  ~AlarmMapEventSourceTest() override {
    // The live slot outlives the test object, so it is emptied here before the next test starts.
    SetLiveAlertManager(nullptr);
    ResetSystemInfoCache();
  }

  hx5test::TempRoot root_;
  CHx5mAlarmTables tables_;
  std::shared_ptr<CHx5mAlertManager> live_;
};

TEST_F(AlarmMapEventSourceTest, AnswersFromTheAlarmMap) {
  hx5m::AlarmMapEventSource source(tables_, [&] { return live_; });
  EXPECT_EQ(source.GetAlarmOccurEvent(57), 357);
  EXPECT_EQ(source.GetAlarmRecoverEvent(57), 657);
  EXPECT_EQ(source.GetAlarmOccurEvent(58), -1);
  EXPECT_EQ(source.GetAlarmRecoverEvent(58), -1);

  // Alarm n is bit n % 8 of byte n / 8: 59 = 7 * 8 + 3, so bit 3 of byte 7. Its occurrence event
  // is 14.
  const std::array<std::uint8_t, 8> only59{0, 0, 0, 0, 0, 0, 0, 1 << 3};
  source.SetApplicableEventsFromAlarms(only59);
  EXPECT_TRUE(tables_.IsApplicable(14));
  EXPECT_FALSE(tables_.IsApplicable(357));

  // Without a live manager the flags stay as they are.
  hx5m::AlarmMapEventSource orphan(tables_, [] { return std::shared_ptr<CHx5mAlertManager>(); });
  orphan.SetApplicableEventsFromAlarms(std::array<std::uint8_t, 8>{});
  EXPECT_TRUE(tables_.IsApplicable(14));
}

TEST_F(AlarmMapEventSourceTest, TheLinkReadsWhileTheControlRenewsTheManager) {
  SetLiveAlertManager(live_);
  CHx5mEventAction action(live_);
  hx5m::AlarmMapEventSource source(tables_, GetLiveAlertManager);
  live_.reset();  // the live slot and the event action hold it now

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread link([&] {
    const std::array<std::uint8_t, 8> alarms{0, 0, 0, 0, 0, 0, 0, (1 << 1) | (1 << 3)};
    while (!stop.load()) {
      source.SetApplicableEventsFromAlarms(alarms);
      if (source.GetAlarmOccurEvent(57) != 357) ADD_FAILURE() << "map changed";
      reads.fetch_add(1);
    }
  });
  // Live starts as type 1 and the rounds go 3, 1, 3, ..., so each one really changes the type. The
  // checks are EXPECT, not ASSERT: an early return would destroy a thread not yet joined and end
  // the program.
  for (int i = 0; i < 40; ++i) {
    const int type = i % 2 == 0 ? 3 : 1;
    EXPECT_TRUE(RenewLiveAlertManager(type, action));
    EXPECT_EQ(GetLiveAlertManager()->GetAlertType(), type);
    EXPECT_EQ(action.LiveManager(), GetLiveAlertManager());
  }
  while (reads.load() < 100) std::this_thread::yield();
  // At least 100 reads are done by now, even if the thread was first scheduled after the last
  // renewal.
  stop.store(true);
  link.join();
  EXPECT_TRUE(tables_.IsApplicable(357));
  EXPECT_TRUE(tables_.IsApplicable(14));

  // The type already in use changes nothing.
  const auto current = GetLiveAlertManager();
  EXPECT_TRUE(RenewLiveAlertManager(current->GetAlertType(), action));
  EXPECT_EQ(GetLiveAlertManager(), current);
}

TEST_F(AlarmMapEventSourceTest, RenewalThatCannotLoadReportsFailure) {
  SetLiveAlertManager(live_);
  CHx5mEventAction action(live_);
  std::filesystem::remove(root_.home() + hx5::files::kAlertMainCustomType3);
  EXPECT_FALSE(RenewLiveAlertManager(3, action));
  // The failed load still leaves a type 3 manager in the slot and in the action, so both agree
  // although the answer was false.
  EXPECT_EQ(GetLiveAlertManager()->GetAlertType(), 3);
  EXPECT_EQ(action.LiveManager(), GetLiveAlertManager());
}

}  // namespace
