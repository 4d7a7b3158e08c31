// The service's telegram core end to end, in the test's process: the
// control with its socket thread on a real socket, and peers on
// other loopback addresses. A controller on 127.0.0.2 answers every id as
// its table says, drops bad datagrams, takes commands only from an
// authenticated console and checks who sends; a member takes its
// controller's telegrams only from its controller; broadcasts reach every
// subnet of the PC.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/routing/telegram_of_id.h"
#include "agent/state/exclusive_use.h"
#include "agent/telegrams/id_table.h"
#include "agent/telegrams/telegram_sender.h"
#include "common/records/access_code_text.h"
#include "platform/time_source.h"
#include "support/iif_log_reader.h"
#include "support/network_namespace.h"
#include "support/seq_test_support.h"
#include "support/telegram_host.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"

namespace {

using hx5m::Handling;
using hx5test::Eventually;
using hx5test::ReceivedDatagram;
using hx5test::TelegramHost;
using hx5test::TelegramHostOptions;
using hx5test::TelegramPeer;
using hx5test::TelegramDraft;

constexpr std::uint8_t kPing = 36;
constexpr std::uint8_t kSentinel = 40;

TelegramDraft Request(std::uint8_t id, std::vector<std::uint8_t> payload = {}) {
  TelegramDraft draft;
  draft.id = id;
  draft.payload = std::move(payload);
  return draft;
}

// A payload of n bytes none of which is 0, so that a zeroed byte shows.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(1 + (seed + i * 7) % 250);
  return bytes;
}

std::vector<std::uint8_t> WithCode(std::vector<std::uint8_t> payload, std::size_t at, const std::string& code) {
  const auto record = ScrambledAccessCodeRecord(code);
  std::memcpy(payload.data() + at, record.data(), record.size());
  return payload;
}

class TelegramHostTest : public testing::Test {
 protected:
  void StartHost(TelegramHostOptions options) {
    host_ = std::make_unique<TelegramHost>(temp_, std::move(options));
    ASSERT_TRUE(host_->Start()) << temp_.DiagLogText();
  }
  void TearDown() override { host_.reset(); }

  // Sends bytes, then a sentinel (a console's 40 with a zero payload,
  // which no test payload is); everything that came back before the
  // sentinel's reply.
  std::vector<ReceivedDatagram> Exchange(TelegramPeer& peer, const std::vector<std::uint8_t>& bytes) {
    EXPECT_TRUE(peer.Send(host_->address(), host_->port(), bytes));
    TelegramDraft sentinel = Request(kSentinel, std::vector<std::uint8_t>(56, 0));
    sentinel.addresseeKind = addresseeKind_;
    sentinel.addressee = host_->address();
    EXPECT_TRUE(peer.Send(host_->address(), host_->port(), sentinel));
    std::vector<ReceivedDatagram> before;
    while (auto datagram = peer.Receive(5000)) {
      if (datagram->id() == kSentinel && datagram->payload() == sentinel.payload) return before;
      // Requests of the service's sequences to the signed-on console (the
      // self-test's notices, a change's data exchange) are no answers.
      if (datagram->result() == 0xFF) continue;
      before.push_back(std::move(*datagram));
    }
    ADD_FAILURE() << "no answer to the sentinel";
    return before;
  }
  std::vector<ReceivedDatagram> Exchange(TelegramPeer& peer, const TelegramDraft& draft) {
    TelegramDraft addressed = draft;
    addressed.addresseeKind = addresseeKind_;
    if (addressed.addressee == "127.0.0.2") addressed.addressee = host_->address();
    return Exchange(peer, hx5test::BuildDatagram(addressed));
  }

  void Authenticate(TelegramPeer& console) {
    const auto announced = console.Ask(host_->address(), host_->port(), Request(111, Pattern(160, 1)));
    ASSERT_TRUE(announced);
    ASSERT_EQ(announced->result(), 0);
    const auto checked =
        console.Ask(host_->address(), host_->port(), Request(123, WithCode(Pattern(104, 2), 54, "ups")));
    ASSERT_TRUE(checked);
    ASSERT_EQ(checked->result(), 0);
  }

