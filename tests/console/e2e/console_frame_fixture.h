// The console's main window in the test process, offscreen, beside a real
// service: hx5agent a controller of group "GRP-A" (segments 0-2, devices
// CTRL, MEMBER, PC1 and HUB, access code "abcd1234") on the UPS simulator;
// the frame's timers on the test's clock, its boxes answered by a script.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QTreeWidgetItem>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "common/telegram_header.h"
#include "console/channel/channel_fakes.h"
#include "console/channel/one_request.h"
#include "console/channel/udp_datagram_port.h"
#include "console/data/mng_holders.h"
#include "console/shell/main_frame.h"
#include "console/shell/window_bus_listener.h"
#include "console/views/fixture_mirror.h"
#include "console/views/log_view.h"
#include "console/views/tree_images.h"
#include "platform/ipv4_subnet.h"
#include "platform/locations.h"
#include "platform/session_bus.h"
#include "console/shell/scripted_dialogs.h"
#include "support/agent_process.h"
#include "support/child_process.h"
#include "support/console_group_fixture.h"
#include "support/eventually.h"
#include "support/port_lock.h"
#include "support/pty_line.h"
#include "support/qt/qt_test_app.h"
#include "support/temp_root.h"
#include "support/upssim_process.h"

namespace consolee2e {


using namespace std::chrono_literals;
using namespace hx5console;
using Bytes = std::vector<std::uint8_t>;
namespace tg = hx5::telegram;

constexpr char kServiceAddress[] = "127.0.0.2";
constexpr std::uint16_t kPort = 3311;
constexpr char kCode[] = "abcd1234";
constexpr std::uint32_t kNobody = 65534;

// The first number is what Key takes as device and the fourth what it takes as segment: PC1, with
// 2 and 1, is Key(kLevelOtherDevice, 1, 2).
const std::vector<hx5test::ConsoleFixtureDevice> kDevices = {
    {0, 12, 12, 0, "CTRL"}, {1, 13, 13, 1, "MEMBER"}, {2, 20, 20, 1, "PC1"}, {3, 50, 50, 2, "HUB"}};

// Keeps a copy of each datagram in order of arrival and never clears them. Tests remember
// sent.size() and look only at what follows that index.
class Traffic : public channel::IDatagramObserver {
 public:
  // The span is only a view of the caller's bytes, so they are copied before the call returns.
  void DatagramSent(std::span<const std::uint8_t> datagram) override { sent.emplace_back(datagram.begin(), datagram.end()); }
  void DatagramReceived(std::span<const std::uint8_t> telegram) override {
    received.emplace_back(telegram.begin(), telegram.end());
  }
  std::vector<Bytes> sent, received;
  std::vector<int> SentIds() const {
    std::vector<int> ids;
    // The byte is read without a length check, so each datagram must reach past kIdOffset.
    for (const Bytes& d : sent) ids.push_back(d[tg::kIdOffset]);
    return ids;
  }
  // The 142s that carried alert number.
  int AlertsReceived(int number) const {
    return static_cast<int>(std::count_if(received.begin(), received.end(), [number](const Bytes& d) {
      // The number takes bytes 12 and 13 after the header, hence at least 14 bytes. The length is
      // tested first, so a 142 with an empty body is passed over, not read beyond its end.
      return d[tg::kIdOffset] == 142 && d.size() >= tg::kHeaderSize + 14 &&
             tg::ReadU16(d.data(), tg::kHeaderSize + 12) == number;
    }));
  }
  int ReceivedCount(int id) const {
    return static_cast<int>(std::count_if(received.begin(), received.end(),
                                          [id](const Bytes& d) { return d[tg::kIdOffset] == id; }));
  }
};

// A page of the display mode's first tab that asks the service, when told,
// to delete its measurement log (91): a setting only an authenticated
// console may make.
class ScriptedPage : public CConsolePage {
 public:
  // The channel is held as a reference to the fixture's pointer, because the page is built while
  // that is still null. Ask may be called only after OpenFrame has set it.
  ScriptedPage(int id, channel::CRequestChannel*& channel) : CConsolePage(id), channel_(channel) {}
  // This only queues the request; its content is written when FillRequest is called.
  void Ask() { channel_->PostQueuePage(91, this); }
  bool FillRequest(channel::SendRequest& request) override { return request_.Fill(*channel_, request); }
  bool RequestDone(int error, channel::ReplyRecord* reply) override {
    // A reply that OneRequest does not take leaves statuses unchanged, so a new entry there means
    // the page's own request was answered.
    if (!request_.Take(error, reply)) return false;
    statuses.push_back(request_.LastStatus());
    return true;
  }
  std::vector<int> statuses;

 protected:
  QWidget* MakeWindow(QWidget* parent) override { return new QWidget(parent); }

