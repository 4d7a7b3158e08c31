// The UPS self-test end to end: hx5agent as a controller against the UPS
// simulator, and a console on 127.0.0.1 that signs on, starts the test and
// is told how it ended; the simulator's battery block drives the test's
// status.
#include <signal.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "common/records/access_code_text.h"
#include "common/records/config_data.h"
#include "common/records/self_test_data.h"
#include "common/system_info.h"
#include "platform/registry.h"
#include "support/agent_process.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/port_lock.h"
#include "support/pty_line.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"
#include "support/upssim_process.h"

namespace {

using Config = CHx5mConfigData;
using hx5test::ReceivedDatagram;
using hx5test::TelegramPeer;
using hx5test::TelegramDraft;

constexpr char kOwnAddress[] = "127.0.0.2";
constexpr std::uint16_t kPort = 3285;

// The battery block with the test status in byte 0 and one battery state
// code at 20 (3: the UPS gives power state 2).
std::string BatteryCommand(int status) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", status);
  std::string command = "battery " + std::string(text);
  for (int i = 1; i < 18; ++i) command += " 00";
  return command + " 00 01 03";
}

// Polls until ready() holds or seconds have passed.
template <typename Ready>
bool WaitUntil(Ready ready, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ready();
}

class SelfTestE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    temp_.WriteRootFile("etc/services", "hx5um " + std::to_string(kPort) + "/udp\n");
    hx5::RegistryStore store;
    ASSERT_TRUE(store.SetString(hx5::kProductKey, "My IP", kOwnAddress));
    ASSERT_TRUE(store.SetDword(hx5::kProductKey, "InstallType", 1));
    ASSERT_TRUE(store.SetString(hx5::kSerialPortsKey, "COM1", line_.slavePath()));
    ResetSystemInfoCache();
    Config::InstallerChoices choices;
    choices.role = Config::kController;
    choices.communicationType = Config::kXcpLink;
    choices.upsPort = "COM1";
    choices.groupName = "TEST";
    choices.accessCode = "ups";
    Config config;
    config.SetInstallerValues(choices);
    ASSERT_TRUE(config.WriteFile());
  }
  void TearDown() override {
    if (agent_ && agent_->IsRunning()) {
      agent_->Signal(SIGTERM);
      agent_->WaitForExit(20000);
    }
    ResetSystemInfoCache();
  }

  TelegramDraft Request(std::uint8_t id, std::vector<std::uint8_t> payload) const {
    TelegramDraft draft;
    draft.id = id;
    draft.addressee = kOwnAddress;
    draft.payload = std::move(payload);
    return draft;
  }
  std::optional<ReceivedDatagram> Ask(std::uint8_t id, std::vector<std::uint8_t> payload, std::uint32_t waitMs = 5000) {
    return console_.Ask(kOwnAddress, kPort, Request(id, std::move(payload)), waitMs);
  }

  hx5test::TempRoot temp_;
  hx5test::PortLock portLock_{kPort};
  hx5test::PtyLine line_{/*inheritable=*/true};
  std::unique_ptr<hx5test::UpssimProcess> ups_;
  std::unique_ptr<hx5test::ChildProcess> agent_;
  TelegramPeer console_{"127.0.0.1"};
};

TEST_F(SelfTestE2eTest, AConsoleTestIsStartedFollowedAndLogged) {
  ups_ = std::make_unique<hx5test::UpssimProcess>(temp_.base(), std::vector<std::string>{"--baud", "9600"},
                                                  line_.master());
  ASSERT_TRUE(ups_->Started());
  ASSERT_EQ(ups_->Control(BatteryCommand(0)), "ok");
  agent_ = hx5test::StartAgent(temp_);
  ASSERT_TRUE(agent_->Started());

  // The service answers once it has its first UPS status.
  bool answering = false;
  for (int attempt = 0; attempt < 120 && !answering; ++attempt) answering = Ask(13, {0, 0}, 500).has_value();
  ASSERT_TRUE(answering) << temp_.DiagLogText();
  ASSERT_TRUE(Ask(111, std::vector<std::uint8_t>(160, 0)));
  std::vector<std::uint8_t> check(104, 0);
  const auto code = ScrambledAccessCodeRecord("ups");
  std::memcpy(check.data() + 54, code.data(), code.size());
  const auto checked = Ask(123, check);
  ASSERT_TRUE(checked);
  ASSERT_EQ(checked->result(), 0);

  const auto started = Ask(164, std::vector<std::uint8_t>(16, 0));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->result(), 0);
  EXPECT_EQ(started->U16(84 + 8), 1) << "a test was started";
  EXPECT_EQ(started->U16(84 + 10), 2) << "the power state";
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const std::string& frame : ups_->LoggedFrames()) {
          if (frame.rfind("AB 03 B1 01 7D", 0) == 0) return true;
        }
        return false;
      },
      10))
      << temp_.DiagLogText();

  // The UPS runs the test, then ends it with status 2. The link reports
  // the start's outcome before it reads the UPS again.
  ASSERT_EQ(ups_->Control(BatteryCommand(5)), "ok");
  std::vector<ReceivedDatagram> notices;
  while (auto datagram = console_.Receive(15000)) {
    if (datagram->id() != 166) continue;
    notices.push_back(*datagram);
    // Answered, so it is not sent again.
    TelegramDraft reply = Request(166, datagram->payload());
    reply.result = 0;
    console_.Send(kOwnAddress, kPort, reply);
    break;
  }
  ASSERT_EQ(notices.size(), 1u) << temp_.DiagLogText();
  EXPECT_EQ(notices[0].U16(84 + 8), 5) << "the result";
  EXPECT_EQ(notices[0].U16(84 + 10), 2) << "the kind";
  ASSERT_EQ(ups_->Control(BatteryCommand(2)), "ok");

  const std::string logPath = temp_.home() + "SETLOG/SELFTEST/HX5SELF.DAT";
  std::vector<std::pair<int, int>> entries;
  ASSERT_TRUE(WaitUntil(
      [&] {
        CHx5mSelfTestData log;
        log.SetFilePath(logPath);
        entries.clear();
        if (!log.ReadFile()) return false;
        for (int i = 0; i < log.GetCount(); ++i) entries.emplace_back(log.GetEntry(i).kind, log.GetEntry(i).result);
        return entries.size() >= 2;
      },
      15))
      << temp_.DiagLogText();
  EXPECT_EQ(entries, (std::vector<std::pair<int, int>>{{2, 5}, {9, 2}}));
  // No other notice: the test had ended for its requester.
  while (auto datagram = console_.Receive(1500)) {
    if (datagram->id() != 166) continue;
    EXPECT_EQ(datagram->U16(84 + 8), 5);
    EXPECT_EQ(datagram->U16(84 + 10), 2);
  }
}

}  // namespace
