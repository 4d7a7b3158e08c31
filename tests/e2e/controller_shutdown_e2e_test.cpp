// A controller's power failure end to end: the service against the UPS
// simulator, with short shutdown timings (wink 5 s, countdown 0 or 1 min,
// application end 3 s, system down 10 s) and a recorder as the power-off
// command. A failure that lasts ends in the power log's events, the
// shutdown-history line, one switch-off frame with the UPS's delay and the
// recorded power-off; a recovery during the countdown calls it all off.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "common/file_names.h"
#include "platform/registry.h"
#include "platform/time_source.h"
#include "support/agent_process.h"
#include "support/child_process.h"
#include "support/device_table_image.h"
#include "support/eventually.h"
#include "support/power_log_reader.h"
#include "support/pty_line.h"
#include "support/shutdown_history_reader.h"
#include "support/temp_root.h"
#include "support/upssim_process.h"

namespace {

using namespace std::chrono_literals;

// Records its arguments, one line each, appended beside itself.
constexpr char kRecorder[] = "#!/bin/sh\nprintf 'poweroff %s\\n' \"$*\" >> \"${0%/*}/ran.txt\"\n";

class ControllerShutdownE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM1", line_.slavePath()));
    hx5test::WriteFileText(Recorder(), kRecorder);
    chmod(Recorder().c_str(), 0755);
    ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kProductKey, "PowerOffCommand", Recorder()));
    ASSERT_EQ(hx5test::RunToEnd({hx5test::BinDir() + "/hx5data", "make-config", "--role", "controller", "--type",
                                 "5", "--port", "COM1", "--group", "TEST"}),
              0);  // with the shipped alert files
  }
  void TearDown() override {
    if (agent_ && agent_->IsRunning()) {
      agent_->Signal(SIGKILL);
      agent_->WaitForExit(20000);
    }
  }

  std::string Recorder() const { return temp_.base() + "tools/record.sh"; }
  std::string Ran() const { return hx5test::ReadFileText(temp_.base() + "tools/ran.txt"); }

  // This PC's own device record on the whole UPS with the given timing.
  void WriteDeviceTable(std::uint16_t countdownMinutes) {
    devicetable::Image image;
    image.SetDevice(0, {.index = 0, .type = 12, .kind = 12, .segment = 0});
    image.SetTiming(0, {.index = 0, .wink = 5, .shutdown = countdownMinutes, .appTerm = 3, .delay = 10});
    temp_.WriteHomeFile("HX5OBJ.DAT",
                        std::string_view(reinterpret_cast<const char*>(image.bytes().data()), image.bytes().size()));
  }

  void Start() {
    ups_ = std::make_unique<hx5test::UpssimProcess>(temp_.base(), std::vector<std::string>{"--baud", "9600"},
                                                    line_.master());
    ASSERT_TRUE(ups_->Started());
    agent_ = hx5test::StartAgent(temp_);
    ASSERT_TRUE(agent_->Started());
    // The link is up once the first UPS status is in.
    ASSERT_TRUE(hx5test::Eventually([&] { return Diag().find("UPS event 11 ") != std::string::npos; }, 40s))
        << Diag();
  }

  std::string Diag() const { return temp_.DiagLogText(); }

  std::vector<hx5test::PowerLogRecord> PowerLog() const { return hx5test::ReadPowerLog(temp_.home()); }
  bool Logged(std::uint16_t code, std::uint8_t wink = 0) const {
    const auto entries = PowerLog();
    return std::any_of(entries.begin(), entries.end(),
                       [&](const hx5test::PowerLogRecord& e) { return e.code == code && e.wink == (wink != 0); });
  }
  std::string History() const {
    std::string text;
    for (const std::string& line : hx5test::ReadShutdownHistory(temp_.home())) text += line + "\n";
    return text;
  }
  int SwitchOffFrames() const {
    const auto frames = ups_->LoggedFrames();
    return static_cast<int>(std::count_if(frames.begin(), frames.end(), [](const std::string& frame) {
      return frame.rfind("AB 03 8A 0D 00", 0) == 0;
    }));
  }
  std::string Codes() const {
    std::string text;
    for (const auto& e : PowerLog()) text += std::to_string(e.code) + (e.wink ? "w " : " ");
    return text;
  }

  hx5test::TempRoot temp_;
  hx5test::PtyLine line_{/*inheritable=*/true};
  std::unique_ptr<hx5test::UpssimProcess> ups_;
  std::unique_ptr<hx5test::ChildProcess> agent_;
};

TEST_F(ControllerShutdownE2eTest, ALastingFailureShutsTheControllerAndItsUpsDown) {
  WriteDeviceTable(0);
  Start();
  ASSERT_EQ(ups_->Control("alarm 57 on"), "ok");
  ASSERT_TRUE(hx5test::Eventually([&] { return Logged(357, 1); }, 15s)) << Codes() << Diag();
  ASSERT_TRUE(hx5test::Eventually([&] { return !Ran().empty(); }, 60s)) << Codes() << Diag();
  EXPECT_EQ(agent_->WaitForExit(20000), 0);

  EXPECT_EQ(Ran(), "poweroff \n");
  const std::string history = History();
  EXPECT_NE(history.find(" Shutdown  Power Failure 5, 0, 3, 10\n"), std::string::npos) << history;
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 1) << history;
  EXPECT_EQ(SwitchOffFrames(), 1) << "one switch-off of the whole UPS after 13 s";
  std::vector<std::uint16_t> codes;
  for (const auto& e : PowerLog()) {
    if (e.code == 357 || e.code == 3 || e.code == 208 || e.code == 2) codes.push_back(e.code);
  }
  EXPECT_EQ(codes, (std::vector<std::uint16_t>{357, 357, 3, 208})) << Codes();
  EXPECT_TRUE(Logged(357, 0)) << "alerted once the wink passed: " << Codes();
}

TEST_F(ControllerShutdownE2eTest, ARecoveryDuringTheCountdownCallsTheShutdownOff) {
  WriteDeviceTable(1);
  Start();
  ASSERT_EQ(ups_->Control("alarm 57 on"), "ok");
  // The last minute begins once the wink has passed.
  ASSERT_TRUE(hx5test::Eventually([&] { return Logged(1); }, 20s)) << Codes() << Diag();
  ASSERT_EQ(ups_->Control("alarm 57 off"), "ok");
  ASSERT_TRUE(hx5test::Eventually([&] { return Logged(657) && Logged(2); }, 15s)) << Codes() << Diag();

  agent_->Signal(SIGTERM);
  EXPECT_EQ(agent_->WaitForExit(20000), 0);
  EXPECT_EQ(Ran(), "");
  EXPECT_EQ(History(), "");
  EXPECT_EQ(SwitchOffFrames(), 0);
  EXPECT_FALSE(Logged(3)) << Codes();
  EXPECT_FALSE(Logged(208)) << Codes();
}

}  // namespace
