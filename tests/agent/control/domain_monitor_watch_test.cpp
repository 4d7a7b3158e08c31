// A domain monitor that goes silent, on the control of a controller (no
// UPS) with its socket thread on 127.0.0.2 and its clock a fake one: a
// console on 127.0.0.1 registers a domain monitor on 127.0.0.3. The
// monitor takes the start of monitoring (110), says it has read everything
// (113) and is heard of no more: 360 seconds after its registration the
// service counts the link lost (event 222, once) and asks it "HEALTH
// CHECK" (124), then again every 180 seconds; its answer starts the
// monitoring again and the link is back (223). The clock moves on only
// while the test waits for the monitor's next telegram, so ten minutes of
// the service's time take seconds.
#include <atomic>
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
#include "common/records/record_fields.h"
#include "common/telegram_header.h"
#include "platform/time_source.h"
#include "support/alert_files_fixture.h"
#include "support/eventually.h"
#include "support/moving_clock.h"
#include "support/power_log_reader.h"
#include "support/telegram_host.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"

namespace {

namespace fields = hx5::fields;
using hx5test::ReceivedDatagram;
using hx5test::TelegramDraft;
using hx5test::TelegramPeer;
using Bytes = std::vector<std::uint8_t>;

constexpr char kOwnAddress[] = "127.0.0.2";
constexpr char kConsoleAddress[] = "127.0.0.1";
constexpr char kMonitorAddress[] = "127.0.0.3";
constexpr std::uint16_t kPort = 3327;
constexpr std::uint16_t kMonitorKind = hx5::telegram::kNodeKindDomainMonitor;
constexpr std::uint8_t kHealthCheckId = 124;
constexpr std::uint8_t kRequest = 0xFF;
constexpr long long kWatchSeconds = 360;
constexpr long long kAskSeconds = 180;
constexpr long long kSlack = 2;       // seconds of the fake clock either side of an expected time
constexpr std::uint32_t kStepMs = 250;  // how far the clock moves while the monitor waits

class DomainMonitorWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    hx5::SetTimeSource(&clock_);
    std::string main;
    for (int code : {0, 1, 2, 3, 208}) main += hx5test::MainLine(code, "System", "State", "Information", "Green", "step");
    main += hx5test::MainLine(222, "CommAlarm", "Minor", "Outbreak", "Yellow", "domain monitor lost");
    main += hx5test::MainLine(223, "CommAlarm", "State", "Restoration", "Green", "domain monitor back");
    hx5test::WriteAlertFiles(temp_, {main, "", "", "", ""});
    temp_.WriteHomeFile(hx5::files::kAlarmMap, "Ver,1.0\r\nAlarm,Occur,Recover\r\n");
    host_ = std::make_unique<hx5test::TelegramHost>(
        temp_, hx5test::TelegramHostOptions{.ownAddress = kOwnAddress, .port = kPort, .clock = &clock_});
    ASSERT_TRUE(host_->Start()) << Diag();
  }
  void TearDown() override {
    hx5test::EndWhileTheClockMoves(clock_, kStepMs, [&] { host_.reset(); });
    hx5::SetTimeSource(nullptr);
  }

  long long Now() { return static_cast<long long>(clock_.Now()); }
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
  int ConsoleAsks(std::uint8_t id, Bytes payload) {
    const auto reply =
        console_.Ask(kOwnAddress, kPort, Draft(id, std::move(payload), hx5::telegram::kNodeKindConsole, kConsoleAddress));
    return reply ? reply->result() : -1;
  }
  // The next request of id to the monitor within seconds of the fake
  // clock, which moves on while none has come; others are left unanswered.
  std::optional<ReceivedDatagram> MonitorReceives(std::uint8_t id, long long seconds) {
    const long long end = Now() + seconds;
    while (Now() <= end) {
      while (auto datagram = monitor_.Receive(1)) {
        if (datagram->id() == id && datagram->result() == kRequest) return datagram;
      }
      Step();
    }
    return std::nullopt;
  }
  // Moves the clock one step on and waits (in real time) until the threads
  // it woke wait again: what they sent has left by then, so the test sees
  // it at the time it was sent, however slow the machine.
  void Step() { hx5test::StepAndSettle(clock_, kStepMs, 1000); }

  hx5::FakeTimeSource clock_;
  hx5test::TempRoot temp_;
  std::unique_ptr<hx5test::TelegramHost> host_;
  TelegramPeer console_{kConsoleAddress};
  TelegramPeer monitor_{kMonitorAddress};
};

TEST_F(DomainMonitorWatchTest, ASilentDomainMonitorIsLostAfter360SecondsAndAskedEvery180) {
  ASSERT_TRUE(monitor_.IsOpen());
  ASSERT_EQ(ConsoleAsks(111, Bytes(160, 0)), 0) << Diag();
  Bytes signOn(104, 0);
  const auto code = ScrambledAccessCodeRecord("ups");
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
}

}  // namespace
