// A scheduled switch-off end to end: the controller against the UPS
// simulator with a recorder as the power-off command. Its first run sets
// the load segments up for the UPS; then segment 0's calendar gets a
// switch-off a little over a minute ahead and the service starts again: it
// counts the minutes down in its power log, switches the UPS's output off
// until the next switch-on (start then stop command), writes the history
// line "Schedule Shutdown" and powers the PC off once.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "platform/registry.h"
#include "support/agent_process.h"
#include "support/alert_files_fixture.h"
#include "support/child_process.h"
#include "support/device_table_image.h"
#include "support/eventually.h"
#include "support/power_log_reader.h"
#include "support/pty_line.h"
#include "support/schedule_day_runs.h"
#include "support/shutdown_history_reader.h"
#include "support/temp_root.h"
#include "support/upssim_process.h"

namespace {

using namespace std::chrono_literals;

constexpr char kRecorder[] = "#!/bin/sh\nprintf 'poweroff %s\\n' \"$*\" >> \"${0%/*}/ran.txt\"\n";

class ScheduleShutdownE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetSystemInfoCache();
    ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM1", line_.slavePath()));
    hx5test::WriteFileText(Recorder(), kRecorder);
    chmod(Recorder().c_str(), 0755);
    ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kProductKey, "PowerOffCommand", Recorder()));
    ASSERT_EQ(hx5test::RunToEnd({hx5test::BinDir() + "/hx5data", "make-config", "--role", "controller", "--type",
                                 "5", "--port", "COM1", "--group", "TEST"}),
              0);
    std::string main;
    for (int code : {0, 1, 2, 3, 204, 206, 208}) {
      main += hx5test::MainLine(code, "System", "State", "Information", "Green", "step");
    }
    hx5test::WriteAlertFiles(temp_, {main, "", "", "", ""});
    devicetable::Image image;
    image.SetDevice(0, {.index = 0, .type = 12, .kind = 12, .segment = 0});
    image.SetTiming(0, {.index = 0, .appTerm = 2, .delay = 5});
    temp_.WriteHomeFile("HX5OBJ.DAT",
                        std::string_view(reinterpret_cast<const char*>(image.bytes().data()), image.bytes().size()));
    ups_ = std::make_unique<hx5test::UpssimProcess>(temp_.base(), std::vector<std::string>{"--baud", "9600"},
                                                    line_.master());
    ASSERT_TRUE(ups_->Started());
  }
  void TearDown() override {
    if (agent_ && agent_->IsRunning()) {
      agent_->Signal(SIGKILL);
      agent_->WaitForExit(20000);
    }
    ResetSystemInfoCache();
  }

  std::string Recorder() const { return temp_.base() + "tools/record.sh"; }
  std::string Ran() const { return hx5test::ReadFileText(temp_.base() + "tools/ran.txt"); }
  std::string Diag() const { return temp_.DiagLogText(); }

  void StartAgent() {
    agent_ = hx5test::StartAgent(temp_);
    ASSERT_TRUE(agent_->Started());
  }
  bool LinkUp() const { return Diag().find("UPS event 11 ") != std::string::npos; }

  // Segment 0 switches off at `at` (local time, a whole minute) and stays
  // off for the rest of that day.
  void WriteSwitchOff(std::time_t at) {
    CSegmentData schedule;
    ASSERT_TRUE(schedule.ReadFile());
    std::tm local{};
    localtime_r(&at, &local);
    const int minute = local.tm_hour * 60 + local.tm_min;
    const hx5test::Day day = minute == 0 ? hx5test::Runs({0x05A0}) : hx5test::Runs({static_cast<std::uint16_t>(0x8000 | minute)});
    std::uint8_t* calendar = schedule.GetCalendar(0);
    const int slot = CSegmentData::GetDayIndex(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    std::memcpy(calendar + CSegmentData::kCalendarDays + 28 * slot, day.data(), day.size());
    ASSERT_TRUE(schedule.WriteFile());
  }

  std::vector<hx5test::PowerLogRecord> PowerLog() const { return hx5test::ReadPowerLog(temp_.home()); }
  std::string Countdown() const {
    std::string text;
    for (const auto& e : PowerLog()) {
      if (e.code == 204 || e.code == 206 || e.code == 3 || e.code == 208) {
        text += std::to_string(e.code) + "/" + std::to_string(e.value) + " ";
      }
    }
    return text;
  }
  std::vector<std::string> OutputFrames() const {
    std::vector<std::string> frames;
    for (const std::string& frame : ups_->LoggedFrames()) {
      if (frame.size() > 8 && (frame.compare(6, 2, "91") == 0 || frame.compare(6, 2, "93") == 0)) {
        frames.push_back(frame.substr(6));
      }
    }
    return frames;
  }
  std::string History() const {
    std::string text;
    for (const std::string& line : hx5test::ReadShutdownHistory(temp_.home())) text += line + "\n";
    return text;
  }

  hx5test::TempRoot temp_;
  hx5test::PtyLine line_{/*inheritable=*/true};
  std::unique_ptr<hx5test::UpssimProcess> ups_;
  std::unique_ptr<hx5test::ChildProcess> agent_;
};

TEST_F(ScheduleShutdownE2eTest, ASwitchOffAMinuteAheadCountsDownSwitchesTheUpsAndShutsDown) {
  // The first run sets the load segments up for the UPS it finds.
  StartAgent();
  ASSERT_TRUE(hx5test::Eventually([&] { return LinkUp(); }, 40s)) << Diag();
  agent_->Signal(SIGTERM);
  ASSERT_EQ(agent_->WaitForExit(30000), 0);
  EXPECT_TRUE(Ran().empty());

  // A whole minute 70-129 s ahead: two minutes left at the first tick when
  // it is at most 120 s away.
  std::time_t now = std::time(nullptr);
  std::time_t at = (now + 70 + 59) / 60 * 60;
  if (at - now > 115) {
    std::this_thread::sleep_for(std::chrono::seconds(at - now - 115));
  }
  WriteSwitchOff(at);
  StartAgent();
  ASSERT_TRUE(hx5test::Eventually([&] { return !Ran().empty(); }, std::chrono::seconds(at - std::time(nullptr) + 60)))
      << Countdown() << Diag();
  EXPECT_EQ(agent_->WaitForExit(30000), 0);

  EXPECT_EQ(Ran(), "poweroff \n");
  const std::string history = History();
  EXPECT_NE(history.find("Schedule Shutdown"), std::string::npos) << history;
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 1) << history;
  const std::string countdown = Countdown();
  EXPECT_NE(countdown.find("204/2 204/1 3/0 208/0"), std::string::npos) << countdown;
  const auto frames = OutputFrames();
  ASSERT_GE(frames.size(), 2u) << testing::PrintToString(ups_->LoggedFrames());
  EXPECT_EQ(frames[0].substr(0, 2), "91");
  EXPECT_EQ(frames[1].substr(0, 8), "93 02 00") << testing::PrintToString(frames);
}

}  // namespace
