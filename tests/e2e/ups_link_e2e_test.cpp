// The service on a controller PC against the UPS simulator on a pty mapped
// as COM1: it links, reads, reports power failures once per edge, reports
// a silent UPS once and its return once, links again after its line hung
// up, and after its own restart finds the UPS at the rate it moved it to.
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "common/records/config_data.h"
#include "platform/registry.h"
#include "support/child_process.h"
#include "support/device_table_image.h"
#include "support/notify_socket.h"
#include "support/pty_line.h"
#include "support/temp_root.h"
#include "support/upssim_process.h"

namespace {

std::size_t CountOf(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

class UpsLinkE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM1", line_.slavePath()));
    ASSERT_EQ(hx5test::RunToEnd({hx5test::BinDir() + "/hx5data", "make-config", "--role", "controller",
                                 "--type", "5", "--port", "COM1", "--group", "TEST"}),
              0);
    // The power failures these tests raise must not run on into a shutdown
    // of the service: an hour's wink.
    devicetable::Image devices;
    devices.SetDevice(0, {.index = 0, .type = 12, .kind = 12, .segment = 0});
    devices.SetTiming(0, {.index = 0, .wink = 3600, .shutdown = 60});
    temp_.WriteHomeFile("HX5OBJ.DAT", std::string_view(reinterpret_cast<const char*>(devices.bytes().data()),
                                                       devices.bytes().size()));
  }
  void TearDown() override {
    if (agent_ && agent_->IsRunning()) {
      agent_->Signal(SIGTERM);
      agent_->WaitForExit(20000);
    }
  }

  void StartUps(const std::vector<std::string>& options = {"--baud", "9600"}) {
    ups_ = std::make_unique<hx5test::UpssimProcess>(temp_.base(), options, line_.master());
    ASSERT_TRUE(ups_->Started());
  }
  // A UPS on a pty of its own, which closes when the simulator ends.
  void StartUpsOnOwnLine() {
    ups_.reset();
    ups_ = std::make_unique<hx5test::UpssimProcess>(temp_.base(), std::vector<std::string>{"--baud", "9600"});
    ASSERT_TRUE(ups_->Started());
  }
  void StopAgent() {
    agent_->Signal(SIGTERM);
    ASSERT_TRUE(agent_->WaitForExit(20000).has_value());
  }
  // notify: the service manager's socket ("": none).
  void StartAgent(const std::string& notify = "") {
    agent_ = std::make_unique<hx5test::ChildProcess>(
        std::vector<std::string>{hx5test::BinDir() + "/hx5agent"},
        hx5test::ChildOptions{.env = hx5test::EnvironmentWith("NOTIFY_SOCKET", notify),
                              .stdinFile = "/dev/null",
                              .stdoutFile = temp_.base() + "agent.out",
                              .stderrFile = temp_.base() + "agent.err"});
    ASSERT_TRUE(agent_->Started());
  }

