// Event alerts 142 to a console end to end: hx5agent as a controller
// against the UPS simulator, a console on 127.0.0.1. Alerts of events that
// happen before any console is registered are kept and reach the console,
// oldest first, after its first 113; once its link is active, a mains
// failure reaches it at once. The console answers each alert, so none is
// sent again. A wink of 5 s and a 30-minute countdown keep the PC up.
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "common/file_names.h"
#include "common/records/access_code_text.h"
#include "common/system_info.h"
#include "support/agent_process.h"
#include "support/alert_files_fixture.h"
#include "support/child_process.h"
#include "support/device_table_image.h"
#include "support/eventually.h"
#include "support/port_lock.h"
#include "support/pty_line.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"
#include "support/upssim_process.h"
#include "support/xcp_controller_config.h"

namespace {

using namespace std::chrono_literals;
using hx5test::ReceivedDatagram;
using hx5test::TelegramDraft;

constexpr char kOwnAddress[] = "127.0.0.2";
constexpr std::uint16_t kPort = 3305;
constexpr std::uint8_t kAlertId = 142;
constexpr std::size_t kAlertEventAt = 84 + 12;  // the event code in the 142's payload

class ConsoleAlertE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hx5test::WriteXcpControllerConfig(temp_, kOwnAddress, kPort, line_.slavePath()));

    // Every event of the file has console setting 1 ("Normal").
    std::string main;
    for (int code : {0, 1, 2, 3, 208}) main += hx5test::MainLine(code, "System", "State", "Information", "Green", "step");
    main += hx5test::MainLine(357, "UPSAlarm", "Major", "Outbreak", "Red", "power failed");
    main += hx5test::MainLine(657, "UPSAlarm", "State", "Restoration", "Green", "power back");
    hx5test::WriteAlertFiles(temp_, {main, "", "", "", ""});
    temp_.WriteHomeFile(hx5::files::kAlarmMap, "Ver,1.0\r\nAlarm,Occur,Recover\r\n57,357,657\r\n");

    devicetable::Image image;
    image.SetDevice(0, {.index = 0, .type = 12, .kind = 12, .segment = 0});
    image.SetTiming(0, {.index = 0, .wink = 5, .shutdown = 30, .appTerm = 3, .delay = 10});
    temp_.WriteHomeFile("HX5OBJ.DAT",
                        std::string_view(reinterpret_cast<const char*>(image.bytes().data()), image.bytes().size()));

    ups_ = std::make_unique<hx5test::UpssimProcess>(temp_.base(), std::vector<std::string>{"--baud", "9600"},
                                                    line_.master());
    ASSERT_TRUE(ups_->Started());
    agent_ = hx5test::StartAgent(temp_);
    ASSERT_TRUE(agent_->Started());
    ASSERT_TRUE(hx5test::Eventually([&] { return Diag().find("UPS event 11 ") != std::string::npos; }, 40s))
        << Diag();
  }
  void TearDown() override {
    if (agent_ && agent_->IsRunning()) {
      agent_->Signal(SIGKILL);
      agent_->WaitForExit(20000);
    }
    ResetSystemInfoCache();
  }

  std::string Diag() const { return temp_.DiagLogText(); }
  // The control alerted the event (past its wink).
  bool Alerted(int code) const {
    std::istringstream lines(Diag());
    const std::string mark = "UPS event " + std::to_string(code) + " (";
    for (std::string line; std::getline(lines, line);) {
      if (line.find(mark) != std::string::npos && line.find("logged only") == std::string::npos) return true;
    }
    return false;
  }

  TelegramDraft Request(std::uint8_t id, std::vector<std::uint8_t> payload) const {
    TelegramDraft draft;
    draft.id = id;
    draft.addressee = kOwnAddress;
    draft.payload = std::move(payload);
    return draft;
  }
  std::optional<ReceivedDatagram> Ask(std::uint8_t id, std::vector<std::uint8_t> payload) {
    return console_.Ask(kOwnAddress, kPort, Request(id, std::move(payload)));
  }
  // Answers every alert that arrives until one of event `last` was
  // answered; the events in the order they came.
  std::vector<std::uint16_t> AnswerAlertsUntil(std::uint16_t last) {
    std::vector<std::uint16_t> codes;
    while (auto datagram = console_.Receive(20000)) {
      if (datagram->id() != kAlertId) continue;
      EXPECT_EQ(datagram->result(), 0xFF) << "an alert is a request";
      TelegramDraft reply = Request(kAlertId, datagram->payload());
      reply.result = 0;
      console_.Send(kOwnAddress, kPort, reply);
      codes.push_back(datagram->U16(kAlertEventAt));
      if (codes.back() == last) break;
    }
    return codes;
  }
  static std::vector<std::uint16_t> Only(std::vector<std::uint16_t> codes, std::vector<std::uint16_t> keep) {
    std::erase_if(codes, [&](std::uint16_t c) { return std::find(keep.begin(), keep.end(), c) == keep.end(); });
    return codes;
  }

  hx5test::TempRoot temp_;
  hx5test::PortLock portLock_{kPort};
  hx5test::PtyLine line_{/*inheritable=*/true};
  std::unique_ptr<hx5test::UpssimProcess> ups_;
  std::unique_ptr<hx5test::ChildProcess> agent_;
  hx5test::TelegramPeer console_{"127.0.0.1"};
};

TEST_F(ConsoleAlertE2eTest, KeptAlertsReachTheConsoleAfterIts113AndAMainsFailureReachesItAtOnce) {
  // A failure and its recovery while no console is there: both are kept.
  ASSERT_EQ(ups_->Control("alarm 57 on"), "ok");
  ASSERT_TRUE(hx5test::Eventually([&] { return Alerted(357); }, 20s)) << Diag();
  ASSERT_EQ(ups_->Control("alarm 57 off"), "ok");
  ASSERT_TRUE(hx5test::Eventually([&] { return Alerted(657); }, 20s)) << Diag();

  // The console announces itself; its first 113 marks the link and the kept
  // alerts follow, one at a time as each is answered.
  const auto announced = Ask(111, std::vector<std::uint8_t>(160, 0));
  ASSERT_TRUE(announced) << Diag();
  ASSERT_EQ(announced->result(), 0);
  ASSERT_TRUE(console_.Send(kOwnAddress, kPort, Request(113, std::vector<std::uint8_t>(4, 0))));
  const auto kept = AnswerAlertsUntil(657);
  EXPECT_EQ(Only(kept, {357, 657}), (std::vector<std::uint16_t>{357, 657})) << Diag();

  std::vector<std::uint8_t> check(104, 0);
  const auto code = ScrambledAccessCodeRecord("ups");
  std::memcpy(check.data() + 54, code.data(), code.size());
  const auto checked = Ask(123, check);
  ASSERT_TRUE(checked);
  ASSERT_EQ(checked->result(), 0);

  // With the link active a new failure goes to the console right away.
  ASSERT_EQ(ups_->Control("alarm 57 on"), "ok");
  const auto live = AnswerAlertsUntil(357);
  ASSERT_FALSE(live.empty()) << Diag();
  EXPECT_EQ(live.back(), 357) << Diag();
  EXPECT_EQ(Only(live, {357, 657}), (std::vector<std::uint16_t>{357}));
  ASSERT_EQ(ups_->Control("alarm 57 off"), "ok");
  // Answered alerts are not sent again; the recovery is the next one.
  EXPECT_EQ(Only(AnswerAlertsUntil(657), {357, 657}), (std::vector<std::uint16_t>{657})) << Diag();
}

}  // namespace
