// The shared operations on the data blocks: shutdown history, access codes,
// the machine name of events and the domain monitor's registration.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "agent/state/shared_state.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/system_info.h"
#include "platform/time_source.h"
#include "support/scoped_time_zone.h"
#include "support/temp_root.h"

namespace {

namespace fields = hx5::fields;
using Config = CHx5mConfigData;
using AccessRecord = std::array<std::uint8_t, 50>;
using Posted = std::pair<std::uint32_t, std::uint64_t>;

// The blocks of a running service, with this test's thread as the control.
class SharedRecords : public testing::Test {
 protected:
  // The queue is opened before this thread is registered as the control, so whatever the shared
  // operations post to the control lands where Posts can read it. The three blocks are registered
  // as raw pointers; the fixture keeps ownership.
  SharedRecords() {
    ResetSystemInfoCache();
    me_ = hx5::CurrentThreadId();
    hx5::OpenMessageQueue(me_);
    hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, me_);
    config_ = std::make_unique<Config>();
    devices_ = std::make_unique<CLoadObject>();
    group_ = std::make_unique<CHx5mGroupData>();
    hx5m::SetConfigData(config_.get());
    hx5m::SetLoadObject(devices_.get());
    hx5m::SetGroupData(group_.get());
    hx5m::SetShutdownStarted(false);
    hx5m::SetDomainMonitorSync(0);
  }
  // Takes the raw pointers back while the blocks still exist: this body runs before the unique_ptr
  // members are destroyed. The flags and thread id are process-wide and would otherwise carry over
  // into the next test.
  ~SharedRecords() override {
    hx5m::SetConfigData(nullptr);
    hx5m::SetLoadObject(nullptr);
    hx5m::SetGroupData(nullptr);
    hx5m::SetShutdownStarted(false);
    hx5m::SetShutdownControlMode(1);
    hx5m::SetDomainMonitorSync(0);
    hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, 0);
    hx5::CloseMessageQueue(me_);
    ResetSystemInfoCache();
  }

  // Every message the control has been posted so far.
  std::vector<Posted> Posts() {
    // Reading removes the messages, so each call returns only what was posted since the last one.
    // Tests rely on this to check one operation at a time.
    std::vector<Posted> posts;
    hx5::ThreadMessage m;
    while (hx5::PeekMessage(m)) posts.emplace_back(m.message, m.wParam);
    return posts;
  }

  // Fills one timing row in the order in which the history line prints its four numbers. A row
  // with a command shows up there as a star after the third number, as in "60*".
  void SetTiming(int slot, std::uint16_t wink, std::uint16_t shutdown, std::uint16_t appTerm,
                 std::uint16_t delay, const char* command) {
    std::uint8_t* timing = devices_->GetDeviceTiming(slot);
    fields::WriteU16(timing, 2, wink);
    fields::WriteU16(timing, 4, shutdown);
    fields::WriteU16(timing, 6, appTerm);
    fields::WriteU16(timing, 8, delay);
    timing[10] = command[0] != 0 ? 1 : 0;
    fields::WriteText(timing, 12, 128, command);
  }

  std::string History(const char* month) const {
    return hx5test::ReadFileText(temp_.home() + "SHUTDOWN/" + month + "_sh.log");
  }

  hx5test::TempRoot temp_;
  hx5::ThreadId me_ = 0;
  std::unique_ptr<Config> config_;
  std::unique_ptr<CLoadObject> devices_;
  std::unique_ptr<CHx5mGroupData> group_;
};