  hx5test::TempRoot temp_;
  std::unique_ptr<TelegramHost> host_;
  std::uint16_t addresseeKind_ = 0x11;
};

TEST_F(TelegramHostTest, EveryIdIsAnsweredAsItsTableSays) {
  // The changes that 112 and 197 start would take the console's later
  // telegrams (113) as theirs: here the table alone answers.
  TelegramHostOptions options;
  options.managementSequences = hx5test::NoManagementSequences();
  StartHost(std::move(options));
  TelegramPeer console("127.0.0.1");
  Authenticate(console);
  for (int id = 0; id < 256; ++id) {
    // The sign-on's own bodies are tried below.
    if (id == 111 || id == 123 || id == 128) continue;
    const hx5m::TelegramIdRow* row = hx5m::FindTelegramIdRow(static_cast<std::uint8_t>(id));
    std::size_t size = 8;
    if (row && row->payloadRule == hx5m::PayloadRule::kFixed) size = row->payloadSize;
    if (row && row->payloadRule == hx5m::PayloadRule::kSegmentTimings) size = 12 + 140;
    std::vector<std::uint8_t> payload = Pattern(size, static_cast<std::uint8_t>(id));
    if (row && row->payloadRule == hx5m::PayloadRule::kSegmentTimings) payload[10] = 1, payload[11] = 0;

    // The UPS link thread takes 163, the measurement log 89-93 and the
    // self-test 164 and 216; they answer apart from the control, so their
    // answer need not come before the sentinel's.
    const bool selfTest = id == 164 || id == 216;
    const bool takenByAnotherThread = id == 163 || (id >= 89 && id <= 93) || selfTest;
    std::vector<ReceivedDatagram> replies;
    if (takenByAnotherThread) {
      if (auto reply = console.Ask(host_->address(), host_->port(), Request(static_cast<std::uint8_t>(id), payload))) {
        replies.push_back(std::move(*reply));
      }
    } else {
      replies = Exchange(console, Request(static_cast<std::uint8_t>(id), payload));
    }

    // A cancel is answered once no sequence is busy, which depends on
    // what runs at that moment; its answer may come after the sentinel's.
    if (id == 214) {
      if (replies.empty()) {
        if (auto late = console.Receive(3000)) replies.push_back(std::move(*late));
      }
      EXPECT_LE(replies.size(), 1u) << "id " << id;
      if (!replies.empty()) {
        EXPECT_EQ(replies[0].result(), 0) << "id " << id;
      }
      continue;
    }
    // Requests the control serves with handlers of its own; what they
    // answer a pattern payload is tried with the handlers.
    const bool shutdownCommand = id == 29 || id == 30 || id == 31;
    const bool servedByControl = id == 112 || id == 130 || id == 175 || id == 181 || id == 197 || shutdownCommand;
    if (servedByControl) {
      // The control answers on its own thread, so its answer may come
      // after the sentinel's.
      if (replies.empty()) {
        if (auto late = console.Receive(5000)) replies.push_back(std::move(*late));
      }
      ASSERT_EQ(replies.size(), 1u) << "id " << id;
      // Without a serial UPS link a shutdown command is refused first.
      if (shutdownCommand) {
        EXPECT_EQ(replies[0].result(), 1) << "id " << id;
      }
      continue;
    }
    // The search and the query get a telegram of the control's own; a
    // member report from a console is no member's and is not answered.
    if (id == 229 || id == 230) {
      ASSERT_EQ(replies.size(), 1u) << "id " << id;
      EXPECT_EQ(replies[0].id(), id);
      EXPECT_EQ(replies[0].result(), 0) << "id " << id;
      continue;
    }
    const bool noReply = !row || row->noReply || row->handling == Handling::kNotAnswered ||
                         row->handling == Handling::kForward || id == 35;
    if (noReply) {
      EXPECT_TRUE(replies.empty()) << "id " << id << " was answered";
      continue;
    }
    ASSERT_EQ(replies.size(), 1u) << "id " << id;
    const ReceivedDatagram& reply = replies[0];
    EXPECT_EQ(reply.id(), id);
    if (selfTest) {
      // Filled by the self-test sequence (its own tests read them).
      EXPECT_EQ(reply.result(), 0) << "id " << id;
      EXPECT_EQ(reply.U16(82), size) << "id " << id;
      continue;
    }
    switch (row->handling) {
      case Handling::kAnswered:
      case Handling::kRequestHook: {
        EXPECT_EQ(reply.result(), 0) << "id " << id;
        // The class's size; what the peer sent beyond it is not echoed.
        const std::size_t classSize = row->payloadRule == hx5m::PayloadRule::kVariable ? 0 : size;
        EXPECT_EQ(reply.U16(82), classSize) << "id " << id;
        EXPECT_EQ(reply.payload(), std::vector<std::uint8_t>(payload.begin(), payload.begin() + classSize))
            << "id " << id;
        break;
      }
      case Handling::kRefused1:
      case Handling::kBody:
        EXPECT_EQ(reply.result(), 1) << "id " << id;
        break;
      case Handling::kRefused3:
        EXPECT_EQ(reply.result(), 3) << "id " << id;
        break;
      default:
        ADD_FAILURE() << "id " << id;
    }
  }
}

