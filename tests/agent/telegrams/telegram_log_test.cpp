// What the communication-event log gets of a telegram, and what leaves:
// access codes never in the log, the group record's code only to an
// authenticated console or the registered domain monitor, one datagram and
// record per broadcast address.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "agent/state/service_state.h"
#include "agent/telegrams/console_sessions.h"
#include "agent/telegrams/telegram.h"
#include "agent/telegrams/telegram_socket.h"
#include "common/records/config_data.h"
#include "common/system_info.h"
#include "common/telegram_header.h"
#include "platform/ipv4_subnet.h"
#include "support/iif_log_reader.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"

namespace {

namespace tg = hx5::telegram;

// Its payload is all 0xAB, so any byte that was blanked stands out and its exact position can be
// checked.
class SizedTelegram : public CHx5mTelegram {
 public:
  SizedTelegram(std::uint8_t id, int payload) : CHx5mTelegram(id), payload_(payload) {
    // Works because payload_ is already set and the object is by now a SizedTelegram, so the
    // virtual GetPayloadSize answers with it. The length has to be right before LogCopy or Send
    // uses it.
    UpdateLength();
    std::fill(Payload(), Payload() + payload, 0xAB);
  }
  int GetPayloadSize() const override { return payload_; }

 private:
  int payload_;
};

// zeroed holds the payload offsets at which an access code begins; an empty list means the log
// copy must equal the telegram.
struct SecretCase {
  std::uint8_t id;
  int payload;
  bool reply;
  std::vector<std::size_t> zeroed;  // 50-byte fields
};

// Found by the test framework through its name and used in failure messages instead of a raw byte
// dump. The id is cast because a std::uint8_t would be printed as a character.
void PrintTo(const SecretCase& c, std::ostream* os) { *os << "id " << int(c.id) << (c.reply ? " reply" : ""); }

class LogCopySecrets : public testing::TestWithParam<SecretCase> {};

TEST_P(LogCopySecrets, ZeroesTheAccessCodesAndNothingElse) {
  const SecretCase& c = GetParam();
  SizedTelegram telegram(c.id, c.payload);
  if (c.reply) telegram.Data()[tg::kResultOffset] = 0;
  const std::vector<std::uint8_t> copy = telegram.LogCopy();
  // Fatal, since the loop below indexes the copy up to the payload's end.
  ASSERT_EQ(copy.size(), 84u + c.payload);
  for (int i = 0; i < c.payload; ++i) {
    bool secret = false;
    // A field covers 50 bytes from its offset. For offsets 4 and 54 of a 104-byte payload that is
    // +4 to +103, so only the first four bytes keep 0xAB.
    for (std::size_t field : c.zeroed) secret = secret || (i >= int(field) && i < int(field) + 50);
    ASSERT_EQ(copy[84 + i], secret ? 0 : 0xAB) << "payload +" << i;
  }
  // Checked after LogCopy has run: the blanking must be done on the copy, or the addressee would
  // get a telegram without its code.
  EXPECT_EQ(telegram.Payload()[c.zeroed.empty() ? 0 : c.zeroed[0]], 0xAB) << "the telegram keeps its code";
}

// Direction counts as well as id: a 118 carries a code at +132 only as a reply, and its request
// must be copied unchanged. Id 36 has no code at all.
INSTANTIATE_TEST_SUITE_P(
    Ids, LogCopySecrets,
    testing::Values(SecretCase{29, 54, false, {0}}, SecretCase{31, 52, true, {0}},
                    SecretCase{160, 58, false, {4}}, SecretCase{162, 56, false, {4}},
                    SecretCase{123, 104, false, {4, 54}}, SecretCase{197, 104, true, {4, 54}},
                    SecretCase{140, 100, false, {50}}, SecretCase{110, 160, false, {72}},
                    SecretCase{118, 1340, true, {132}}, SecretCase{118, 1340, false, {}},
                    SecretCase{36, 60, false, {}}));

class TelegramSend : public testing::Test {
 protected:
  void SetUp() override {
    ResetSystemInfoCache();
    hx5m::ClearConsoleSessions();
    // Port 0 lets the system choose a free port, so the test does not collide with a running
    // service.
    ASSERT_EQ(socket_.Open(0), 0);
  }
  void TearDown() override { hx5m::ClearConsoleSessions(); }

