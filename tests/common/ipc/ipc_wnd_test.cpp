/*
 * Tests CIpcWnd from both sides: as the service's window on a thread of its own, and as the
 * monitor's window on the test's thread. Records and messages enter through direct calls, real
 * loopback datagrams or the session bus; what the window lets through is noted by OwnerThread or
 * NotedWindow and compared. Work on the service's window is run on its own thread through RunHere.
 * Where timing matters a fake clock is installed before the window exists and removed after it is
 * gone.
 */
#include "common/ipc/ipc_wnd.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "common/hx5a_thread.h"
#include "common/ipc/ipc_data.h"
#include "common/system_info.h"
#include "platform/diag_log_limit.h"
#include "platform/loopback_udp.h"
#include "platform/privilege.h"
#include "platform/ready_wait.h"
#include "platform/session_bus.h"
#include "platform/sync.h"
#include "platform/time_source.h"
#include "support/eventually.h"
#include "support/temp_root.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kUnprivilegedUid = 54321;  // no such user: never privileged

// Builds the bytes that a peer would send, with reply fields that default to no reply wanted. The
// data length is set before the fill because it decides how much of the data area may be written.
Bytes Flat(std::uint32_t code, std::uint32_t dataLength, std::uint8_t fill = 0,
           std::uint32_t replyMessage = 0, std::uint32_t replyTarget = 0,
           std::uint32_t replyState = 0) {
  CIpcData record(code, replyMessage, replyTarget);
  record.Header().replyState = replyState;
  record.SetDataLength(dataLength);
  std::memset(record.Data(), fill, dataLength);
  Bytes flat(record.GetFlatSize());
  record.Flatten(flat.data());
  return flat;
}

// The uid and the flag are kept in agreement, since the window decides by the flag and names the
// uid in its log lines.
LocalUdpSender Sender(bool privileged, std::uint16_t port = 40000) {
  LocalUdpSender sender;
  sender.port = port;
  sender.uid = privileged ? 0u : kUnprivilegedUid;
  sender.privileged = privileged;
  return sender;
}

// The control's stand-in: the window lives on this thread, as on the
// control's; every thread message is noted, and a poll (2232) is answered.
class OwnerThread : public CHx5aThread {
 public:
  struct Got {
    std::uint32_t message;
    std::uint32_t code;  // of the record that came with it, 0 without
    Bytes data;
  };

  // The setup runs on the new thread, after the window is built and before Start returns, and can
  // thus install a fake source before anything uses the real one.
  OwnerThread(IpcWndSettings settings, std::function<void(CIpcWnd&)> setup = {})
      : settings_(std::move(settings)), setup_(std::move(setup)) {}
  ~OwnerThread() override {
    PostQuit(0);
    WaitForEnd();
  }

  // The reference is good until the thread ends, because ExitInstance destroys the window.
  CIpcWnd& Start() {
    EXPECT_TRUE(CreateThread());
    EXPECT_TRUE(started_.Wait(5000));
    return *window_;
  }
  // Runs work on this thread, the window's, and waits for it.
  void RunHere(const std::function<void()>& work) {
    // To be called from another thread: the owner itself would wait here for a task that it alone
    // can run. A failed ASSERT leaves this function but not the calling test.
    hx5::Event done;
    ASSERT_TRUE(hx5::PostThreadTask(GetThreadId(), [&] {
      work();
      done.Set();
    }));
    ASSERT_TRUE(done.Wait(5000));
  }

  std::vector<Got> Messages() {
    std::lock_guard guard(mutex_);
    return got_;
  }
  // Waits, at most realMs, until count messages came.
  std::vector<Got> WaitForMessages(std::size_t count, int realMs = 5000) {
    // On a timeout the messages so far are returned, and more than count may have come; callers
    // have to check the size.
    for (int i = 0; i < realMs && Messages().size() < count; ++i) std::this_thread::sleep_for(1ms);
    return Messages();
  }
  std::atomic<int> suspends{0};
  hx5::Event suspended;
  // Records kept without a reply, past the window's end.
  std::vector<std::unique_ptr<CIpcData>> kept;

