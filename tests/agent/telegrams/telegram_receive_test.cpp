// The telegram socket's receive checks: what is taken and posted to the
// owner, what is dropped without a log record, and where replies leave
// from.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/state/control_flags.h"
#include "agent/state/service_state.h"
#include "agent/telegrams/console_sessions.h"
#include "agent/telegrams/telegram.h"
#include "agent/telegrams/telegram_socket.h"
#include "common/records/config_data.h"
#include "common/system_info.h"
#include "platform/diag_log_limit.h"
#include "platform/ipv4_subnet.h"
#include "platform/registry.h"
#include "platform/thread_messages.h"
#include "support/iif_log_reader.h"
#include "support/own_queue_test.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"

namespace {

using hx5test::TelegramDraft;

// A loopback address, so real datagrams can reach it on one PC, yet distinct from the console's
// 127.0.0.1. This lets the tests tell which address a reply left from.
constexpr char kOwnAddress[] = "127.0.0.2";
// The leading blank marks an identity in a header; SetUp strips it again for the registry value.
constexpr char kIdentity[] = " 000000000001RECVTEST0001";

class TelegramReceive : public hx5test::OwnQueueTest {
 protected:
  // The identity is written and the cache dropped before the socket is created, so that the socket
  // can work with these values.
  void SetUp() override {
    OwnQueueTest::SetUp();
    hx5::RegistryStore store;
    store.SetString(hx5::kProductKey, "My IP", kOwnAddress);
    store.SetDword(hx5::kProductKey, "InstallType", 1);
    store.SetString(hx5::kProductKey, "SetUpID", std::string(kIdentity).substr(1));
    ResetSystemInfoCache();
    // Diagnostic messages are rate-limited, and a limit reached in an earlier test would suppress
    // the lines that the bad datagram test looks for.
    hx5::ResetDiagLogLimits();
    hx5m::ClearConsoleSessions();
    hx5m::SetControlBusy(false);
    CHx5mConfigData::InstallerChoices choices;
    choices.role = CHx5mConfigData::kController;
    config_.SetInstallerValues(choices);
    hx5m::SetConfigData(&config_);
    // me_ names the queue that received telegrams are posted to; the tests read them from there
    // with PeekMessage.
    socket_ = std::make_unique<CHx5mTelegramSocket>(me_, hx5::telegram::kNodeKindControllerService);
    ASSERT_EQ(socket_->Open(0), 0);
  }
  void TearDown() override {
    // The socket goes first, so it can no longer receive or post while the configuration and the
    // queue are being taken down.
    socket_.reset();
    hx5m::SetConfigData(nullptr);
    hx5m::SetControlBusy(false);
    ResetSystemInfoCache();
    // Messages the socket posted are freed with the queue.
    OwnQueueTest::TearDown();
  }

  // A controller's request from a console at 127.0.0.1.
  static TelegramDraft Request(std::uint8_t id, std::size_t payload = 0) {
    TelegramDraft draft;
    draft.id = id;
    draft.payload.assign(payload, 0x5A);
    return draft;
  }

  // Sends bytes, then a sentinel (a 36 with one payload byte); answers
  // whether the bytes came through before it.
  bool Taken(hx5test::TelegramPeer& peer, const std::vector<std::uint8_t>& bytes,
             const std::string& to = kOwnAddress) {
    // The order of the two sends is what makes a negative answer possible: once the sentinel is
    // out of the queue, a datagram still missing was dropped and is not just late. The sentinel
    // goes to the own address even when the bytes go elsewhere.
    EXPECT_TRUE(peer.Send(to, socket_->Port(), bytes));
    EXPECT_TRUE(peer.Send(kOwnAddress, socket_->Port(), Request(36, 1)));
    bool taken = false;
    for (;;) {
      hx5::ThreadMessage message;
      // The time limit turns a lost sentinel into a test failure instead of an endless loop.
      if (!hx5::PeekMessage(message, 5000)) {
        ADD_FAILURE() << "the sentinel never came";
        return taken;
      }
      const auto telegram = message.object.Take<CHx5mTelegram>();
      // The sentinel is known only by id 36 and a length field of 1, so a telegram under test must
      // not have both. Anything else found in the queue counts as taken.
      if (telegram && telegram->IsId(36) && telegram->GetPayloadLengthField() == 1) return taken;
      taken = true;
    }
  }

