// The control of a stand-alone PC in the test's process with its IPC
// window, seen by a fake status monitor over the loopback bridge, and
// with the system's suspend and resume played by a fake power-event
// source: what the monitor is sent unasked, and what a suspend and a
// resume tell the other threads.
#include <cstring>
#include <memory>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "agent/control/control_messages.h"
#include "agent/control/stand_alone.h"
#include "agent/state/control_flags.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "common/file_names.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/system_info.h"
#include "platform/loopback_udp.h"
#include "platform/power_events.h"
#include "support/alert_files_fixture.h"
#include "support/eventually.h"
#include "support/fake_status_monitor.h"
#include "support/temp_root.h"

namespace {

namespace msg = hx5m::control;
using hx5test::Eventually;
using hx5test::FakeStatusMonitor;
using Config = CHx5mConfigData;

class FakePowerEvents : public hx5::PowerEvents {
 public:
  explicit FakePowerEvents(Handler* out) : out_(out) {}
  bool Start(Handler handler) override {
    *out_ = std::move(handler);
    return true;
  }
  void Stop() override { *out_ = nullptr; }

 private:
  Handler* out_;
};

class ControlWindowTest : public testing::Test {
 protected:
  ControlWindowTest() {
    ResetSystemInfoCache();
    self_ = hx5::CurrentThreadId();
    hx5::OpenMessageQueue(self_);
    {
      hx5m::ServiceStatusLock lock;
      hx5::fields::WriteU32(hx5m::GetServiceStatus().GetDataPointer(), 0, 0);
    }
    hx5m::ResetExclusiveUse();
    hx5m::ClearSuspendFlag();
    hx5::LoopbackUdpSocket probe;
    EXPECT_EQ(probe.Open(0), 0);
    temp_.WriteRootFile("etc/services", "hx5umb " + std::to_string(probe.LocalPort()) + "/udp\n");
    probe.Close();
    hx5test::WriteAlertFiles(temp_, {hx5test::MainLine(400, "UPSAlarm", "Minor", "Outbreak", "Yellow", "alarm"),
                                     "", "", "", ""});
    temp_.WriteHomeFile(hx5::files::kAlarmMap, "Ver,1.0\r\nAlarm,Occur,Recover\r\n");
    Config::InstallerChoices choices;
    choices.role = Config::kStandAlone;
    choices.communicationType = 0;
    config_ = std::make_unique<Config>();
    config_->SetInstallerValues(choices);
    config_->SetU32(Config::kMeasureLogRateField, 15);
    config_->WriteFile();
    hx5m::SetConfigData(config_.get());
  }
  ~ControlWindowTest() override {
    monitor_.reset();
    if (control_) {
      control_->PostQuit(0);
      control_->WaitForEnd();
      control_.reset();
    }
    hx5m::SetConfigData(nullptr);
    hx5m::SetControlBusy(false);
    hx5m::ClearSuspendFlag();
    hx5m::SetKnownThreadId(hx5m::KnownThread::kLogMeasure, 0);
    hx5::CloseMessageQueue(self_);
    ResetSystemInfoCache();
  }

  void Start() {
    CHx5mControlServices services;
    services.staggerDelay = 30;
    services.powerEvents = [this] { return std::make_unique<FakePowerEvents>(&fire_); };
    // The test's thread plays the measurement log.
    services.measureLog = [this](CHx5aThread&) { return self_; };
    control_ = std::make_unique<CHx5mUpsStandalonControl>(0, services);
    control_->SetConfigRead(true);
    ASSERT_TRUE(control_->CreateThread());
    ASSERT_TRUE(Eventually([] { return hx5m::GetServicePhase() == hx5m::kPhaseRunning; }))
        << temp_.DiagLogText();
    monitor_ = std::make_unique<FakeStatusMonitor>();
    ASSERT_TRUE(monitor_->Register());
  }