 private:
  channel::CRequestChannel*& channel_;
  channeltest::OneRequest request_{91};
};

inline CNodeKey Key(std::uint32_t level, int segment = 0, int device = 0) { return hx5test::NodeKey(level, segment, device); }

// Gives CP932 bytes, to compare with the tests' literals. A null item yields "(none)", so a failed
// lookup shows as a mismatch.
inline std::string ItemText(const QTreeWidgetItem* item) { return item ? hx5test::Cp932(item->text(0)) : "(none)"; }

// SetUp starts the service, and each test then calls OpenFrame and Loaded before it touches the
// window. Nothing moves by itself in the frame: RunUntil drives its events, and the fakes hold its
// timers and progress window.
class ConsoleFrameE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    hx5test::ConsoleGroupFixture fixture;
    fixture.groupName = "GRP-A";
    fixture.groupNode = true;
    fixture.accessCode = kCode;
    fixture.devices = kDevices;
    // The configuration must be on disk before the controller below is started from the same
    // folder.
    ASSERT_TRUE(hx5test::WriteConsoleGroupFixture(temp_, kServiceAddress, kPort, line_.slavePath(), fixture));
    controller_ = std::make_unique<hx5test::ControllerOnSimulator>(temp_, line_);
    ASSERT_TRUE(controller_->Linked()) << Diag();
  }
  void TearDown() override {
    // The frame goes first, as it works with pointers to the members below. The mirror is shared
    // by the whole process, so it is emptied to keep this group out of the next test.
    frame_.reset();
    LiveMngData().CopyFrom(CMngData());
  }

  // The frame in this process, talking from 127.0.0.1 to the service.
  void OpenFrame() {
    // 0x7F000001 is 127.0.0.1. The port must be open before LocalPort is read for the frame's
    // addresses.
    ASSERT_EQ(port_.Open(0x7F000001), 0);
    FrameParts parts;
    parts.addresses.serviceText = kServiceAddress;
    parts.addresses.service = *hx5::ParseDottedIpv4(kServiceAddress);
    parts.addresses.servicePort = kPort;
    parts.addresses.localText = "127.0.0.1";
    parts.addresses.localPort = port_.LocalPort();
    parts.port = &port_;
    parts.dialogs = &dialogs_;
    parts.timers = &timers_;
    parts.progress = &progress_;
    parts.observer = &traffic_;
    frame_ = std::make_unique<CMainFrame>(parts);
    // From here on groupPage_ can reach the channel too, through its reference.
    channel_ = &frame_->Channel();
    frame_->show();
    frame_->OnFrameStart();
  }
  // The window's event loop until done or the time is up. The progress
  // window's finishing delays pass at once; the frame's second does not.
  bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
    // The limit is looked at only between passes. On a timeout the result is false and no failure
    // is recorded, so the caller has to assert it.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QCoreApplication::processEvents();
      // Erase returns 1 only if the timer was running, so it fires once for each start. Other
      // timers stay in the set until a test calls OnTimer itself.
      if (timers_.running.erase(channel::kProgressEndTimerId) != 0) channel_->OnTimer(channel::kProgressEndTimerId);
      if (progress_.running && progress_.closeTimerMs > 0) {
        // Cleared before the close, so that the next pass does not close the window again.
        progress_.closeTimerMs = 0;
        progress_.Close();
      }
      pollfd watch{port_.Descriptor(), POLLIN, 0};
      // Sleeps up to 20 ms but wakes as soon as a datagram arrives. Nothing is read here, so the
      // outcome of the poll can be ignored.
      poll(&watch, 1, 20);
    }
    // One more pass handles the events that the last step left in the queue.
    QCoreApplication::processEvents();
    return true;
  }
  bool Loaded() {
    const bool loaded = RunUntil([&] {
      // All four must hold together, since a log line or a filled tree alone can appear while the
      // fetch is still running.
      return frame_->LogView().LineCount() > 0 && frame_->Tree().HasItems() && frame_->Tree().SelectedKey().has_value() &&
             !progress_.running;
    });
    if (!loaded) {
      ADD_FAILURE() << "log lines " << frame_->LogView().LineCount() << ", tree items " << frame_->Tree().HasItems()
                    << ", selection " << frame_->Tree().SelectedKey().has_value() << ", progress " << progress_.running;
    }
    return loaded;
  }
  bool Authenticate(const std::string& code) {
    const std::size_t before = traffic_.sent.size();
    // The answer has to be in the script before the command opens the box that asks for it.
    dialogs_.codes.push_back(code);
    frame_->OnCommand(kCmdAccessCode);
    // A new datagram is required first, because no 123 is awaited before the request goes out and
    // the wait would end at once. True means the exchange is over, not that the code was accepted:
    // a refused one returns true as well.
    return RunUntil([&] { return traffic_.sent.size() > before && channel_->AwaitedCode() != 123 && !progress_.running; });
  }
  std::string Diag() const { return temp_.DiagLogText(); }
  int AlertedCount(int code) const {
    // The " (" closes the number, so a search for 35 does not count lines of event 357.
    const std::string log = Diag(), text = "UPS event " + std::to_string(code) + " (";
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // Members are destroyed from the last to the first, so the controller is gone before its line,
  // its port lock and this folder.
  hx5test::TempRoot temp_;
  hx5test::PortLock portLock_{kPort};
  hx5test::PtyLine line_{/*inheritable=*/true};
  std::unique_ptr<hx5test::ControllerOnSimulator> controller_;

  channel::UdpDatagramPort port_;
  hx5test::ScriptedDialogs dialogs_;
  channeltest::FakeTimers timers_;
  channeltest::FakeProgress progress_;
  Traffic traffic_;
  // Null until OpenFrame, and owned by the frame, so it must not be used after frame_ is reset.
  channel::CRequestChannel* channel_ = nullptr;
  // Takes the group information page's place where a test registers it.
  ScriptedPage groupPage_{kPageGroupInfo, channel_};
  // Declared last, so that it is destroyed before the port, dialogs, timers and observer it was
  // given.
  std::unique_ptr<CMainFrame> frame_;
};

}  // namespace consolee2e