  // Counted before the event is set, as in the order a waiting test relies on when it reads the
  // count.
  void OnSuspend() override {
    ++suspends;
    suspended.Set();
  }

 protected:
  bool InitInstance() override {
    window_ = std::make_unique<CIpcWnd>(*this, settings_);
    if (setup_) setup_(*window_);
    started_.Set();
    return true;
  }
  int ExitInstance() override {
    window_.reset();
    return CHx5aThread::ExitInstance();
  }
  void OnThreadMessage(hx5::ThreadMessage& message) override {
    // Taking the record makes this function its owner; messages without one give null, which the
    // lines below allow for.
    std::unique_ptr<CIpcData> record = message.object.Take<CIpcData>();
    Got got{message.message, record ? record->Code() : 0, {}};
    // The bytes are copied before the reply is built, because the reply reuses the same record and
    // overwrites them.
    if (record) got.data.assign(record->Data(), record->Data() + record->DataLength());
    if (record && record->Code() == 2232) {
      // The reply carries the request's first data byte back, doubled.
      const std::uint8_t mark = record->DataLength() ? record->Data()[0] : 0;
      record->SetDataLength(3172);
      // memset keeps the low byte of the product: a mark of 10 fills the reply with 20, and 200
      // would give 144.
      std::memset(record->Data(), mark * 2, 3172);
      record->ReplyIfRequested();
    } else if (record && record->Code() == 2233) {
      // The record must outlive this call unanswered, or there would be nothing left to answer
      // once the window is gone.
      kept.push_back(std::move(record));
    }
    // Noting the message comes last. A test that sees it under the lock knows that the reply was
    // attempted and that a kept record is already in its list.
    std::lock_guard guard(mutex_);
    got_.push_back(std::move(got));
  }

 private:
  IpcWndSettings settings_;
  std::function<void(CIpcWnd&)> setup_;
  std::unique_ptr<CIpcWnd> window_;
  hx5::Event started_;
  std::mutex mutex_;
  std::vector<Got> got_;
};

class IpcWndTest : public testing::Test {
 protected:
  // The temporary root is a member, so it is in place when the cache is cleared here and still
  // there when the destructor clears it again. What one test caches does not reach the next.
  IpcWndTest() { ResetSystemInfoCache(); }
  ~IpcWndTest() override { ResetSystemInfoCache(); }

  // The service's settings on a free port of a test services file.
  IpcWndSettings ServiceSettings() {
    // Port 0 lets the system choose a free port. The probe is closed before the number goes into
    // the services file, because the window has to bind that port itself.
    hx5::LoopbackUdpSocket probe;
    EXPECT_EQ(probe.Open(0), 0);
    servicePort_ = probe.LocalPort();
    probe.Close();
    temp_.WriteRootFile("etc/services", "hx5umb " + std::to_string(servicePort_) + "/udp\n");
    return IpcWndSettings::Service();
  }
  std::size_t LogCount(const std::string& text) const {
    const std::string log = temp_.DiagLogText();
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  hx5test::TempRoot temp_;
  std::uint16_t servicePort_ = 0;
};

TEST_F(IpcWndTest, ServicePassesOnItsRequestsAndSettingsOnlyFromPrivilegedSenders) {
  OwnerThread owner(ServiceSettings());
  CIpcWnd& window = owner.Start();
  // These two sets are the whole list: 10 codes for everyone and 11 more for privileged senders.
  // The other 10 codes between 2220 and 2250 must be turned away from both.
  const std::set<std::uint32_t> forEveryone = {2225, 2226, 2230, 2232, 2233, 2234,
                                               2235, 2237, 2238, 2246};
  const std::set<std::uint32_t> forPrivileged = {2227, 2228, 2229, 2236, 2239, 2240,
                                                 2241, 2242, 2244, 2245, 2247};

  std::vector<std::uint32_t> expected;
  for (const bool privileged : {false, true}) {
    for (std::uint32_t code = 2220; code <= 2250; ++code) {
      // The fill is the low byte of the code, for instance 0xB1 for 2225, which ties the delivered
      // data to its request.
      const Bytes flat = Flat(code, 5, static_cast<std::uint8_t>(code));
      const bool passes = forEveryone.count(code) || (privileged && forPrivileged.count(code));
      hx5::ResetDiagLogLimits();  // a line for each refusal, though from one sender
      EXPECT_EQ(window.OnLocalUdpBlock(code, flat.data(), flat.size(), Sender(privileged)), passes)
          << code << (privileged ? " privileged" : " unprivileged");
      // The unprivileged round adds 10 codes and the privileged one 21, 31 messages in all, in the
      // order they must arrive.
      if (passes) expected.push_back(code);
    }
    // A notification travels from the service outwards, and not even a privileged sender may hand
    // one in.
    const Bytes notification = Flat(2024, 276);
    EXPECT_FALSE(window.OnLocalUdpBlock(2024, notification.data(), notification.size(),
                                        Sender(privileged)));
  }

  const auto got = owner.WaitForMessages(expected.size());
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].message, expected[i]) << "posted under its own code";
    EXPECT_EQ(got[i].code, expected[i]);
    EXPECT_EQ(got[i].data, Bytes(5, static_cast<std::uint8_t>(expected[i])));
  }
  for (std::uint32_t code : forPrivileged) {
    EXPECT_EQ(LogCount("IPC request " + std::to_string(code) + " from uid " +
                       std::to_string(kUnprivilegedUid) + " refused"),
              1u)
        << code;
  }
  // Unknown codes are turned away as well, but without the word counted here; the 11 privileged
  // ones must be the whole sum.
  EXPECT_EQ(LogCount("refused"), forPrivileged.size()) << temp_.DiagLogText();
}

