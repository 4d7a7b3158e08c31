// The socket thread: routing of received telegrams, the reply-wait sweep
// counted in 250-ms ticks while a request waits, the stop of sending after
// an end of monitoring, the flush, and the 5-s retry of a socket that
// cannot open. Its timers run on a fake clock.
#include "agent/routing/socket_thread.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include <memory>
#include <string>
#include <vector>

#include "agent/routing/telegram_of_id.h"
#include "agent/state/control_flags.h"
#include "agent/state/service_state.h"
#include "agent/telegrams/console_sessions.h"
#include "common/records/config_data.h"
#include "common/system_info.h"
#include "platform/diag_log_limit.h"
#include "platform/ipv4_subnet.h"
#include "platform/locations.h"
#include "platform/session_bus.h"
#include "platform/time_source.h"
#include "platform/udp_socket.h"
#include "support/eventually.h"
#include "support/messages_taken.h"
#include "support/seq_test_support.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"

namespace {

namespace tg = hx5::telegram;
using hx5test::Eventually;
using hx5test::TelegramPeer;
using hx5test::TelegramDraft;
using seqtest::ProbeSequence;

std::uint16_t FreePort() {
  hx5::UdpSocket probe;
  probe.Open(0);
  return probe.LocalPort();
}

class SocketThreadTest : public testing::Test {
 protected:
  void SetUp() override {
    hx5::SetTimeSource(&clock_);
    port_ = FreePort();
    temp_.WriteRootFile("etc/services", "hx5um " + std::to_string(port_) + "/udp\n");
    ResetSystemInfoCache();
    hx5::ResetDiagLogLimits();
    hx5m::ClearConsoleSessions();
    hx5m::SetControlBusy(false);
    hx5m::SetSocketState(0);
    CHx5mConfigData::InstallerChoices choices;
    choices.role = CHx5mConfigData::kController;
    config_.SetInstallerValues(choices);
    hx5m::SetConfigData(&config_);
    control_ = std::make_unique<ProbeSequence>(1, false);
    ASSERT_TRUE(control_->CreateThread());
  }

  void TearDown() override {
    // The threads' quit rounds sleep: on the real clock from here on.
    hx5::SetTimeSource(nullptr);
    for (CHx5aThread* thread : std::initializer_list<CHx5aThread*>{socket_.get(), sequence_.get(), control_.get()}) {
      if (thread == nullptr) continue;
      thread->PostQuit(0);
      thread->WaitForEnd();
    }
    socket_.reset();
    sequence_.reset();
    control_.reset();
    hx5m::SetConfigData(nullptr);
    hx5m::SetSocketState(0);
    ResetSystemInfoCache();
  }

  void StartSocketThread(bool waitOpen = true) {
    socket_ = std::make_unique<CHx5mSocketThread>(*control_, false);
    ASSERT_TRUE(socket_->CreateThread());
    if (waitOpen) {
      ASSERT_TRUE(Eventually([&] { return socket_->IsSocketOpen(); }));
    }
  }
  // Each reply wait that ends (answered, given up) takes the sequence a
  // step on; past its last it ends.
  void StartSequence(int steps = 1) {
    sequence_ = std::make_unique<ProbeSequence>(steps, true);
    ASSERT_TRUE(sequence_->CreateThread());
    ASSERT_TRUE(Eventually([&] { return sequence_->IsInRoutingMap(); }));
  }

  // Everything the socket thread was given so far has been handled.
  void Settle() { ASSERT_TRUE(hx5test::WaitUntilMessagesTaken(socket_->GetThreadId())); }
  // Moves the fake clock on; the socket thread's timers fire inside its
  // message wait, which waits again, for its next timer, once they have.
  void Step(std::uint32_t ms) {
    const auto timersWaiting = [&] {
      return Eventually([&] { return clock_.WaitForSleepers(1, 10); });
    };
    ASSERT_TRUE(timersWaiting());
    clock_.Advance(ms);
    ASSERT_TRUE(timersWaiting());
    Settle();
  }
  // The sequence sends a request to peer and waits for its reply.
  void SendOwnedRequest(std::uint8_t id, const TelegramPeer& peer, std::uint16_t kind = 0x12) {
    ASSERT_TRUE(sequence_->Call([&, id, kind] {
      auto request = CHx5mTelegramOfId::Create(id);
      request->SetDestinationHeader(peer.address(), peer.port(), kind, "pc5");
      request->SetSourceHeader("", port_, 0x11, "controller");
      sequence_->SendTelegramQueued(std::move(request), true);
    }));
  }
  // A console's reply to such a request, from peer.
  TelegramDraft ReplyFromPeer(std::uint8_t id) {
    TelegramDraft reply;
    reply.id = id;
    reply.result = 0;
    reply.sender = "pc5";
    reply.addressee = "controller";
    return reply;
  }

