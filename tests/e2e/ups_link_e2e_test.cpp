// The service on a controller PC against the UPS simulator on a pty mapped
// as COM1: it links, reads, reports power failures once per edge, and
// reports a silent UPS once and its return once.
#include <signal.h>

#include <memory>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/child_process.h"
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
  }
  void TearDown() override {
    if (agent_ && agent_->IsRunning()) {
      agent_->Signal(SIGTERM);
      agent_->WaitForExit(20000);
    }
  }

  void StartUps() {
    ups_ = std::make_unique<hx5test::UpssimProcess>(temp_.base(), std::vector<std::string>{"--baud", "9600"},
                                                    line_.master());
    ASSERT_TRUE(ups_->Started());
  }
  void StartAgent() {
    agent_ = std::make_unique<hx5test::ChildProcess>(
        std::vector<std::string>{hx5test::BinDir() + "/hx5agent"},
        hx5test::ChildOptions{.env = hx5test::EnvironmentWith("NOTIFY_SOCKET", ""),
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

  StartUps();
  ASSERT_TRUE(WaitForLog(kCommRestored, 2, 20000)) << temp_.DiagLogText();
  EXPECT_EQ(Logged(kCommFailure), 1u);
  EXPECT_EQ(Logged(kPortFailure), 0u) << temp_.DiagLogText();
}

}  // namespace
