// A domain monitor that goes silent, end to end: hx5agent as a controller
// (no UPS) on 127.0.0.2, a console on 127.0.0.1 that registers a domain
// monitor on 127.0.0.3. The monitor takes the start of monitoring (110),
// says it has read everything (113) and is heard of no more: 360 seconds
// after its registration the service counts the link lost (event 222,
// once) and asks it "HEALTH CHECK" (124), then again every 180 seconds;
// its answer starts the monitoring again and the link is back (223).
// Real time: about ten minutes.
#include <signal.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "common/file_names.h"
#include "common/records/access_code_text.h"
#include "common/records/config_data.h"
#include "common/records/record_fields.h"
#include "common/system_info.h"
#include "common/telegram_header.h"
#include "platform/registry.h"
#include "support/agent_process.h"
#include "support/alert_files_fixture.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/port_lock.h"
#include "support/power_log_reader.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"

namespace {

namespace fields = hx5::fields;
using hx5test::ReceivedDatagram;
using hx5test::TelegramDraft;
using hx5test::TelegramPeer;
using Bytes = std::vector<std::uint8_t>;
using Config = CHx5mConfigData;

constexpr char kOwnAddress[] = "127.0.0.2";
constexpr char kConsoleAddress[] = "127.0.0.1";
constexpr char kMonitorAddress[] = "127.0.0.3";
constexpr std::uint16_t kPort = 3327;
constexpr std::uint16_t kMonitorKind = hx5::telegram::kNodeKindDomainMonitor;
constexpr std::uint8_t kHealthCheckId = 124;
constexpr std::uint8_t kRequest = 0xFF;
constexpr int kWatchSeconds = 360;
constexpr int kAskSeconds = 180;
constexpr int kSlack = 5;  // seconds either side of an expected time

long long Now() { return static_cast<long long>(std::time(nullptr)); }

class DomainMonitorE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    temp_.WriteRootFile("etc/services", "hx5um " + std::to_string(kPort) + "/udp\n");
    hx5::RegistryStore store;
    ASSERT_TRUE(store.SetString(hx5::kProductKey, "My IP", kOwnAddress));
    ASSERT_TRUE(store.SetDword(hx5::kProductKey, "InstallType", 1));
    ResetSystemInfoCache();
    Config::InstallerChoices choices;
    choices.role = Config::kController;
    choices.communicationType = 0;  // no UPS
    choices.groupName = "TEST";
    Config config;
    config.SetInstallerValues(choices);
    ASSERT_TRUE(config.WriteFile());
    std::string main;
    for (int code : {0, 1, 2, 3, 208}) main += hx5test::MainLine(code, "System", "State", "Information", "Green", "step");
    main += hx5test::MainLine(222, "CommAlarm", "Minor", "Outbreak", "Yellow", "domain monitor lost");
    main += hx5test::MainLine(223, "CommAlarm", "State", "Restoration", "Green", "domain monitor back");
    hx5test::WriteAlertFiles(temp_, {main, "", "", "", ""});
    temp_.WriteHomeFile(hx5::files::kAlarmMap, "Ver,1.0\r\nAlarm,Occur,Recover\r\n");
    agent_ = hx5test::StartAgent(temp_);
    ASSERT_TRUE(agent_->Started());
  }
  void TearDown() override {
    if (agent_ && agent_->IsRunning()) {
      agent_->Signal(SIGTERM);
      agent_->WaitForExit(20000);
    }
    ResetSystemInfoCache();
  }

  std::string Diag() const { return temp_.DiagLogText(); }
  // How often the control took up event code.
  int EventsLogged(int code) const {
    std::istringstream lines(Diag());
    const std::string mark = "UPS event " + std::to_string(code) + " (";
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find(mark) != std::string::npos) ++count;
    }
    return count;
  }
  // When the power log has event code first; 0: not at all.
  long long PowerLogTime(int code) const {
    for (const auto& record : hx5test::ReadPowerLog(temp_.home())) {
      if (record.code == code) return record.time;
    }
    return 0;
  }

  TelegramDraft Draft(std::uint8_t id, Bytes payload, std::uint16_t senderKind, const std::string& sender) const {
    TelegramDraft draft;
    draft.id = id;
    draft.senderKind = senderKind;
    draft.addressee = kOwnAddress;
    draft.sender = sender;
    draft.payload = std::move(payload);
    return draft;
  }
  int ConsoleAsks(std::uint8_t id, Bytes payload, std::uint32_t waitMs = 5000) {
    const auto reply = console_.Ask(kOwnAddress, kPort,
                                    Draft(id, std::move(payload), hx5::telegram::kNodeKindConsole, kConsoleAddress),
                                    waitMs);
    return reply ? reply->result() : -1;
  }
  // The next datagram of id to the monitor within seconds; others are
  // left unanswered.
  std::optional<ReceivedDatagram> MonitorReceives(std::uint8_t id, long long seconds) {
    const long long end = Now() + seconds;
    while (Now() <= end) {
      auto datagram = monitor_.Receive(1000);
      if (datagram && datagram->id() == id && datagram->result() == kRequest) return datagram;
    }
    return std::nullopt;
  }

  hx5test::TempRoot temp_;
  hx5test::PortLock portLock_{kPort};
  std::unique_ptr<hx5test::ChildProcess> agent_;
  TelegramPeer console_{kConsoleAddress};
  TelegramPeer monitor_{kMonitorAddress};
};