  hx5::FakeTimeSource clock_;
  hx5test::TempRoot temp_;
  std::uint16_t port_ = 0;
  CHx5mConfigData config_;
  std::unique_ptr<ProbeSequence> control_;
  std::unique_ptr<ProbeSequence> sequence_;
  std::unique_ptr<CHx5mSocketThread> socket_;
};

TEST_F(SocketThreadTest, AReplyGoesToTheSequenceThatWaitsForItOnce) {
  StartSocketThread();
  StartSequence();
  TelegramPeer peer("127.0.0.5");
  TelegramPeer forger("127.0.0.9", peer.port());
  SendOwnedRequest(36, peer);
  ASSERT_TRUE(peer.Receive(5000));
  ASSERT_EQ(sequence_->OutstandingCount(), 1u);

  // The right key from another address is not a reply.
  ASSERT_TRUE(forger.Send("127.0.0.1", port_, ReplyFromPeer(36)));
  Settle();
  EXPECT_EQ(sequence_->OutstandingCount(), 1u);

  ASSERT_TRUE(peer.Send("127.0.0.1", port_, ReplyFromPeer(36)));
  EXPECT_TRUE(sequence_->WaitFor("all replied"));
  EXPECT_EQ(sequence_->OutstandingCount(), 0u);

  // Nothing waits for it any more: the control does not want it either.
  // A console's ping behind it shows that the socket has read it.
  ASSERT_TRUE(peer.Send("127.0.0.1", port_, ReplyFromPeer(36)));
  TelegramPeer console("127.0.0.1");
  TelegramDraft ping;
  ping.id = 36;
  ASSERT_TRUE(console.Ask("127.0.0.1", port_, ping));
  Settle();
  control_->SetWantsReplyId(36);
  ASSERT_TRUE(peer.Send("127.0.0.1", port_, ReplyFromPeer(36)));
  EXPECT_TRUE(control_->WaitFor("message 2032"));
  EXPECT_EQ(sequence_->Count("message 2032"), 1);
  EXPECT_EQ(control_->Count("message 2032"), 1);
}

TEST_F(SocketThreadTest, ARequestNoSequenceTakesIsAnsweredByTheControl) {
  StartSocketThread();
  StartSequence();
  TelegramPeer console("127.0.0.1");
  TelegramDraft ping;
  ping.id = 40;
  ping.payload.assign(56, 0x33);
  const auto reply = console.Ask("127.0.0.1", port_, ping);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result(), 0);
  EXPECT_EQ(reply->payload(), ping.payload);
  EXPECT_EQ(control_->Count("message 2031"), 1);
  EXPECT_EQ(sequence_->Count("message 2031"), 0);
}

// The sweep runs on its timer only while a request waits: none before,
// four sends of an unanswered request 21, 20 and 20 ticks apart and its
// give-up 20 ticks later, none after; an answered request ends it at the
// next tick.
TEST_F(SocketThreadTest, TheSweepTicksOnlyWhileARequestWaits) {
  StartSocketThread();
  StartSequence(3);
  const auto ticksOverTwoSeconds = [&] {
    const std::uint32_t before = socket_->RetryTicks();
    for (int step = 0; step < 8; ++step) Step(250);
    return socket_->RetryTicks() - before;
  };
  EXPECT_EQ(ticksOverTwoSeconds(), 0u) << "nothing waits";

  TelegramPeer console("127.0.0.6");
  SendOwnedRequest(60, console);
  Settle();
  std::vector<int> sentAt;
  if (console.Receive(5000)) sentAt.push_back(0);
  const std::uint32_t first = socket_->RetryTicks();
  for (int tick = 1; tick <= 81; ++tick) {
    Step(250);
    ASSERT_TRUE(Eventually([&] { return socket_->RetryTicks() == first + static_cast<std::uint32_t>(tick); }))
        << "tick " << tick;
    Settle();
    if (console.Receive(0)) sentAt.push_back(tick);
  }
  EXPECT_EQ(sentAt, (std::vector<int>{0, 21, 41, 61})) << "waits of 21, 20, 20 and 20 ticks";
  EXPECT_TRUE(sequence_->WaitFor("reply timed out"));
  EXPECT_EQ(sequence_->OutstandingCount(), 0u);
  EXPECT_EQ(ticksOverTwoSeconds(), 0u) << "given up: nothing waits";

  TelegramPeer peer("127.0.0.5");
  SendOwnedRequest(36, peer);
  ASSERT_TRUE(peer.Receive(5000));
  ASSERT_TRUE(peer.Send("127.0.0.1", port_, ReplyFromPeer(36)));
  EXPECT_TRUE(sequence_->WaitFor("all replied"));
  EXPECT_EQ(ticksOverTwoSeconds(), 1u) << "the tick after the reply finds nothing waiting";
}