  hx5test::TempRoot temp_;
  CHx5mTelegramSocket socket_{0, tg::kNodeKindControllerService};
};

// Two identical replies to one console, before and after it authenticates, so the session is the
// only difference between them.
TEST_F(TelegramSend, TheGroupRecordsCodeGoesOnlyToAnAuthenticatedConsole) {
  hx5test::TelegramPeer console("127.0.0.1");
  const auto to = *hx5::ParseDottedIpv4("127.0.0.1");
  // The order matters: authentication stays in force once given, so the unauthenticated pass has
  // to be the first.
  for (const bool authenticated : {false, true}) {
    if (authenticated) hx5m::AuthenticateConsole(to, console.port());
    SizedTelegram reply(118, 1340);
    reply.Data()[tg::kResultOffset] = 0;
    reply.SetDestination("127.0.0.1", console.port(), "127.0.0.1");
    ASSERT_GT(reply.Send(socket_, to), 0);
    const auto got = console.Receive(5000);
    ASSERT_TRUE(got);
    const std::vector<std::uint8_t> payload = got->payload();
    ASSERT_EQ(payload.size(), 1340u);
    // The code takes up +132 to +181. Together with +182 below, this byte shows that the blanking
    // stops exactly at its edges.
    EXPECT_EQ(payload[131], 0xAB);
    EXPECT_EQ(payload[132], authenticated ? 0xAB : 0) << authenticated;
    EXPECT_EQ(payload[181], authenticated ? 0xAB : 0) << authenticated;
    EXPECT_EQ(payload[182], 0xAB);
  }
  // One of these sends went out with its code intact, so the log must blank it independently of
  // what was sent.
  for (const auto& record : hx5test::ReadTelegramRecords(0x11)) {
    EXPECT_EQ(hx5test::ImagePayload(record)[132], 0) << "never in the log";
  }
}

// The code goes out only if a domain monitor is registered, the telegram is addressed to that
// kind, and the address is the registered one. Each failing case breaks one of the three.
TEST_F(TelegramSend, TheGroupRecordsCodeGoesToTheRegisteredDomainMonitorToo) {
  CHx5mConfigData config;
  hx5m::SetConfigData(&config);
  hx5test::TelegramPeer monitor("127.0.0.50");
  // Takes the same port as the monitor, so that the two differ by address alone.
  hx5test::TelegramPeer other("127.0.0.51", monitor.port());
  ASSERT_TRUE(other.IsOpen());
  const struct {
    const char* what;
    bool registered;
    const char* to;
    std::uint16_t kind;
    bool gets;
  } cases[] = {
      {"the registered domain monitor", true, "127.0.0.50", 0x31, true},
      {"a domain monitor elsewhere", true, "127.0.0.51", 0x31, false},
      {"a console at the monitor's address", true, "127.0.0.50", 0x12, false},
      {"a domain monitor when none is registered", false, "127.0.0.50", 0x31, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 49 is the 0x31 of the cases. Kind and address are rewritten on each pass, so no registration
    // carries over from the case before.
    config.SetU16(CHx5mConfigData::kManagerNodeKindField, c.registered ? 49 : 0);
    config.SetManagerAddress(0, c.registered ? "127.0.0.50" : "");
    SizedTelegram reply(118, 1340);
    reply.Data()[tg::kResultOffset] = 0;
    // Unlike SetDestination this also sets the addressee kind, which is what separates the console
    // case from the monitor at the same address.
    reply.SetDestinationHeader(c.to, monitor.port(), c.kind, c.to);
    ASSERT_GT(reply.Send(socket_, *hx5::ParseDottedIpv4(c.to)), 0);
    const auto got = (std::string(c.to) == "127.0.0.50" ? monitor : other).Receive(5000);
    ASSERT_TRUE(got);
    const std::vector<std::uint8_t> payload = got->payload();
    EXPECT_EQ(payload[132], c.gets ? 0xAB : 0);
    EXPECT_EQ(payload[181], c.gets ? 0xAB : 0);
  }
  // config is local to this test, so the global pointer must be cleared before it goes out of
  // scope.
  hx5m::SetConfigData(nullptr);
}

// The second peer shares the first one's port because one telegram has a single destination port
// for all its broadcast addresses.
TEST_F(TelegramSend, ABroadcastGoesOnceToEachBroadcastAddressWithARecordEach) {
  hx5test::TelegramPeer first("127.0.0.7");
  hx5test::TelegramPeer second("127.0.0.8", first.port());
  ASSERT_TRUE(second.IsOpen());
  InterfaceAddressList addresses{};
  InterfaceAddressList broadcasts{};
  // Nine characters without the terminating zero; the list was zero-initialised, so the text is
  // still terminated.
  std::memcpy(broadcasts[0].data(), "127.0.0.7", 9);
  std::memcpy(broadcasts[1].data(), "127.0.0.8", 9);
  socket_.SetLists(addresses, broadcasts);

  SizedTelegram telegram(0, 497);
  tg::WriteU16(telegram.Data(), tg::kSenderKindOffset, 0x11);
  telegram.SetDestination("", first.port(), "");
  EXPECT_EQ(telegram.GetDestinationAddress(), "255.255.255.255");
  // The address argument is 0, as the targets come from the socket's broadcast list.
  EXPECT_GT(telegram.Send(socket_, 0), 0);
  EXPECT_TRUE(first.Receive(5000));
  EXPECT_TRUE(second.Receive(5000));
  const auto records = hx5test::ReadTelegramRecords(0x11);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(hx5test::ImageAddress(records[0]), "127.0.0.7");
  EXPECT_EQ(hx5test::ImageAddress(records[1]), "127.0.0.8");
}

// A received request that never went through PrepareReply has no destination. Send then returns 0
// and must neither emit a datagram nor leave a record.
TEST_F(TelegramSend, ARequestThatWasNotAnsweredLeavesNothing) {
  hx5test::TelegramPeer console("127.0.0.1");
  SizedTelegram received(37, 74);  // as received: only the source side is set
  received.SetSource("127.0.0.1", console.port(), "127.0.0.1");
  EXPECT_EQ(received.Send(socket_, 0), 0);
  EXPECT_FALSE(console.Receive(100));
  EXPECT_TRUE(hx5test::ReadTelegramRecords(0x11).empty());
}

}  // namespace
