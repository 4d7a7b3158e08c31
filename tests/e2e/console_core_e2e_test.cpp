// The console's core against a real service: the request channel and the
// frame's own commands run in the test process, on a socket of their own,
// with hx5agent as a controller on the UPS simulator. The start-up notice
// and the fetch of the group, its three load segments and four devices go
// out as the service expects them, the mirror then holds what the data
// files hold, and the access code reaches the console only once it passed
// the check. Event alerts come once the fetch is over, each answered, and
// stop with the end notice.
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "common/system_info.h"
#include "common/telegram_header.h"
#include "console/channel/channel_fakes.h"
#include "console/channel/one_request.h"
#include "console/channel/request_channel.h"
#include "console/channel/udp_datagram_port.h"
#include "console/data/mng_data.h"
#include "console/shell/frame_commands.h"
#include "console/shell/recording_frame_view.h"
#include "console/wire/management_records.h"
#include "platform/ipv4_subnet.h"
#include "support/agent_process.h"
#include "support/child_process.h"
#include "support/console_group_fixture.h"
#include "support/eventually.h"
#include "support/port_lock.h"
#include "support/pty_line.h"
#include "support/temp_root.h"
#include "support/upssim_process.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using hx5console::CFrameCommands;
namespace channel = hx5console::channel;
namespace tg = hx5::telegram;

constexpr char kServiceAddress[] = "127.0.0.2";
constexpr std::uint16_t kPort = 3307;

using FixtureDevice = hx5test::ConsoleFixtureDevice;
constexpr FixtureDevice kDevices[] = {
    {0, 12, 12, 0, "CONTROLLER"}, {1, 13, 13, 1, "MEMBER-PC"}, {2, 20, 20, 2, "ROUTER"}, {3, 50, 50, 2, "STORAGE"}};

// ---- the parts the channel is given, as the test drives them

// What the channel sent, and the alert numbers of the 142s it took in.
class Traffic : public channel::IDatagramObserver {
 public:
  void DatagramSent(std::span<const std::uint8_t> datagram) override { sent.emplace_back(datagram.begin(), datagram.end()); }
  void DatagramReceived(std::span<const std::uint8_t> telegram) override {
    if (telegram.size() >= tg::kPayloadOffset + 14 && telegram[tg::kIdOffset] == 142) {
      alerts.push_back(tg::ReadU16(telegram.data(), tg::kPayloadOffset + 12));
    }
  }
  std::vector<Bytes> sent;
  std::vector<std::uint16_t> alerts;
};

// Timers on the real clock, fired by the test's loop.
class LoopTimers : public channel::ITimerHost {
 public:
  void StartTimer(int id, int intervalMs) override {
    timers_[id] = {std::chrono::milliseconds(intervalMs), std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs)};
  }
  void KillTimer(int id) override { timers_.erase(id); }
  std::vector<int> Due() {
    std::vector<int> due;
    const auto now = std::chrono::steady_clock::now();
    for (auto& [id, timer] : timers_) {
      if (timer.next > now) continue;
      due.push_back(id);
      timer.next = now + timer.period;
    }
    return due;
  }

 private:
  struct Timer {
    std::chrono::milliseconds period;
    std::chrono::steady_clock::time_point next;
  };
  std::map<int, Timer> timers_;
};


// A page that asks for the group record once more, as the pages that show
// it will.
class GroupRecordPage : public channel::IPage {
 public:
  explicit GroupRecordPage(channel::CRequestChannel& channel) : channel_(channel) {}
  bool FillRequest(channel::SendRequest& request) override { return request_.Fill(channel_, request); }
  bool RequestDone(int error, channel::ReplyRecord* reply) override {
    if (!request_.Take(error, reply)) return false;
    record = request_.LastPayload();
    return true;
  }
  void DisableAfterError() override {}
  Bytes record;

 private:
  channel::CRequestChannel& channel_;
  channeltest::OneRequest request_{118};
};