TEST_F(TelegramHostTest, BadDatagramsGetNoReplyAndNoRecord) {
  StartHost({});
  TelegramPeer console("127.0.0.1");
  const auto records = [] { return hx5test::ReadTelegramRecords(0x11).size(); };

  std::size_t before = records();
  const auto ping = console.Ask(host_->address(), host_->port(), Request(kPing));
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->bytes.size(), 84u);
  EXPECT_EQ(ping->result(), 0);
  EXPECT_TRUE(Eventually([&] { return records() == before + 2; })) << "an 84-byte 36: request and reply";

  auto shortOne = hx5test::BuildDatagram(Request(kPing));
  shortOne.pop_back();
  auto otherMarker = hx5test::BuildDatagram(Request(kPing));
  otherMarker[0] = 0xD1;
  auto wrongLength = hx5test::BuildDatagram(Request(40, Pattern(56, 3)));
  wrongLength[82] = 57;
  const auto tooLong = hx5test::BuildDatagram(Request(kPing, Pattern(4013, 4)));
  for (const auto& bytes : {shortOne, otherMarker, wrongLength, tooLong}) {
    before = records();
    EXPECT_TRUE(Exchange(console, bytes).empty());
    EXPECT_TRUE(Eventually([&] { return records() == before + 2; }));
    EXPECT_EQ(records(), before + 2) << "only the sentinel is recorded";
  }

  before = records();
  EXPECT_TRUE(Exchange(console, Request(138, Pattern(8, 5))).empty());
  EXPECT_TRUE(Eventually([&] { return records() == before + 3; })) << "138 is recorded";
}

TEST_F(TelegramHostTest, AReplyToAConsoleNamesLoopbackAndLeavesFromTheAddressAsked) {
  StartHost({});
  TelegramPeer console("127.0.0.1");
  TelegramDraft draft = Request(40, Pattern(56, 6));
  draft.sender = "console-pc";
  const auto reply = console.Ask(host_->address(), host_->port(), draft);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->source, "127.0.0.2");
  EXPECT_EQ(reply->Text(40), "127.0.0.1");
  EXPECT_EQ(reply->U16(38), 0x12);
  EXPECT_EQ(reply->U16(72), 0x11);
  EXPECT_EQ(reply->Text(6), "console-pc");
  EXPECT_EQ(reply->bytes[3], 1);
}