TEST_F(SocketThreadTest, AfterTheEndOfMonitoringOnlyFurtherEndsLeave) {
  StartSocketThread();
  StartSequence();
  TelegramPeer console("127.0.0.5");
  const auto sendFromControl = [&](std::uint8_t id, bool reply) {
    auto telegram = CHx5mTelegramOfId::Create(id);
    if (reply) telegram->Data()[tg::kResultOffset] = 0;
    telegram->SetDestinationHeader(console.address(), console.port(), 0x12, "pc5");
    ASSERT_TRUE(hx5m::PostToTelegramSender(std::move(telegram)));
    Settle();
  };
  sendFromControl(127, false);
  EXPECT_TRUE(console.Receive(0));
  EXPECT_TRUE(socket_->IsSendingStopped());
  sendFromControl(36, true);
  EXPECT_FALSE(console.Receive(0)) << "a reply is dropped";
  SendOwnedRequest(60, console);
  Settle();
  EXPECT_FALSE(console.Receive(0));
  EXPECT_EQ(sequence_->OutstandingCount(), 1u) << "an owned request stays with its owner";
  sendFromControl(127, false);
  EXPECT_TRUE(console.Receive(0)) << "a second end still leaves";
  socket_->ResumeSending();
  sendFromControl(36, true);
  EXPECT_TRUE(console.Receive(0));
}

TEST_F(SocketThreadTest, TheFlushDropsWhatTheSequencesWaitFor) {
  StartSocketThread();
  StartSequence();
  TelegramPeer console("127.0.0.5");
  SendOwnedRequest(60, console);
  ASSERT_TRUE(Eventually([&] { return sequence_->OutstandingCount() == 1; }));
  ASSERT_TRUE(socket_->PostMessageWithRetry(CHx5mSocketThread::kFlushOutstandingMessage, 0, 0, 100));
  Settle();
  EXPECT_EQ(sequence_->OutstandingCount(), 0u);
}

TEST_F(SocketThreadTest, ASocketThatCannotOpenIsTriedAgainEveryFiveSeconds) {
  hx5::UdpSocket blocker;
  ASSERT_EQ(blocker.Open(port_, *hx5::ParseDottedIpv4("127.0.0.2")), 0);
  StartSocketThread(false);
  ASSERT_TRUE(Eventually([] { return hx5m::IsSocketState(1); }));
  // The 250-ms tick, the 10-s refresh and the 5-s retry.
  const auto step = [&](std::uint32_t ms) { Step(ms); };
  step(5000);
  EXPECT_FALSE(socket_->IsSocketOpen()) << "still taken";
  EXPECT_TRUE(hx5m::IsSocketState(1));
  blocker.Close();
  step(4999);
  EXPECT_FALSE(socket_->IsSocketOpen()) << "not before the next 5 s";
  step(1);
  EXPECT_TRUE(socket_->IsSocketOpen());
  EXPECT_TRUE(hx5m::IsSocketState(0));
  EXPECT_TRUE(Eventually([&] { return socket_->TimerCount() == 1; }))
      << "the retry timer has stopped; the refresh runs, and no sweep while nothing waits";

  TelegramPeer console("127.0.0.1");
  TelegramDraft ping;
  ping.id = 36;
  EXPECT_TRUE(console.Ask("127.0.0.1", port_, ping));
  const std::string log = temp_.DiagLogText();
  EXPECT_NE(log.find("cannot be opened"), std::string::npos);
}

TEST_F(SocketThreadTest, ARunningStatusMonitorHearsOfAMissingSocketOnce) {
  // The status monitor's window listens on the service's bus.
  const std::string folder = hx5::ServiceBusFolder();
  ASSERT_TRUE(hx5::MakeDirectories(folder, 0711));
  const std::string path = hx5::NamedWindowSocketPath(GetMonitorWindowName(), folder);
  const int window = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(window, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  hx5::UdpSocket blocker;
  ASSERT_EQ(blocker.Open(port_, *hx5::ParseDottedIpv4("127.0.0.2")), 0);
  StartSocketThread(false);
  ASSERT_TRUE(Eventually([] { return hx5m::IsSocketState(1); }));
  Step(5000);
  EXPECT_TRUE(control_->WaitFor("message 2026"));
  EXPECT_TRUE(hx5m::IsSocketState(0));
  Step(5000);
  EXPECT_EQ(control_->Count("message 2026"), 1) << "told once";
  EXPECT_FALSE(socket_->IsSocketOpen());
  close(window);
}

}  // namespace