TEST_F(IpcWndTest, OtherProcessesMayOnlyEndTheServiceAndOnlyWhenPrivileged) {
  OwnerThread owner(ServiceSettings());
  CIpcWnd& window = owner.Start();
  // One of the cases below sends over the session bus, which needs the window to be registered
  // there.
  ASSERT_TRUE(window.IsOnBus());

  struct Case {
    const char* how;
    std::function<void()> send;
    // Whether the message must reach the owner as kStopMessage. The owner here just notes it and
    // runs on, which lets all cases share one window.
    bool stops;
  };
  auto relay = [&](LocalUdpDelivery mode, std::uint32_t message, std::uint32_t wParam,
                   bool privileged) {
    // Mode, message, parameter and flag are captured by value, as the outer lambda's parameters
    // are gone when the returned function runs; the window lives on and is held by reference.
    return [&window, mode, message, wParam, privileged] {
      // The result is false for the accepted end request too, so acceptance has to be judged by
      // what the owner receives.
      EXPECT_FALSE(window.OnLocalUdpMessage(mode, message, wParam, 0, Sender(privileged)));
    };
  };
  const Case cases[] = {
      {"relayed post, unprivileged", relay(LocalUdpDelivery::kPost, 0x7F00, 0, false), false},
      {"relayed send, unprivileged", relay(LocalUdpDelivery::kSendWithTimeout, 0x7F00, 0, false),
       false},
      {"relayed resume", relay(LocalUdpDelivery::kPost, hx5::WM_POWERBROADCAST, 7, true), false},
      {"relayed suspend", relay(LocalUdpDelivery::kSendWithTimeout, hx5::WM_POWERBROADCAST, 4, true),
       false},
      {"relayed copy data", relay(LocalUdpDelivery::kPost, hx5::WM_COPYDATA, 0, true), false},
      {"relayed close", relay(LocalUdpDelivery::kPost, hx5::WM_CLOSE, 0, true), false},
      {"relayed end request, privileged", relay(LocalUdpDelivery::kPost, 0x7F00, 0, true), true},
      {"session bus, this process",
       [&] {
         // Sent by this process, yet over the bus it is treated like a message of another one, and
         // the outcome depends on the rights of the user running the test.
         EXPECT_TRUE(hx5::PostToNamedWindow(GetServiceWindowName(), 0x7F00, 0, 0));
       },
       hx5::IsPrivilegedUser(hx5::CurrentUserId())},
      {"this process's own end request",
       [&] { EXPECT_TRUE(hx5::PostWindowMessage(window.Handle(), 0x7F00)); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    hx5::ResetDiagLogLimits();  // a line for each refusal, though from one sender
    // Counting from here keeps the messages of earlier cases out of the check.
    const std::size_t before = owner.Messages().size();
    c.send();
    if (c.stops) {
      const auto got = owner.WaitForMessages(before + 1);
      ASSERT_EQ(got.size(), before + 1);
      EXPECT_EQ(got[before].message, CIpcWnd::kStopMessage);
    }
    // A marker from this process shows that the window got past the message.
    const Bytes marker = Flat(2232, 0);
    window.OnLocalUdpBlock(2232, marker.data(), marker.size(), Sender(true));
    // A stopping case adds the stop message and the marker, any other the marker alone; one
    // message too many means that a refused one got through.
    const std::size_t count = before + (c.stops ? 2 : 1);
    const auto got = owner.WaitForMessages(count);
    ASSERT_EQ(got.size(), count);
    EXPECT_EQ(got.back().message, 2232u);
  }
  // The bus's datagram takes a path of its own: wait for its line too.
  const bool testRunsPrivileged = hx5::IsPrivilegedUser(hx5::CurrentUserId());
  // Six relayed cases are refused in any event: two for lack of privilege and four for what they
  // ask. The bus case is the seventh when the test's user is not privileged.
  const std::size_t refusals = testRunsPrivileged ? 6 : 7;
  for (int i = 0; i < 200 && LogCount("of another process refused") < refusals; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(LogCount("of another process refused"), refusals) << temp_.DiagLogText();
  // Just the two unprivileged end requests are refused for this reason; the other relayed refusals
  // came from a privileged sender.
  EXPECT_EQ(LogCount("from uid " + std::to_string(kUnprivilegedUid) +
                     " of another process refused: the sender is not privileged"),
            2u)
      << temp_.DiagLogText();
}

// One whole block as the bridge's datagram.
Bytes WholeDatagram(std::uint32_t message, LocalUdpDelivery mode, const IpcMessageBlock& block) {
  // The header and the block lie back to back, and pieceLength has 16 bits, so the block must stay
  // below 65536 bytes.
  Bytes out(LocalUdpDatagram::kHeaderSize + block.Size());
  LocalUdpDatagram head;
  head.message = message;
  head.pieceLength = static_cast<std::uint16_t>(block.Size());
  head.pieceNumber = LocalUdpDatagram::kWholeMessage;
  head.deliveryMode = static_cast<std::uint8_t>(mode);
  head.Encode(out.data());
  std::memcpy(out.data() + LocalUdpDatagram::kHeaderSize, block.Bytes().data(), block.Size());
  return out;
}

// However many ports a user sends from, its refusals give one line per
// reason a minute.
TEST_F(IpcWndTest, AFloodOfRefusedRecordsAndMessagesFromEverNewPortsGivesOneLinePerUserAndReason) {
  OwnerThread owner(ServiceSettings());
  owner.Start();
  const Bytes unknownCode = WholeDatagram(LocalUdpDatagram::kCopyDataMessage,
                                          LocalUdpDelivery::kCopyData,
                                          IpcMessageBlock::FromRecord(CIpcData(9999u)));
  const Bytes close = WholeDatagram(hx5::WM_CLOSE, LocalUdpDelivery::kPost,
                                    IpcMessageBlock::ForWindowMessage(hx5::WM_CLOSE, 0, 0));
  // The sockets stay open until the test ends. A closed one would free its port for a later
  // sender, and there would be fewer than 300 different ports.
  std::vector<std::unique_ptr<hx5::LoopbackUdpSocket>> senders;
  for (int i = 0; i < 300; ++i) {
    auto sender = std::make_unique<hx5::LoopbackUdpSocket>();
    ASSERT_EQ(sender->Open(0), 0);
    for (int k = 0; k < 10; ++k) {
      // Even turns send the unknown code and odd turns the close message: 1500 of each over the
      // 3000 datagrams, for two separate reasons of refusal.
      const Bytes& refused = k % 2 == 0 ? unknownCode : close;
      ASSERT_EQ(sender->SendTo(servicePort_, refused.data(), refused.size()), 0);
    }
    senders.push_back(std::move(sender));
  }
  // What passes the receive buffer is lost: a status request goes every
  // 50 ms until one reaches the owner, after every datagram that did. Each
  // datagram costs a look at the socket table, which a sanitized build on a
  // busy machine takes many seconds over for the whole flood.
  hx5::LoopbackUdpSocket marker;
  ASSERT_EQ(marker.Open(0), 0);
  const Bytes status = WholeDatagram(LocalUdpDatagram::kCopyDataMessage,
                                     LocalUdpDelivery::kCopyData,
                                     IpcMessageBlock::FromRecord(CIpcData(2232u)));
  ASSERT_TRUE(hx5test::Eventually([&, tick = 0]() mutable {
    // The counter starts at 0, which sends the first request at once and then repeats it at every
    // fiftieth look, 1 ms apart.
    if (tick++ % 50 == 0) marker.SendTo(servicePort_, status.data(), status.size());
    return !owner.Messages().empty();
  }, std::chrono::seconds(60), std::chrono::milliseconds(1)));

  EXPECT_EQ(LogCount("IPC code 9999 from port "), 1u) << temp_.DiagLogText();
  // Relayed messages are refused by the window, which tells their user.
  EXPECT_EQ(LogCount("message 0x10 from uid " + std::to_string(hx5::CurrentUserId()) +
                     " of another process refused"),
            1u);
  // Nothing else the flood caused (the window's own start lines aside).
  EXPECT_EQ(LogCount(" WARNING "), 2u) << temp_.DiagLogText();
}

// Plays the monitor: a bridge on a free port that sends to the service.
class MonitorPeer : public LocalUdpReceiver {
 public:
  // Port 0 gives each peer a free port of its own, which is how the service tells several monitors
  // apart.
  explicit MonitorPeer(std::uint16_t servicePort) {
    EXPECT_TRUE(bridge_.StartOnPorts(this, 0, servicePort));
  }
  bool OnLocalUdpBlock(std::uint32_t, const std::uint8_t* record, std::size_t size,
                       const LocalUdpSender&) override {
    auto got = std::make_unique<CIpcData>();
    // The bytes are unpacked into a record of the peer's own, to be looked at long after this call
    // has returned.
    got->Unflatten(size, record);
    std::lock_guard guard(mutex_);
    received_.push_back(std::move(got));
    arrived_.Set();
    return true;
  }
  // Sends a poll of one byte that wants a reply. The mark comes back doubled in the answer, and
  // the reply target shows for which request it was made.
  bool Ask(std::uint8_t mark, std::uint32_t replyTarget) {
    CIpcData request(2232, 2026, replyTarget);
    request.Header().replyState = CIpcData::kReplyRequested;
    request.SetDataLength(1);
    request.Data()[0] = mark;
    return bridge_.SendRecordTo(bridge_.PeerPort(), request);
  }
  // The records that came within realMs.
  std::size_t WaitFor(std::size_t count, int realMs = 5000) {
    // Runs realMs / 10 rounds of at most 10 ms each. The count is looked at anew in every round,
    // so several arrivals behind one signal are not missed.
    for (int i = 0; i < realMs / 10; ++i) {
      {
        // The lock is released before the wait below; held through it, it would keep the incoming
        // record out of the list.
        std::lock_guard guard(mutex_);
        if (received_.size() >= count) break;
      }
      arrived_.Wait(10);
    }
    std::lock_guard guard(mutex_);
    return received_.size();
  }
  const CIpcData& Record(std::size_t i) {
    std::lock_guard guard(mutex_);
    // The list holds pointers, and the reference stays good when later arrivals make the list
    // grow.
    return *received_.at(i);
  }

 private:
  CLocalUdpBridge bridge_;
  hx5::Event arrived_{hx5::Event::Mode::kAutoReset};
  std::mutex mutex_;
  std::vector<std::unique_ptr<CIpcData>> received_;
};

TEST_F(IpcWndTest, EachRequestIsAnsweredToTheMonitorThatAskedAndRecordsGoToTheLastOne) {
  OwnerThread owner(ServiceSettings());
  CIpcWnd& window = owner.Start();
  ASSERT_EQ(window.Bridge().OwnPort(), servicePort_);
  CIpcData unasked(2024u);
  unasked.SetDataLength(276);
  // With no monitor heard there is no address to send to, and 0 reports that nothing went out.
  owner.RunHere([&] { EXPECT_EQ(window.SendData(unasked), 0) << "no monitor has spoken yet"; });

  MonitorPeer first(servicePort_), second(servicePort_);
  ASSERT_TRUE(first.Ask(10, 111));
  ASSERT_TRUE(second.Ask(20, 222));
  // The first monitor asks again after the second, which gives it two replies and makes it the
  // last one heard.
  ASSERT_TRUE(first.Ask(30, 111));
  ASSERT_EQ(first.WaitFor(2), 2u);
  ASSERT_EQ(second.WaitFor(1), 1u);

  struct Expected {
    MonitorPeer* peer;
    std::size_t index;
    std::uint32_t target;
    std::uint8_t fill;
  };
  // Marks 10, 20 and 30 come back as 20, 40 and 60. A reply sent to the wrong monitor would show a
  // wrong target or fill.
  for (const Expected& e : {Expected{&first, 0, 111, 20}, Expected{&second, 0, 222, 40},
                            Expected{&first, 1, 111, 60}}) {
    const CIpcData& reply = e.peer->Record(e.index);
    // Copies: a reference to a field of the packed header may be misaligned.
    EXPECT_EQ(std::uint32_t{reply.Header().replyState}, CIpcData::kIsReply);
    EXPECT_EQ(reply.Code(), 2232u);
    EXPECT_EQ(std::uint32_t{reply.Header().replyMessage}, 2026u);
    EXPECT_EQ(std::uint32_t{reply.Header().replyTarget}, e.target);
    ASSERT_EQ(reply.DataLength(), 3172u);
    // The last of the 3172 bytes is checked, which a reply cut short would not have right.
    EXPECT_EQ(reply.Data()[3171], e.fill);
  }

  // A record nobody asked for goes to the monitor heard last.
  owner.RunHere([&] { EXPECT_EQ(window.SendData(unasked), 1); });
  EXPECT_EQ(first.WaitFor(3), 3u);
  EXPECT_EQ(first.Record(2).Code(), 2024u);
  EXPECT_EQ(std::uint32_t{first.Record(2).Header().replyState}, CIpcData::kNoReply);
  // The short wait gives a misdirected record time to show up; the second monitor must still have
  // its one reply.
  EXPECT_EQ(second.WaitFor(2, 200), 1u);
}

TEST_F(IpcWndTest, ARecordThatOutlivesItsWindowIsNotAnswered) {
  auto owner = std::make_unique<OwnerThread>(ServiceSettings());
  CIpcWnd& window = owner->Start();
  // The state asks for a reply, so a missing answer later can come from nothing but the window's
  // end.
  const Bytes about = Flat(2233, 2205, 0, 2035, 5, CIpcData::kReplyRequested);
  ASSERT_TRUE(window.OnLocalUdpBlock(2233, about.data(), about.size(), Sender(false)));
  ASSERT_EQ(owner->WaitForMessages(1).size(), 1u);
  // The list is moved out while the owner still exists; left inside, the records would be
  // destroyed with it.
  std::vector<std::unique_ptr<CIpcData>> kept = std::move(owner->kept);
  owner.reset();  // the thread ends, and its window with it
  ASSERT_EQ(kept.size(), 1u);
  // The record still carries its request for a reply, but the window that would send it is gone:
  // 0, with no use of the dead window.
  EXPECT_EQ(kept[0]->ReplyIfRequested(), 0);
}

// A power-event source that tests fire.
class FakePowerEvents : public hx5::PowerEvents {
 public:
  // The pointer leads to a variable of the test, which receives the handler on Start and is
  // emptied on Stop. That variable has to outlive the window.
  explicit FakePowerEvents(Handler* out) : out_(out) {}
  bool Start(Handler handler) override {
    *out_ = std::move(handler);
    return true;
  }
  void Stop() override { *out_ = nullptr; }

 private:
  Handler* out_;
};

TEST_F(IpcWndTest, SuspendIsHeldForTheStaggerPauseAndResumeTellsTheOwner) {
  hx5::FakeTimeSource clock;
  hx5::SetTimeSource(&clock);
  {
    // Declared before the owner and therefore destroyed after it, as the window's end may still
    // write to it through Stop.
    hx5::PowerEvents::Handler fire;
    OwnerThread owner(ServiceSettings(), [&](CIpcWnd& window) {
      window.UsePowerEvents(std::make_unique<FakePowerEvents>(&fire));
    });
    owner.Start();
    ASSERT_TRUE(fire);

    std::atomic<bool> suspendDone{false};
    // The handler does not return until the suspend is over, and so needs a thread of its own
    // while the test moves the clock.
    std::thread source([&] {
      fire(hx5::PowerEvent::kSuspend);
      suspendDone = true;
    });
    ASSERT_TRUE(owner.suspended.Wait(5000));
    // The source's wait and the window's pause (no close timer runs).
    ASSERT_TRUE(clock.WaitForSleepers(2));
    const std::uint32_t pause = 2 * CHx5aThread::GetStaggerDelay() + 3000;
    // One millisecond short of the pause: with a stagger delay of 0 this is 2999 of 3000 ms. The
    // real 50 ms that follow give a suspend released too early the time to show itself.
    clock.Advance(pause - 1);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(suspendDone) << "the suspend went on before the pause ended";
    clock.Advance(1);
    source.join();
    EXPECT_TRUE(suspendDone);
    EXPECT_EQ(owner.suspends, 1);

    fire(hx5::PowerEvent::kResume);
    const auto got = owner.WaitForMessages(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, CIpcWnd::kResumeMessage);
  }
  // Reset after the block, when the owner's thread no longer uses the clock.
  hx5::SetTimeSource(nullptr);
}

TEST_F(IpcWndTest, TheApplicationCloseWaitsForUptimeAndEndsOnceWithoutDesktopWindows) {
  // Atomic because the test changes it while the window's thread reads it.
  std::atomic<std::uint32_t> uptime{79000};
  OwnerThread owner(ServiceSettings(), [&](CIpcWnd& window) {
    window.CloseLoop().SetTickSource([&] { return uptime.load(); });
  });
  CIpcWnd& window = owner.Start();
  // The missing rule file makes the call return false, but the close is requested all the same, as
  // the rest of the test depends on.
  owner.RunHere([&] { EXPECT_FALSE(window.LoadWindowRules()) << "there is no rule file"; });
  EXPECT_EQ(LogCount("No window rules"), 1u);

  // 1200 ms of real time leave room for two steps of 500 ms, both of which find 79 s and must hold
  // back.
  EXPECT_TRUE(owner.WaitForMessages(1, 1200).empty()) << "closed before 80 s of uptime";
  uptime = 80000;
  const auto got = owner.WaitForMessages(1, 3000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, CIpcWnd::kCloseDoneMessage);
  // Two more steps would fit into this wait; a loop still running would report its end again.
  EXPECT_EQ(owner.WaitForMessages(2, 1200).size(), 1u) << "the close ended twice";
}

// Nothing of the window ticks while no close runs; once asked for, the
// close steps come every 500 ms, and after the close the timer is gone.
TEST_F(IpcWndTest, TheCloseTimerRunsOnlyFromTheCloseRequestToItsEnd) {
  hx5::FakeTimeSource clock;
  hx5::SetTimeSource(&clock);
  {
    std::atomic<int> ticks{0};
    OwnerThread owner(ServiceSettings(), [&](CIpcWnd& window) {
      // Counts how often the loop asks for the uptime, which stands for its steps. The value
      // returned is already long enough for the first step to close.
      window.CloseLoop().SetTickSource([&] {
        ++ticks;
        return CHx5mAppCloseLoop::kUptimeMs;
      });
    });
    CIpcWnd& window = owner.Start();
    // A running timer would be asleep on the fake clock and be seen here within 200 ms.
    EXPECT_FALSE(clock.WaitForSleepers(1, 200)) << "something of the window waits on the clock";
    clock.Advance(60000);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ticks, 0);

    owner.RunHere([&] { window.LoadWindowRules(); });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    // 499 ms after the request no step may have run yet; the one further millisecond below brings
    // the first.
    clock.Advance(CIpcWnd::kCloseTimerMs - 1);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ticks, 0) << "a close step before 500 ms";
    clock.Advance(1);
    const auto got = owner.WaitForMessages(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, CIpcWnd::kCloseDoneMessage);
    EXPECT_EQ(ticks, 1);

    // A second request after the end must not start the timer again, nor report a second end.
    owner.RunHere([&] { window.LoadWindowRules(); });
    EXPECT_FALSE(clock.WaitForSleepers(1, 200)) << "the close started again";
    EXPECT_EQ(owner.Messages().size(), 1u);
  }
  hx5::SetTimeSource(nullptr);
}

// The monitor's copy: an owner window, replies to the window that asked.
class NotedWindow : public hx5::Window {
 public:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> got;  // message, record code

 protected:
  std::int64_t WindowProc(hx5::WindowMessage& m) override {
    // The record is looked at but not taken, and still belongs to the message afterwards.
    const CIpcData* record = m.object.Get<CIpcData>();
    got.emplace_back(m.message, record ? record->Code() : 0);
    return 0;
  }
};

TEST_F(IpcWndTest, MonitorRepliesGoToTheAskingWindowAndNotificationsToTheOwner) {
  const hx5::ThreadId me = hx5::CurrentThreadId();
  // The windows below live on the test's thread, which needs a message queue before anything can
  // be posted to them.
  hx5::OpenMessageQueue(me);
  {
    NotedWindow frame, page;
    IpcWndSettings settings;
    settings.windowName = GetMonitorWindowName();
    settings.acceptance = IpcAcceptance::Monitor();
    // Given a window handle in place of a thread, the IPC window passes its messages on to that
    // window, here the frame.
    CIpcWnd window(frame.Handle(), settings);

    // Names the page as the asking window and 2037 as the message it wants, so the page must get
    // 2037 with the record of code 2238.
    const Bytes reply = Flat(2238, 10, 0, 2037, page.Handle(), CIpcData::kIsReply);
    // No window has the handle 999999. The reply is not dropped but goes to the owner, under its
    // own code 2234 instead of the 2036 asked for.
    const Bytes orphan = Flat(2234, 128, 0, 2036, 999999, CIpcData::kIsReply);
    const Bytes notice = Flat(2042, 0);
    // The monitor does not accept this code even as a reply from a privileged sender, and neither
    // window may see it.
    const Bytes notServed = Flat(2239, 10, 0, 0, 0, CIpcData::kIsReply);
    EXPECT_TRUE(window.OnLocalUdpBlock(2238, reply.data(), reply.size(), Sender(true)));
    EXPECT_TRUE(window.OnLocalUdpBlock(2234, orphan.data(), orphan.size(), Sender(true)));
    EXPECT_TRUE(window.OnLocalUdpBlock(2042, notice.data(), notice.size(), Sender(true)));
    EXPECT_FALSE(window.OnLocalUdpBlock(2239, notServed.data(), notServed.size(), Sender(true)));
    hx5::ThreadMessage m;
    // The body is empty because looking for messages is all that is wanted: the loop drains the
    // queue before the lists are compared.
    while (hx5::PeekMessage(m, 0)) {
    }
    EXPECT_EQ(page.got, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2037, 2238}}));
    EXPECT_EQ(frame.got,
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2234, 2234}, {2042, 2042}}));
  }
  // The queue is closed last, when the windows that used it have been destroyed.
  hx5::CloseMessageQueue(me);
}

}  // namespace