class ConsoleCoreE2eTest : public testing::Test {
 protected:
  // The service as a controller on the UPS simulator. prepared: a group set
  // up before (not new, so the first link leaves it as it is), three load
  // segments and four devices; else a new group, which the first link sets
  // up from the UPS (one segment, this PC alone).
  void StartService(bool prepared) {
    hx5test::ConsoleGroupFixture fixture;
    if (prepared) fixture.devices.assign(std::begin(kDevices), std::end(kDevices));
    ASSERT_TRUE(hx5test::WriteConsoleGroupFixture(temp_, kServiceAddress, kPort, line_.slavePath(), fixture));

    controller_ = std::make_unique<hx5test::ControllerOnSimulator>(temp_, line_);
    ASSERT_TRUE(controller_->Linked()) << Diag();
    ASSERT_EQ(port_.Open(0x7F000001), 0);
    channel::ChannelAddresses addresses;
    addresses.serviceText = kServiceAddress;
    addresses.service = *hx5::ParseDottedIpv4(kServiceAddress);
    addresses.servicePort = kPort;
    addresses.localText = "127.0.0.1";
    addresses.localPort = port_.LocalPort();
    commands_ = std::make_unique<CFrameCommands>(live_, view_, progress_);
    channel::ChannelParts parts = channeltest::FakeParts(port_, timers_, progress_, messages_, *commands_, posted_);
    parts.observer = &traffic_;
    channel_ = std::make_unique<channel::CRequestChannel>(addresses, parts);
    commands_->Attach(*channel_);
    timers_.StartTimer(channel::kSecondTimerId, 1000);
  }
  std::string Diag() const { return temp_.DiagLogText(); }
  int CountOf(const std::string& text) const {
    const std::string log = Diag();
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  int AlertedCount(int code) const { return CountOf("UPS event " + std::to_string(code) + " ("); }

  // The window's event loop: posted calls, datagrams and timer ticks, until
  // done or the time is up.
  bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      posted_.RunAll();
      pollfd watch{port_.Descriptor(), POLLIN, 0};
      if (poll(&watch, 1, 20) == 1) port_.ReadWaiting(*channel_);
      for (int id : timers_.Due()) channel_->OnTimer(id);
    }
    return true;
  }
  std::vector<std::uint8_t> SentIds() const {
    std::vector<std::uint8_t> ids;
    for (const Bytes& d : traffic_.sent) ids.push_back(d[tg::kIdOffset]);
    return ids;
  }
  static std::uint16_t Word(const Bytes& d, std::size_t at) { return tg::ReadU16(d.data(), at); }
  // The alert numbers of the 142s that came, in order.
  std::vector<std::uint16_t> AlertNumbers() const { return traffic_.alerts; }
  // Whether alert number came among the 142s after the first `from`.
  bool AlertsSince(std::size_t from, std::uint16_t number) const {
    const auto& alerts = traffic_.alerts;
    return from < alerts.size() && std::find(alerts.begin() + static_cast<std::ptrdiff_t>(from), alerts.end(), number) != alerts.end();
  }

  hx5test::TempRoot temp_;
  hx5test::PortLock portLock_{kPort};
  hx5test::PtyLine line_{/*inheritable=*/true};
  std::unique_ptr<hx5test::ControllerOnSimulator> controller_;

  channel::UdpDatagramPort port_;
  Traffic traffic_;
  LoopTimers timers_;
  channeltest::FakeProgress progress_;
  channeltest::FakeMessages messages_;
  hx5test::RecordingFrameView view_;
  CMngData live_;
  channeltest::PostedCalls posted_;
  std::unique_ptr<CFrameCommands> commands_;
  std::unique_ptr<channel::CRequestChannel> channel_;
};