TEST_F(SharedRecords, ShutdownHistoryTakesTheEntryAndTimingOfItsIndex) {
  hx5test::ScopedTimeZone zone("Europe/Berlin");
  // The last second of the year, in local time: a stamp converted with the wrong zone or rounded
  // up would change the date in the line.
  hx5::FakeTimeSource clock(0, hx5test::LocalTime(2026, 12, 31, 23, 59, 59));
  hx5::SetTimeSource(&clock);
  config_->SetManagerAddress(0, "192.168.0.1");
  config_->SetManagerAddress(1, std::string(32, 'C'));  // fills its field, no NUL
  config_->SetManagerAddress(2, "next");
  SetTiming(0, 30, 120, 60, 0, "stop.sh");
  SetTiming(1, 5, 1000, 10, 20, "");

  struct Case {
    int mode, kind, index;
    const char* line;
  };
  // Mode picks the first word and kind the reason, with "?" and "Unknown" for values outside the
  // known ones. The index picks both the address and the timing row. In the second case the
  // address must stop after exactly 32 letters although no NUL ends it.
  const Case cases[] = {
      {1, 1, 0, "2026/12/31 23:59:59 Shutdown 192.168.0.1 Schedule Shutdown 30, 120, 60*, 0\n"},
      {0, 2, 1,
       "2026/12/31 23:59:59 Feeding CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC Reboot(Shutdown/Reboot) "
       "5, 1000, 10, 20\n"},
      // No manager entry 7: the line still tells what happened.
      {2, 7, 7, "2026/12/31 23:59:59 ?  Unknown 0, 0, 0, 0\n"},
  };
  std::string expected;
  for (const Case& c : cases) {
    // Lowered before each call, so that the check after it proves this very call raised the flag.
    hx5m::SetShutdownStarted(false);
    hx5m::SetShutdownControlMode(c.mode);
    EXPECT_TRUE(hx5m::WriteShutdownHistory(c.kind, c.index));
    EXPECT_TRUE(hx5m::IsShutdownStarted());
    expected += c.line;
  }
  // One comparison for the three calls: lines are appended in call order and earlier ones stay
  // untouched.
  EXPECT_EQ(History("202612"), expected);

  // Without a device table the timing reads as zeros.
  hx5m::SetLoadObject(nullptr);
  hx5m::SetShutdownControlMode(1);
  EXPECT_TRUE(hx5m::WriteShutdownHistory(0, 0));
  EXPECT_EQ(History("202612"),
            expected + "2026/12/31 23:59:59 Shutdown 192.168.0.1 Power Failure 0, 0, 0, 0\n");
  // The clock is a local of this test, while the fixture's destructor runs later; the global
  // pointer must not outlive it.
  hx5::SetTimeSource(nullptr);
}

// Neighbouring bytes differ, so a shifted or shortened copy is noticed. Seed 0x10 gives 0x10 to
// 0x41 and seed 0x80 gives 0x80 to 0xB1, so the two records share no value.
AccessRecord Pattern(std::uint8_t seed) {
  AccessRecord record;
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(seed + i);
  return record;
}

TEST_F(SharedRecords, AnAccessCodeGoesToItsEntryAndTheGroupCopyWithNotices) {
  // The four entries start out equal, which makes a write to the wrong one visible.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(config_->SetAccessCodeRecord(i, Pattern(0x10).data()));
  const AccessRecord code = Pattern(0x80);

  ASSERT_TRUE(hx5m::SetAccessCodeRecord(code.data(), 2));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(config_->GetAccessCodeRecord(i), i == 2 ? code : Pattern(0x10)) << "entry " << i;
  }
  EXPECT_EQ(std::memcmp(group_->Data() + CHx5mGroupData::kAccessCodeField, code.data(), 50), 0);
  // The same two messages that NotifyConfigChanged and NotifySegmentChanged(1) post, in this
  // order. Reading them here also empties the queue for the refused call below.
  EXPECT_EQ(Posts(), (std::vector<Posted>{{2325, 0}, {2327, 1}}));

  const auto before = config_->Snapshot();
  // Index 4 lies just past the last entry. The refusal must come before anything is written or
  // posted, hence the comparison of the whole record.
  EXPECT_FALSE(hx5m::SetAccessCodeRecord(Pattern(0x33).data(), 4));
  EXPECT_EQ(config_->Snapshot(), before);
  EXPECT_EQ(Posts(), std::vector<Posted>{});

  // A member has no group record in use; the configuration still changes.
  hx5m::SetGroupData(nullptr);
  EXPECT_TRUE(hx5m::SetAccessCodeRecord(Pattern(0x44).data(), 0));
  EXPECT_EQ(config_->GetAccessCodeRecord(0), Pattern(0x44));
}