TEST_F(TelegramHostTest, CommandsComeOnlyFromAnAuthenticatedConsoleEndpoint) {
  StartHost({.port = 3170});
  TelegramPeer console("127.0.0.1");
  TelegramPeer otherPort("127.0.0.1");
  const TelegramDraft shutdown = Request(29, WithCode(Pattern(54, 7), 0, "ups"));

  auto replies = Exchange(console, shutdown);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].result(), 3) << "not authenticated";

  Authenticate(console);
  replies = Exchange(console, shutdown);
  if (replies.empty()) {
    if (auto late = console.Receive(5000)) replies.push_back(std::move(*late));
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].result(), 1) << "the control decides: there is no serial UPS link";

  replies = Exchange(otherPort, shutdown);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].result(), 3) << "another port of the same address";

  EXPECT_TRUE(Exchange(console, Request(128, Pattern(40, 8))).empty());
  replies = Exchange(console, shutdown);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].result(), 3) << "after the end notice";

  // A wrong code authenticates nothing.
  const auto wrong =
      console.Ask(host_->address(), host_->port(), Request(123, WithCode(Pattern(104, 9), 54, "upx")));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->result(), 3);

  // The log has the telegrams, never their codes.
  bool sawCheck = false, sawShutdown = false;
  for (const auto& record : hx5test::ReadTelegramRecords(0x11)) {
    const auto payload = hx5test::ImagePayload(record);
    const auto zero = [&](std::size_t at) {
      for (std::size_t i = at; i < at + 50; ++i) {
        if (i >= payload.size() || payload[i] != 0) return false;
      }
      return true;
    };
    if (hx5test::ImageId(record) == 123) {
      sawCheck = true;
      EXPECT_TRUE(zero(4) && zero(54));
    }
    if (hx5test::ImageId(record) == 29) {
      sawShutdown = true;
      EXPECT_TRUE(zero(0));
      EXPECT_EQ(payload.size(), 54u);
      EXPECT_EQ(payload[50], Pattern(54, 7)[50]) << "the rest is logged";
    }
  }
  EXPECT_TRUE(sawCheck);
  EXPECT_TRUE(sawShutdown);
}

TEST_F(TelegramHostTest, AMemberTakesItsControllersTelegramsOnlyFromItsController) {
  StartHost({.role = CHx5mConfigData::kMember, .ownAddress = "127.0.0.3", .port = 3171,
             .controllers = {"127.0.0.2"}});
  addresseeKind_ = 0x13;
  TelegramPeer controller("127.0.0.2");
  TelegramPeer stranger("127.0.0.9");
  TelegramDraft state = Request(141, Pattern(1328, 10));
  state.senderKind = 0x11;
  state.sender = "127.0.0.2";
  state.addressee = "127.0.0.3";
  auto replies = Exchange(controller, state);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].result(), 0);
  EXPECT_EQ(replies[0].source, "127.0.0.3");
  EXPECT_TRUE(Exchange(stranger, state).empty());
  EXPECT_NE(temp_.DiagLogText().find("not a controller of this member"), std::string::npos);
}

TEST_F(TelegramHostTest, ForgedRepliesAndStrangeDomainMonitorsAreDropped) {
  StartHost({.port = 3172});
  host_->config().SetU16(CHx5mConfigData::kManagerNodeKindField, CHx5mConfigData::kManagedByDomainMonitor);
  host_->config().SetManagerAddress(0, "127.0.0.50");
  host_->config().SetManagerPort(0, 3069);

  TelegramPeer monitor("127.0.0.50");
  TelegramPeer impostor("127.0.0.51");
  TelegramDraft query = Request(40, Pattern(56, 11));
  query.senderKind = 0x31;
  query.sender = "127.0.0.50";
  EXPECT_EQ(Exchange(monitor, query).size(), 1u);
  EXPECT_TRUE(Exchange(impostor, query).empty()) << "the right text from the wrong address";

  // A sequence of the service waits for a console's reply.
  seqtest::ProbeSequence sequence(1, true);
  ASSERT_TRUE(sequence.CreateThread());
  TelegramPeer console("127.0.0.5");
  TelegramPeer forger("127.0.0.9", console.port());
  ASSERT_TRUE(sequence.Call([&] {
    auto request = CHx5mTelegramOfId::Create(60);
    request->SetDestinationHeader(console.address(), console.port(), 0x12, "console-5");
    request->SetSourceHeader("127.0.0.2", host_->port(), 0x11, "127.0.0.2");
    sequence.SendTelegramQueued(std::move(request), true);
  }));
  ASSERT_TRUE(console.Receive(5000));
  TelegramDraft reply = Request(60);
  reply.result = 0;
  reply.sender = "console-5";
  reply.addressee = "127.0.0.2";
  EXPECT_TRUE(Exchange(forger, reply).empty());
  EXPECT_EQ(sequence.OutstandingCount(), 1u);
  EXPECT_TRUE(Exchange(console, reply).empty());
  EXPECT_TRUE(sequence.WaitFor("all replied"));
  sequence.PostQuit(0);
  sequence.WaitForEnd();
}