TEST_F(ConsoleCoreE2eTest, TheStartUpFetchMirrorsTheFilesAndTheCodeFollowsTheCheck) {
  ASSERT_NO_FATAL_FAILURE(StartService(/*prepared=*/true));
  commands_->Start();
  ASSERT_TRUE(RunUntil([&] { return !view_.reloads.empty(); })) << Diag();
  EXPECT_TRUE(view_.errors.empty());

  // The start-up notice, byte by byte.
  ASSERT_FALSE(traffic_.sent.empty());
  const Bytes& first = traffic_.sent.front();
  ASSERT_EQ(first.size(), 244u);
  EXPECT_EQ(first[0], 0xD2);
  EXPECT_EQ(first[1], 0xFF);
  EXPECT_EQ(first[2], 111);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&first[6])), kServiceAddress);
  EXPECT_EQ(Word(first, 38), 0x11);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&first[40])), "127.0.0.1");
  EXPECT_EQ(Word(first, 72), 0x12);
  for (std::size_t at = 74; at < 82; ++at) EXPECT_EQ(first[at], 0) << "header byte " << at;
  EXPECT_EQ(Word(first, 82), 160);
  EXPECT_EQ(Word(first, 84 + 2), 0x12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&first[84 + 4])), "127.0.0.1");
  EXPECT_EQ(Word(first, 84 + 36), port_.LocalPort());

  // The fetch: the group, the three segments, the four devices, the end.
  const std::vector<std::uint8_t> fetch = {111, 118, 119, 120, 120, 120, 121, 122, 122, 122, 122, 113};
  ASSERT_EQ(SentIds(), fetch) << Diag();
  const Bytes& group = traffic_.sent[1];
  EXPECT_EQ(Word(group, 74), 0);
  EXPECT_EQ(Word(group, 78), 0);
  EXPECT_EQ(Word(group, 80), 0);
  EXPECT_EQ(Bytes(traffic_.sent[2].begin() + 84, traffic_.sent[2].end()), (Bytes{3, 0, 0, 0}));
  for (int i = 0; i < 3; ++i) {
    const Bytes& segment = traffic_.sent[3 + i];
    EXPECT_EQ(Word(segment, 74), 1);
    EXPECT_EQ(Word(segment, 78), 2);
    EXPECT_EQ(Word(segment, 80), i);
  }
  EXPECT_EQ(Bytes(traffic_.sent[6].begin() + 84, traffic_.sent[6].end()), (Bytes{4, 0, 0, 0}));
  for (int i = 0; i < 4; ++i) {
    const Bytes& device = traffic_.sent[7 + i];
    EXPECT_EQ(Word(device, 74), 2);
    EXPECT_EQ(Word(device, 78), 3);
    EXPECT_EQ(Word(device, 80), i);
  }
  EXPECT_EQ(Bytes(traffic_.sent[11].begin() + 84, traffic_.sent[11].end()), (Bytes{0, 0, 0, 0}));
  ASSERT_EQ(view_.lines.size(), 1u);
  EXPECT_NE(view_.lines[0].find("との通信を開始しました"), std::string::npos);

  // The mirror holds what the files hold.
  for (const FixtureDevice& d : kDevices) {
    CNodeKey key;
    key.SetLevel(d.kind == 12 ? kLevelControllerDevice : d.kind == 13 ? kLevelMemberDevice : kLevelOtherDevice);
    key.SetSegmentSlot(static_cast<std::uint32_t>(d.segment));
    key.SetDeviceSlot(static_cast<std::uint32_t>(d.slot));
    EXPECT_TRUE(live_.IsNodeValid(key)) << d.name;
    DeviceSummary summary;
    ASSERT_TRUE(live_.GetDeviceSummary(summary, key)) << d.name;
    EXPECT_EQ(summary.name, d.name);
    EXPECT_EQ(summary.kind, d.kind);
    EXPECT_EQ(summary.type, d.type);
  }
  for (int s = 0; s < 3; ++s) {
    CNodeKey key;
    key.SetLevel(kLevelSegment);
    key.SetSegmentSlot(static_cast<std::uint32_t>(s));
    EXPECT_TRUE(live_.IsNodeValid(key)) << "segment " << s;
  }
  const MngGroupRecord& mirrored = live_.GetBlock()->group;
  EXPECT_EQ(Bytes(mirrored.bytes.begin() + 132, mirrored.bytes.begin() + 182), Bytes(50, 0))
      << "the access code before the check";

  // The code passes the check; the group record now carries it.
  commands_->Authenticate("ups");
  ASSERT_TRUE(RunUntil([&] { return !view_.access.empty(); })) << Diag();
  ASSERT_TRUE(view_.access.front());
  GroupRecordPage page(*channel_);
  commands_->SetPageOnScreen(&page);
  channel_->PostQueuePage(118, &page);
  ASSERT_TRUE(RunUntil([&] { return !page.record.empty(); })) << Diag();
  const auto code = ScrambledAccessCodeRecord("ups");
  ASSERT_GE(page.record.size(), 182u);
  EXPECT_EQ(Bytes(page.record.begin() + 132, page.record.begin() + 182), Bytes(code.begin(), code.end()));

}