  // Waits up to waitMs for the log to hold needle count times.
  bool WaitForLog(const std::string& needle, std::size_t count, int waitMs) {
    for (int waited = 0; waited < waitMs; waited += 100) {
      if (CountOf(temp_.DiagLogText(), needle) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  std::size_t Logged(const std::string& needle) const { return CountOf(temp_.DiagLogText(), needle); }

  hx5test::TempRoot temp_;
  hx5test::PtyLine line_{/*inheritable=*/true};
  std::unique_ptr<hx5test::UpssimProcess> ups_;
  std::unique_ptr<hx5test::ChildProcess> agent_;
};

constexpr char kPowerFailure57Began[] = "UPS power failure began (mask 1, UPS 0)";
constexpr char kPowerFailure57Ended[] = "UPS power failure ended (mask 1, UPS 0)";
constexpr char kPowerFailure59Began[] = "UPS power failure began (mask 2, UPS 0)";
constexpr char kCommFailure[] = "UPS event 10 ";
constexpr char kCommRestored[] = "UPS event 11 ";
constexpr char kPortFailure[] = "UPS event 9 ";

TEST_F(UpsLinkE2eTest, PowerFailuresAndASilentUpsAreReportedOncePerEdge) {
  StartUps();
  StartAgent();
  // The first good read reports the link.
  ASSERT_TRUE(WaitForLog(kCommRestored, 1, 30000)) << temp_.DiagLogText();

  ASSERT_EQ(ups_->Control("alarm 57 on"), "ok");
  ASSERT_TRUE(WaitForLog(kPowerFailure57Began, 1, 15000)) << temp_.DiagLogText();
  ASSERT_EQ(ups_->Control("alarm 57 off"), "ok");
  ASSERT_TRUE(WaitForLog(kPowerFailure57Ended, 1, 15000)) << temp_.DiagLogText();
  ASSERT_EQ(ups_->Control("alarm 57 on"), "ok");
  ASSERT_TRUE(WaitForLog(kPowerFailure57Began, 2, 15000)) << temp_.DiagLogText();
  ASSERT_EQ(ups_->Control("alarm 59 on"), "ok");
  ASSERT_TRUE(WaitForLog(kPowerFailure59Began, 1, 15000)) << temp_.DiagLogText();
  EXPECT_EQ(Logged(kPowerFailure57Began), 2u);
  EXPECT_EQ(Logged(kPowerFailure57Ended), 1u);

  // The cable stays (the test holds the pty), the UPS goes silent.
  ups_->Kill();
  ASSERT_TRUE(WaitForLog(kCommFailure, 1, 15000)) << temp_.DiagLogText();
  std::this_thread::sleep_for(std::chrono::seconds(30));
  EXPECT_EQ(Logged(kCommFailure), 1u) << temp_.DiagLogText();
  EXPECT_EQ(Logged(kCommRestored), 1u) << temp_.DiagLogText();

  // A search under way first runs through every rate (eight, about 2 s
  // each); the next connect comes 5 s later.
  StartUps();
  ASSERT_TRUE(WaitForLog(kCommRestored, 2, 30000)) << temp_.DiagLogText();
  EXPECT_EQ(Logged(kCommFailure), 1u);
  EXPECT_EQ(Logged(kPortFailure), 0u) << temp_.DiagLogText();
}

// At rest with its UPS the service's threads sleep between the polls; a
// stop signal is still taken at once, and the control's ordered stop (twice
// the stagger delay of a PC known by its identity, 1920 ms, + 1000 ms)
// ends it with 0.
TEST_F(UpsLinkE2eTest, AStopSignalAtRestIsTakenAtOnce) {
  constexpr double kStopSeconds = (2 * 1920 + 1000) / 1000.0;
  const auto seconds = [](std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  };
  hx5test::NotifySocket notify(temp_.base() + "notify");
  StartUps();
  StartAgent(notify.path());
  ASSERT_EQ(notify.Receive(10000), "READY=1");
  ASSERT_TRUE(WaitForLog(kCommRestored, 1, 30000)) << temp_.DiagLogText();
  std::this_thread::sleep_for(std::chrono::seconds(3));  // at rest: polls and reads only

  const auto signalled = std::chrono::steady_clock::now();
  agent_->Signal(SIGTERM);
  ASSERT_EQ(notify.Receive(5000), "STOPPING=1");
  EXPECT_LT(seconds(signalled), 0.5) << "the stop signal was taken late";
  EXPECT_EQ(agent_->WaitForExit(static_cast<std::uint32_t>((kStopSeconds + 6.0) * 1000)), 0);
  EXPECT_GT(seconds(signalled), kStopSeconds - 0.3) << "ended before its control did";
  EXPECT_EQ(notify.Receive(200), std::nullopt) << "a second report";
}

// A USB serial adapter pulled and plugged back during a power failure: the
// UPS's line hangs up and its device goes away, then comes back on the same
// path. The power failure goes on all the while.
TEST_F(UpsLinkE2eTest, AfterItsLineHungUpTheUpsIsLinkedAgain) {
  // The hang-up shows at the next read (every 5 s); then one connect period
  // (5 s) and the link's own exchanges.
  constexpr int kRelinkWithinMs = 15000;
  StartUpsOnOwnLine();
  ASSERT_EQ(ups_->Control("alarm 57 on"), "ok");
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM1", ups_->linkPath()));
  StartAgent();
  ASSERT_TRUE(WaitForLog(kCommRestored, 1, 30000)) << temp_.DiagLogText();
  ASSERT_TRUE(WaitForLog(kPowerFailure57Began, 1, 15000)) << temp_.DiagLogText();

  std::size_t outages = 0;
  for (int awayMs : {1000, 5000}) {
    SCOPED_TRACE(awayMs);
    const std::string path = ups_->linkPath();
    ups_->Kill();
    unlink(path.c_str());
    ++outages;
    std::this_thread::sleep_for(std::chrono::milliseconds(awayMs));
    StartUpsOnOwnLine();
    ASSERT_EQ(ups_->linkPath(), path);
    // Long before the link's first read, which follows its identification.
    ASSERT_EQ(ups_->Control("alarm 57 on"), "ok");
    ASSERT_TRUE(WaitForLog(kCommRestored, outages + 1, kRelinkWithinMs)) << temp_.DiagLogText();
    // Once per outage, however many connects failed meanwhile.
    EXPECT_EQ(Logged(kCommFailure), outages) << temp_.DiagLogText();
    EXPECT_EQ(Logged(kPortFailure), outages) << temp_.DiagLogText();
  }
  // Alarm 59 marks a later read: by then the power failure had neither
  // ended nor begun again.
  ASSERT_EQ(ups_->Control("alarm 59 on"), "ok");
  ASSERT_TRUE(WaitForLog(kPowerFailure59Began, 1, 15000)) << temp_.DiagLogText();
  EXPECT_EQ(Logged(kPowerFailure57Ended), 0u) << temp_.DiagLogText();
  EXPECT_EQ(Logged(kPowerFailure57Began), 1u) << temp_.DiagLogText();
}

// The UPS keeps the rate it was moved to while the PC restarts; 38400 is
// none of the rates a search starts with. A record from before the move
// (put back, or written by another installation) still finds it: last.
TEST_F(UpsLinkE2eTest, ARestartedServiceFindsTheUpsAtTheRateItMovedItTo) {
  // The rates that do not answer cost little.
  ASSERT_TRUE(hx5::RegistryStore().SetDword(hx5::kProductKey, "XcpAnswerTimeout", 200));
  const std::string recordPath = temp_.home() + "HX5Status.CFG";
  const std::size_t at = CHx5mConfigData::kBaudRateField;
  const auto savedRate = [&] {
    const std::string record = hx5test::ReadFileText(recordPath);
    if (record.size() < at + 2) return 0;
    return static_cast<std::uint8_t>(record[at]) | static_cast<std::uint8_t>(record[at + 1]) << 8;
  };
  // The control saves the configuration record with the rate in it.
  const auto waitForSavedRate = [&](int rate) {
    for (int waited = 0; waited < 5000 && savedRate() != rate; waited += 100) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return savedRate() == rate;
  };

  StartUps({"--baud", "2400", "--offer", "38400"});
  StartAgent();
  ASSERT_TRUE(WaitForLog(kCommRestored, 1, 30000)) << temp_.DiagLogText();
  ASSERT_TRUE(waitForSavedRate(38400));
  StopAgent();

  StartAgent();
  ASSERT_TRUE(WaitForLog(kCommRestored, 2, 30000)) << temp_.DiagLogText();
  StopAgent();

  std::string record = hx5test::ReadFileText(recordPath);
  ASSERT_GE(record.size(), at + 2);
  record[at] = static_cast<char>(2400 & 0xFF);
  record[at + 1] = static_cast<char>(2400 >> 8);
  hx5test::WriteFileText(recordPath, record);
  StartAgent();
  ASSERT_TRUE(WaitForLog(kCommRestored, 3, 30000)) << temp_.DiagLogText();
  EXPECT_TRUE(waitForSavedRate(38400));
  EXPECT_EQ(Logged(kCommFailure), 0u) << temp_.DiagLogText();
}

}  // namespace
