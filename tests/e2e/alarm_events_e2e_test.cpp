// The service on a controller PC against the UPS simulator: a UPS alarm
// raises the occurrence and the recovery event that the alarm map of the
// program folder (the shipped one, as make-config puts it) names for it.
#include <signal.h>

#include <memory>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "common/file_names.h"
#include "platform/registry.h"
#include "support/agent_process.h"
#include "support/child_process.h"
#include "support/pty_line.h"
#include "support/temp_root.h"
#include "support/upssim_process.h"

namespace {

class AlarmEventsE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM1", line_.slavePath()));
    ASSERT_EQ(hx5test::RunToEnd({hx5test::BinDir() + "/hx5data", "make-config", "--role", "controller", "--type",
                                 "5", "--port", "COM1", "--group", "TEST"}),
              0);
  }
  void TearDown() override {
    if (agent_ && agent_->IsRunning()) {
      agent_->Signal(SIGTERM);
      agent_->WaitForExit(20000);
    }
  }

  void Start() {
    ups_ = std::make_unique<hx5test::UpssimProcess>(temp_.base(), std::vector<std::string>{"--baud", "9600"},
                                                    line_.master());
    ASSERT_TRUE(ups_->Started());
    agent_ = hx5test::StartAgent(temp_);
    ASSERT_TRUE(agent_->Started());
  }

  bool WaitForLog(const std::string& needle, int waitMs) {
    for (int waited = 0; waited < waitMs; waited += 100) {
      if (temp_.DiagLogText().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  hx5test::TempRoot temp_;
  hx5test::PtyLine line_{/*inheritable=*/true};
  std::unique_ptr<hx5test::UpssimProcess> ups_;
  std::unique_ptr<hx5test::ChildProcess> agent_;
};

// The shipped map gives alarm 100 the events 400 and 700.
TEST_F(AlarmEventsE2eTest, AnAlarmRaisesTheEventsOfTheAlarmMap) {
  Start();
  ASSERT_TRUE(WaitForLog("UPS event 11 ", 30000)) << temp_.DiagLogText();
  ASSERT_EQ(ups_->Control("alarm 100 on"), "ok");
  ASSERT_TRUE(WaitForLog("UPS event 400 ", 15000)) << temp_.DiagLogText();
  ASSERT_EQ(ups_->Control("alarm 100 off"), "ok");
  ASSERT_TRUE(WaitForLog("UPS event 700 ", 15000)) << temp_.DiagLogText();
  EXPECT_EQ(temp_.DiagLogText().find("UPS event 65535"), std::string::npos) << temp_.DiagLogText();
}

}  // namespace