TEST_F(TelegramHostTest, ABroadcastReachesEverySubnetAndAChangedAddressIsReportedOnce) {
  hx5test::ScopedNetworkNamespace ns;
  ASSERT_TRUE(ns.ok()) << ns.problem();
  ASSERT_TRUE(ns.Ip({"addr", "add", "10.1.0.5/24", "dev", "lo"}));
  ASSERT_TRUE(ns.Ip({"addr", "add", "10.2.0.5/16", "dev", "lo"}));
  hx5::FakeTimeSource clock;
  hx5::SetTimeSource(&clock);
  // A member: no UPS link of its own to run on the fake clock.
  StartHost({.role = CHx5mConfigData::kMember, .ownAddress = "", .port = 3173, .clock = &clock});

  TelegramPeer listener("0.0.0.0");
  ASSERT_TRUE(listener.IsOpen());
  const std::size_t recordsBefore = hx5test::ReadTelegramRecords(0x13).size();
  auto telegram = CHx5mTelegramOfId::Create(0);
  telegram->SetSourceHeader("", host_->port(), 0x13, "member");
  telegram->SetDestinationHeader("", listener.port(), 0x11, "");
  ASSERT_TRUE(hx5m::PostToTelegramSender(std::move(telegram)));
  std::vector<std::string> destinations;
  while (auto datagram = listener.Receive(destinations.size() < 2 ? 5000 : 200)) {
    destinations.push_back(datagram->destination);
  }
  EXPECT_EQ(destinations, (std::vector<std::string>{"10.1.0.255", "10.2.255.255"}));
  // The member's own start-up may record telegrams of its own meanwhile.
  std::vector<std::string> broadcastRecords;
  const auto records = hx5test::ReadTelegramRecords(0x13);
  for (std::size_t i = recordsBefore; i < records.size(); ++i) {
    const std::string address = hx5test::ImageAddress(records[i]);
    if (address == "10.1.0.255" || address == "10.2.255.255") broadcastRecords.push_back(address);
  }
  EXPECT_EQ(broadcastRecords, (std::vector<std::string>{"10.1.0.255", "10.2.255.255"}));

  ASSERT_TRUE(ns.Ip({"addr", "del", "10.1.0.5/24", "dev", "lo"}));
  ASSERT_TRUE(ns.Ip({"addr", "add", "10.3.0.5/24", "dev", "lo"}));
  // The refresh runs every 10 s of the clock; the control takes the new
  // address.
  const auto changes = [this] {
    const std::string log = temp_.DiagLogText();
    const std::string line = "Control: the first local address is now 10.2.0.5";
    std::size_t n = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  for (int second = 0; second < 60 && changes() == 0; ++second) {
    clock.Advance(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(changes(), 1u) << temp_.DiagLogText();
  // Once the change is applied, the status monitor's changes are no longer
  // answered busy.
  constexpr std::int32_t kStatusMonitor = 16;
  EXPECT_TRUE(Eventually([] { return hx5m::TestExclusiveUse(1, kStatusMonitor) == 0; }));
  for (int second = 0; second < 40; ++second) {
    clock.Advance(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(changes(), 1u) << "reported once";

  hx5::SetTimeSource(nullptr);
  host_.reset();
}

}  // namespace