TEST_F(DomainMonitorE2eTest, SlowASilentDomainMonitorIsLostAfter360SecondsAndAskedEvery180) {
  ASSERT_TRUE(monitor_.IsOpen());
  ASSERT_TRUE(hx5test::Eventually([&] { return ConsoleAsks(36, {}, 200) >= 0; }, std::chrono::seconds(30)))
      << Diag();
  ASSERT_EQ(ConsoleAsks(111, Bytes(160, 0)), 0) << Diag();
  Bytes signOn(104, 0);
  const auto code = ScrambledAccessCodeRecord(Config::kDefaultAccessCode);
  std::memcpy(signOn.data() + 54, code.data(), code.size());
  ASSERT_EQ(ConsoleAsks(123, signOn), 0) << Diag();

  Bytes registration(84, 0);
  fields::WriteU16(registration.data(), 4, 1);
  fields::WriteU16(registration.data(), 6, 3);
  std::memcpy(registration.data() + 10, kMonitorAddress, std::strlen(kMonitorAddress));
  fields::WriteU32(registration.data(), 76, monitor_.port());
  const long long registered = Now();
  ASSERT_EQ(ConsoleAsks(175, registration), 0) << Diag();

  // The start of monitoring: answered, and the monitor has read everything.
  const auto start = MonitorReceives(110, 10);
  ASSERT_TRUE(start) << "no start of monitoring\n" << Diag();
  TelegramDraft answer = Draft(110, start->payload(), kMonitorKind, kMonitorAddress);
  answer.result = 0;
  ASSERT_TRUE(monitor_.Send(start->source, start->sourcePort, answer));
  const auto read = monitor_.Ask(kOwnAddress, kPort, Draft(113, Bytes(4, 0), kMonitorKind, kMonitorAddress));
  ASSERT_TRUE(read) << "the end of the monitor's reading was not answered\n" << Diag();
  EXPECT_EQ(read->result(), 0);

  // Silence: the first health check comes with the end of the watch.
  const auto first = MonitorReceives(kHealthCheckId, registered + kWatchSeconds + kSlack - Now());
  ASSERT_TRUE(first) << "no health check\n" << Diag();
  const long long firstAt = Now();
  EXPECT_GE(firstAt - registered, kWatchSeconds - kSlack) << "asked before the watch ran out";
  const Bytes payload = first->payload();
  ASSERT_GE(payload.size(), 14u);
  EXPECT_EQ(fields::ReadU16(payload.data(), 0), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data()) + 2, 12), "HEALTH CHECK");
  ASSERT_TRUE(hx5test::Eventually([&] { return EventsLogged(222) >= 1; }, std::chrono::seconds(5))) << Diag();
  EXPECT_NEAR(PowerLogTime(222) - registered, kWatchSeconds, kSlack);

  // Unanswered, it is asked again 180 s later, and the loss is not
  // counted again.
  const auto second = MonitorReceives(kHealthCheckId, firstAt + kAskSeconds + kSlack - Now());
  ASSERT_TRUE(second) << "no second health check\n" << Diag();
  EXPECT_NEAR(Now() - firstAt, kAskSeconds, kSlack);
  EXPECT_EQ(EventsLogged(222), 1) << Diag();

  // Its answer asks for the monitoring again; once the monitor has read
  // everything the link is back (event 223).
  TelegramDraft alive = Draft(kHealthCheckId, second->payload(), kMonitorKind, kMonitorAddress);
  alive.result = 0;
  ASSERT_TRUE(monitor_.Send(second->source, second->sourcePort, alive));
  const auto restart = MonitorReceives(110, 10);
  ASSERT_TRUE(restart) << "no new start of monitoring after the answer\n" << Diag();
  answer = Draft(110, restart->payload(), kMonitorKind, kMonitorAddress);
  answer.result = 0;
  ASSERT_TRUE(monitor_.Send(restart->source, restart->sourcePort, answer));
  const auto reread = monitor_.Ask(kOwnAddress, kPort, Draft(113, Bytes(4, 0), kMonitorKind, kMonitorAddress));
  ASSERT_TRUE(reread) << Diag();
  EXPECT_EQ(reread->result(), 0);
  EXPECT_TRUE(hx5test::Eventually([&] { return EventsLogged(223) == 1; }, std::chrono::seconds(5))) << Diag();
  EXPECT_TRUE(agent_->IsRunning());
}

}  // namespace