  // Sentinels are logged too, so each call of Taken adds one record even when the bytes were
  // dropped.
  std::size_t Records() const { return hx5test::ReadTelegramRecords(0x11).size(); }

  hx5test::TempRoot temp_;
  CHx5mConfigData config_;
  std::unique_ptr<CHx5mTelegramSocket> socket_;
};

TEST_F(TelegramReceive, BadDatagramsAreDroppedWithoutARecord) {
  hx5test::TelegramPeer console("127.0.0.1");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // A request without payload is 84 bytes, the bare header, so one byte less is already too short.
  auto shortOne = hx5test::BuildDatagram(Request(36));
  shortOne.pop_back();
  auto otherMarker = hx5test::BuildDatagram(Request(36));
  otherMarker[0] = 0xD1;
  auto wrongLength = hx5test::BuildDatagram(Request(36, 10));
  // The field claims 9 bytes while 10 follow. A datagram must be exactly as long as its header
  // says.
  wrongLength[82] = 9;
  // 84 + 4,013 = 4,097 bytes.
  auto tooLong = hx5test::BuildDatagram(Request(36, 4013));
  // 0x13 is the member service, whereas the socket was created for the controller service.
  auto memberKind = Request(36);
  memberKind.addresseeKind = 0x13;
  auto noAddressee = Request(36);
  noAddressee.addressee = "";
  auto otherIdentity = Request(36);
  otherIdentity.addressee = " 000000000009OTHERPC00001";
  // The fixture's configuration names no manager, so no domain monitor is known here.
  auto notTheMonitor = Request(36);
  notTheMonitor.senderKind = 0x31;
  const Case cases[] = {
      {"83 bytes", shortOne},
      {"marker 0xD1", otherMarker},
      {"[82] one short", wrongLength},
      {"4,097 bytes", tooLong},
      {"addressed to a member", hx5test::BuildDatagram(memberKind)},
      {"no addressee text", hx5test::BuildDatagram(noAddressee)},
      {"another PC's identity", hx5test::BuildDatagram(otherIdentity)},
      {"a domain monitor that is not registered", hx5test::BuildDatagram(notTheMonitor)},
  };
  for (const Case& c : cases) {
    // Counted anew for each case, because the sentinels of earlier ones have already added
    // records.
    const std::size_t before = Records();
    EXPECT_FALSE(Taken(console, c.bytes)) << c.name;
    // The sentinel is the only new record.
    EXPECT_EQ(Records(), before + 1) << c.name;
  }
  const std::string log = temp_.DiagLogText();
  EXPECT_NE(log.find("datagram too short"), std::string::npos);
  EXPECT_NE(log.find("datagram too long"), std::string::npos);
  EXPECT_NE(log.find("not a telegram"), std::string::npos);
}

TEST_F(TelegramReceive, GoodTelegramsAreTakenAndLogged) {
  hx5test::TelegramPeer console("127.0.0.1");
  auto identity = Request(36);
  identity.addressee = kIdentity;
  auto anyAddress = Request(36);
  anyAddress.addressee = "192.0.2.1";  // an address or name is not checked
  // Id 229 is the exception to the addressee rule: the same empty text makes a 36 a bad datagram
  // in the test above.
  auto search = Request(229, 180);
  search.addressee = "";
  search.senderKind = 0x51;
  const std::size_t before = Records();
  EXPECT_TRUE(Taken(console, hx5test::BuildDatagram(Request(36)))) << "84 bytes with [82] 0";
  EXPECT_TRUE(Taken(console, hx5test::BuildDatagram(identity)));
  EXPECT_TRUE(Taken(console, hx5test::BuildDatagram(anyAddress)));
  EXPECT_TRUE(Taken(console, hx5test::BuildDatagram(search))) << "a controller search needs no addressee";
  EXPECT_TRUE(Taken(console, hx5test::BuildDatagram(Request(138, 8)))) << "ids without class are logged too";
  // Five telegrams and their five sentinels.
  EXPECT_EQ(Records(), before + 10);
}

// Taken cannot be used here, since its sentinel is itself a request and would be dropped while
// control is busy.
TEST_F(TelegramReceive, ABusyControlTakesRepliesOnly) {
  hx5test::TelegramPeer console("127.0.0.1");
  hx5m::SetControlBusy(true);
  auto reply = Request(36, 2);
  reply.result = 0;
  // Sent ahead of the reply, so that if it were accepted it would be the first message in the
  // queue and fail the check below.
  ASSERT_TRUE(console.Send(kOwnAddress, socket_->Port(), Request(36, 1)));
  ASSERT_TRUE(console.Send(kOwnAddress, socket_->Port(), reply));
  hx5::ThreadMessage message;
  ASSERT_TRUE(hx5::PeekMessage(message, 5000));
  const auto telegram = message.object.Take<CHx5mTelegram>();
  ASSERT_TRUE(telegram);
  EXPECT_FALSE(telegram->IsRequest()) << "the request before the reply was dropped";
  // The reply was the only message, so the request was not merely overtaken.
  EXPECT_FALSE(hx5::PeekMessage(message, 100));
}

TEST_F(TelegramReceive, OnlyDatagramsToTheOwnAddressLoopbackOrABroadcastArrive) {
  hx5test::TelegramPeer console("127.0.0.1");
  EXPECT_TRUE(Taken(console, hx5test::BuildDatagram(Request(36)), "127.0.0.1"));
  EXPECT_FALSE(Taken(console, hx5test::BuildDatagram(Request(36)), "127.0.0.3"));
}

TEST_F(TelegramReceive, RepliesLeaveFromTheAddressTheRequestCameTo) {
  hx5test::TelegramPeer console("127.0.0.1");
  ASSERT_TRUE(console.Send("127.0.0.1", socket_->Port(), Request(36)));
  hx5::ThreadMessage message;
  ASSERT_TRUE(hx5::PeekMessage(message, 5000));
  auto telegram = message.object.Take<CHx5mTelegram>();
  ASSERT_TRUE(telegram);
  EXPECT_EQ(telegram->GetArrivalAddress(), 0x7F000001u);
  // Swaps the two sides: the console's kind 0x12 is then the addressee at [38] and the
  // controller's 0x11 the sender at [72].
  telegram->PrepareReply(0);
  EXPECT_GT(telegram->Send(*socket_, 0x7F000001u), 0);
  const auto reply = console.Receive(5000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->source, "127.0.0.1");
  EXPECT_EQ(reply->Text(40), "127.0.0.1") << "a reply to a console names loopback";
  EXPECT_EQ(reply->U16(38), 0x12);
  EXPECT_EQ(reply->U16(72), 0x11);
  EXPECT_EQ(reply->result(), 0);

  // A request to another service on this PC leaves from the own address.
  hx5test::TelegramPeer member("127.0.0.7");
  auto request = std::make_unique<CHx5mTelegramGeneric>(std::uint8_t{36});
  request->SetDestinationHeader("127.0.0.7", member.port(), 0x13, "127.0.0.7");
  // Only the 84 header bytes; a generic telegram gets its length set by hand here.
  request->SetDataLength(84);
  EXPECT_GT(request->Send(*socket_, *hx5::ParseDottedIpv4("127.0.0.7")), 0);
  const auto got = member.Receive(5000);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->source, kOwnAddress);
}

}  // namespace