TEST_F(SharedRecords, MachineNameOfEventsComesFromTheDeviceTable) {
  // The name sits in device 0 but is asked for with 5, so the argument is not a device slot. 222
  // gets an empty name even though the table has one.
  fields::WriteText(devices_->GetDevice(0), CLoadObject::kNameField, CLoadObject::kNameSize,
                    "CTRL-PC");
  EXPECT_EQ(hx5m::GetMachineNameForEvent(5), "CTRL-PC");
  EXPECT_EQ(hx5m::GetMachineNameForEvent(222), "");
  hx5m::SetLoadObject(nullptr);
  EXPECT_EQ(hx5m::GetMachineNameForEvent(5), "");
}

TEST_F(SharedRecords, DomainMonitorRegistrationSetsAndClearsTheManagerBlock) {
  config_->SetU8(Config::kManagementStateField, 4);  // no move out of 4 unless forced
  // Set to a value other than zero to tell the two operations apart: registering keeps it,
  // clearing wipes it.
  config_->SetU16(Config::kHealthCheckValueField, 0x1234);
  config_->SetManagerAddress(1, "controller-2");
  config_->SetManagerPort(1, 3071);

  hx5m::SetManagerRegistration("198.51.100.9", 3069, 2);
  // Raw offsets are used next to the accessors to pin the layout of the record: 942 takes the
  // port, 940 the third argument, and 952 turns to 1.
  EXPECT_EQ(config_->GetU16(778), 49);
  EXPECT_EQ(config_->GetManagerAddress(0), "198.51.100.9");
  EXPECT_EQ(config_->GetU16(942), 3069);
  EXPECT_EQ(config_->GetU16(940), 2);
  // The state has left 4, so registering uses the forced change.
  EXPECT_EQ(config_->GetManagementState(), 0);
  EXPECT_EQ(config_->GetU8(952), 1);
  EXPECT_EQ(config_->GetU16(994), 0x1234) << "only the release clears it";
  EXPECT_EQ(hx5m::GetDomainMonitorSync(), 1);
  EXPECT_EQ(Posts(), (std::vector<Posted>{{2325, 0}}));

  // Registering left this at 1. Without the reset, the later check could not show that clearing
  // sets it too.
  hx5m::SetDomainMonitorSync(0);
  hx5m::ClearManagerRegistration();
  const auto record = config_->Snapshot();
  EXPECT_EQ(fields::ReadU16(record.data(), 778), 0);
  // The whole 32-byte address field is compared, not just its first byte, so remains of the old
  // address behind an early NUL would fail.
  EXPECT_EQ(std::vector<std::uint8_t>(record.begin() + 780, record.begin() + 812),
            std::vector<std::uint8_t>(32, 0));
  EXPECT_EQ(fields::ReadU16(record.data(), 942), 0);
  EXPECT_EQ(fields::ReadU16(record.data(), 940), 0);
  EXPECT_EQ(fields::ReadU16(record.data(), 994), 0);
  EXPECT_EQ(record[952], 0);
  EXPECT_EQ(config_->GetManagerAddress(1), "controller-2") << "other entries stay";
  EXPECT_EQ(config_->GetManagerPort(1), 3071);
  EXPECT_EQ(hx5m::GetDomainMonitorSync(), 1);
  // Clearing posts the configuration notice first and then 2147, a message that registering does
  // not send.
  EXPECT_EQ(Posts(), (std::vector<Posted>{{2325, 0}, {2147, 0}}));
}

}  // namespace