TEST_F(ConsoleCoreE2eTest, AlertsComeOnceTheFetchIsOverAndEndWithTheEndNotice) {
  ASSERT_NO_FATAL_FAILURE(StartService(/*prepared=*/false));
  ASSERT_EQ(controller_->ups().Control("alarm 57 on"), "ok");
  ASSERT_TRUE(hx5test::Eventually([&] { return AlertedCount(357) >= 1; }, 30s)) << Diag();

  // The alert kept for a console reaches this one once its fetch is over;
  // it answers with an empty acknowledgement.
  commands_->Start();
  ASSERT_TRUE(RunUntil([&] { return !view_.reloads.empty(); })) << Diag();
  // The countdown's own alert may come before or after it.
  ASSERT_TRUE(RunUntil([&] { return AlertsSince(0, 357); })) << testing::PrintToString(AlertNumbers()) << Diag();
  ASSERT_TRUE(RunUntil([&] { return SentIds().back() == 142; })) << "no acknowledgement";
  EXPECT_EQ(traffic_.sent.back()[1], 0);
  EXPECT_EQ(traffic_.sent.back().size(), 84u);
  const std::vector<std::uint8_t> ids = SentIds();
  EXPECT_LT(std::find(ids.begin(), ids.end(), 113), std::find(ids.begin(), ids.end(), 142)) << "an alert before the fetch's end";

  // The power comes back: the announced console hears it at once.
  ASSERT_EQ(controller_->ups().Control("alarm 57 off"), "ok");
  const std::size_t beforeRecovery = AlertNumbers().size();
  ASSERT_TRUE(RunUntil([&] { return AlertsSince(beforeRecovery, 657); }))
      << testing::PrintToString(AlertNumbers()) << Diag();

  // After the end notice the service tells this console nothing more.
  commands_->End();
  ASSERT_TRUE(RunUntil([&] { return view_.closed; })) << Diag();
  EXPECT_EQ(SentIds().back(), 128);
  const auto failureAlerts = [&] { return std::count(traffic_.alerts.begin(), traffic_.alerts.end(), 357); };
  const auto alertsBefore = failureAlerts();
  const int failuresBefore = AlertedCount(357);
  ASSERT_EQ(controller_->ups().Control("alarm 57 on"), "ok");
  // Logged at once, alerted once the wink is over.
  ASSERT_TRUE(RunUntil([&] { return AlertedCount(357) >= failuresBefore + 2; })) << Diag();
  // The alert goes out, if at all, as the event is alerted; a probe's
  // round trip after it gives any such datagram the time to arrive.
  GroupRecordPage probe(*channel_);
  commands_->SetPageOnScreen(&probe);
  channel_->SetExiting(false);
  channel_->PostQueuePage(118, &probe);
  RunUntil([&] { return !probe.record.empty(); });
  // (An alert that came as the notice left goes unanswered and comes again.)
  EXPECT_EQ(failureAlerts(), alertsBefore) << testing::PrintToString(AlertNumbers()) << Diag();
  ASSERT_EQ(controller_->ups().Control("alarm 57 off"), "ok");
}

}  // namespace