  // The messages that reached this thread (as the measurement log) within
  // realMs.
  std::vector<hx5::ThreadMessage> Messages(int realMs) {
    std::vector<hx5::ThreadMessage> got;
    hx5::ThreadMessage message;
    for (int waited = 0; waited <= realMs; waited += 5) {
      while (hx5::PeekMessage(message, 0)) got.push_back(std::move(message));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return got;
  }
  static int Count(const std::vector<hx5::ThreadMessage>& messages, std::uint32_t id) {
    int n = 0;
    for (const auto& m : messages) n += m.message == id ? 1 : 0;
    return n;
  }
  // The event's handler runs on a thread of the source, as logind's does;
  // it returns once the window has taken the event.
  void Fire(hx5::PowerEvent event) {
    ASSERT_TRUE(fire_);
    std::thread source([this, event] { fire_(event); });
    source.join();
  }
  bool Logged(const std::string& text) const { return temp_.DiagLogText().find(text) != std::string::npos; }

  hx5test::TempRoot temp_;
  hx5::ThreadId self_ = 0;
  std::unique_ptr<Config> config_;
  hx5::PowerEvents::Handler fire_;
  std::unique_ptr<CHx5mRorIzaduvaControl> control_;
  std::unique_ptr<FakeStatusMonitor> monitor_;
};

TEST_F(ControlWindowTest, ASuspendEndsTheMonitoringOnceAndTheResumeTakesItUpAgain) {
  Start();
  Messages(100);  // what the start-up sent
  Fire(hx5::PowerEvent::kSuspend);
  const auto suspended = Messages(300);
  EXPECT_EQ(Count(suspended, msg::kLogMeasureStop), 1);
  EXPECT_EQ(Count(suspended, msg::kEndMonitoringForSuspend), 1) << "the threads are told";
  EXPECT_EQ(Count(suspended, msg::kSuspendNotice), 1);
  EXPECT_TRUE(hx5m::IsControlBusy());
  EXPECT_TRUE(hx5m::IsSuspendFlag());
  EXPECT_TRUE(Eventually([this] { return Logged("UPS event 215 "); }));

  // A second suspend before the resume does nothing.
  Fire(hx5::PowerEvent::kSuspend);
  EXPECT_EQ(Count(Messages(300), msg::kLogMeasureStop), 0);

  Fire(hx5::PowerEvent::kResume);
  ASSERT_TRUE(Eventually([] { return !hx5m::IsSuspendFlag(); }));
  const auto resumed = Messages(300);
  EXPECT_EQ(Count(resumed, msg::kLogMeasureResume), 1);
  EXPECT_FALSE(hx5m::IsControlBusy()) << "running again";
  EXPECT_TRUE(Eventually([this] { return Logged("UPS event 216 "); }));
  // The blocks were read again: the monitor's settings sheet restarts.
  EXPECT_TRUE(monitor_->WaitForUnasked(msg::kMonitorSettingsChanged, 3000));
}

TEST_F(ControlWindowTest, TheMonitorIsToldWhatItMustKnow) {
  Start();
  // Saves of the data blocks: only a notice flag tells the monitor.
  ASSERT_TRUE(control_->PostMessageWithRetry(msg::kSaveDataBlocks, 0, 0, 100));
  EXPECT_FALSE(monitor_->WaitForUnasked(msg::kMonitorSettingsChanged, 1000));
  ASSERT_TRUE(control_->PostMessageWithRetry(msg::kSaveDataBlocks, 1, 0, 100));
  EXPECT_TRUE(monitor_->WaitForUnasked(msg::kMonitorSettingsChanged, 3000));

  // The socket thread could not make its socket.
  ASSERT_TRUE(control_->PostMessageWithRetry(2026, 0, 0, 100));
  EXPECT_TRUE(monitor_->WaitForUnasked(msg::kMonitorNoSocket, 3000));

  // The measurement-log rate, on the log's own request.
  ASSERT_TRUE(control_->PostMessageWithRetry(2243, 0, 0, 100, std::make_unique<CIpcData>(2243u)));
  const auto rate = monitor_->WaitForUnasked(msg::kMonitorMeasureRate, 3000);
  ASSERT_TRUE(rate);
  EXPECT_EQ(rate->U32(0), 15u);

  // Three seconds after 2146, not before.
  ASSERT_TRUE(control_->PostMessageWithRetry(msg::kMonitorNoticeLater, 0, 0, 100));
  EXPECT_FALSE(monitor_->WaitForUnasked(msg::kMonitorLater, 2000));
  EXPECT_TRUE(monitor_->WaitForUnasked(msg::kMonitorLater, 3000));
}

TEST_F(ControlWindowTest, AnAssignmentChangeSendsTheNewScheduleOrSaysItIsBusy) {
  Start();
  const auto table = monitor_->Ask(2225, {}, 2028);
  ASSERT_TRUE(table);
  std::vector<std::uint8_t> moved(table->data.begin(), table->data.begin() + 33844);
  // Device 1, a member, moves to segment 2.
  std::uint8_t* record = moved.data() + CLoadObject::kRecordSize;
  hx5::fields::WriteU16(record, CLoadObject::kIndexField, 1);
  hx5::fields::WriteU16(record, CLoadObject::kInUseField, 1);
  hx5::fields::WriteU16(record, CLoadObject::kSegmentField, 2);
  {
    CLoadObject* devices = hx5m::GetLoadObject();
    std::lock_guard<hx5::CriticalSection> lock(hx5m::GetGroupData()->GroupLock());
    hx5::fields::WriteU16(devices->GetDevice(1), CLoadObject::kIndexField, 1);
    hx5::fields::WriteU16(devices->GetDevice(1), CLoadObject::kInUseField, 1);
  }

  hx5m::SetExclusiveUse(1, 555, 16);
  ASSERT_TRUE(monitor_->Send(2229, moved));
  EXPECT_TRUE(monitor_->WaitForUnasked(msg::kMonitorBusy, 3000));
  EXPECT_FALSE(monitor_->WaitForUnasked(msg::kMonitorNewSchedule, 10));

  hx5m::ReleaseExclusiveUse(1);
  ASSERT_TRUE(monitor_->Send(2229, moved));
  const auto schedule = monitor_->WaitForUnasked(msg::kMonitorNewSchedule, 3000);
  ASSERT_TRUE(schedule);
  EXPECT_EQ(schedule->data.size(), 731036u);
}

}  // namespace
