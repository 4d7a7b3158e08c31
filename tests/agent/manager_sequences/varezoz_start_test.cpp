// The VarEzoz III start: the client's text, and the start sequence run on
// the stand-in control with its socket thread against a client that never
// answers, on a fake clock so that every re-send comes at once.
#include "agent/manager_sequences/varezoz_start.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/control/control_messages.h"
#include "agent/manager_sequences/varezoz_client.h"
#include "common/telegram_header.h"
#include "platform/time_source.h"
#include "support/telegram_host.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"

namespace {

struct ClientCase {
  const char* text;
  std::optional<hx5m::VarEzozClient> client;
};

class VarEzozClientText : public testing::TestWithParam<ClientCase> {};

TEST_P(VarEzozClientText, NamesTheClient) {
  const ClientCase& c = GetParam();
  const auto client = hx5m::ParseVarEzozClient(c.text, 3069);
  ASSERT_EQ(client.has_value(), c.client.has_value()) << c.text;
  if (!client) return;
  EXPECT_EQ(client->address, c.client->address);
  EXPECT_EQ(client->port, c.client->port);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VarEzozClientText,
    testing::Values(ClientCase{"192.0.2.7", hx5m::VarEzozClient{"192.0.2.7", 3069}},
                    ClientCase{"192.0.2.7:4000", hx5m::VarEzozClient{"192.0.2.7", 4000}},
                    ClientCase{"ls3-host", hx5m::VarEzozClient{"ls3-host", 3069}},
                    ClientCase{"ls3-host:65535", hx5m::VarEzozClient{"ls3-host", 65535}},
                    ClientCase{"", std::nullopt}, ClientCase{":4000", std::nullopt},
                    ClientCase{"192.0.2.7:", std::nullopt}, ClientCase{"192.0.2.7:0", std::nullopt},
                    ClientCase{"192.0.2.7:65536", std::nullopt}, ClientCase{"192.0.2.7:40x", std::nullopt},
                    ClientCase{"192.0.2.7:4000:1", std::nullopt}, ClientCase{"a b", std::nullopt},
                    ClientCase{"host;rm", std::nullopt},
                    ClientCase{"abcdefghijabcdefghijabcdefghij12", std::nullopt},
                    ClientCase{"abcdefghijabcdefghijabcdefghij1", hx5m::VarEzozClient{"abcdefghijabcdefghijabcdefghij1", 3069}}));

// What a silent client receives: the health check pair, then 167, 10 and
// 12, each sent four times (the first send and three re-sends).
TEST(VarEzozStart, ASilentClientReceivesEveryTelegramInOrder) {
  hx5test::TempRoot temp;
  hx5::FakeTimeSource clock;
  hx5::SetTimeSource(&clock);
  {
    hx5test::TelegramHost host(temp, {.port = 3175, .clock = &clock});
    // The stop waits on the real clock.
    struct RealClockAtEnd {
      hx5test::TelegramHost& host;
      ~RealClockAtEnd() {
        hx5::SetTimeSource(nullptr);
        host.Stop();
      }
    } atEnd{host};
    ASSERT_TRUE(host.Start());
    hx5test::TelegramPeer client("127.0.0.4");
    ASSERT_TRUE(client.IsOpen());
    auto text = std::make_unique<std::string>("127.0.0.4:" + std::to_string(client.port()));
    ASSERT_TRUE(host.control().PostMessageWithRetry(hx5m::control::kVarEzozStart, 0, 0, 100, std::move(text)));

    std::vector<hx5test::ReceivedDatagram> received;
    for (int step = 0; step < 4000 && received.size() < 20 && (step < 400 || !received.empty()); ++step) {
      while (auto datagram = client.Receive(received.empty() ? 20 : 2)) received.push_back(*datagram);
      clock.Advance(250);
    }
    // Nothing more after the last step.
    for (int step = 0; step < 200; ++step) {
      while (auto datagram = client.Receive(1)) received.push_back(*datagram);
      clock.Advance(250);
    }

    std::vector<std::string> kinds;
    for (const auto& datagram : received) {
      ASSERT_GE(datagram.bytes.size(), 3u);
      EXPECT_EQ(datagram.bytes[0], 0xD2);
      EXPECT_EQ(datagram.bytes[1], 0xFF);
      kinds.push_back(std::to_string(datagram.id()) + "/" + std::to_string(datagram.bytes.size()));
    }
    // The pair goes out together; each later telegram waits for the one
    // before it.
    const std::vector<std::string> pair = {"141/1412", "141/103"};
    ASSERT_EQ(kinds.size(), 20u) << testing::PrintToString(kinds) << temp.DiagLogText();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(kinds[i], pair[i % 2]) << i;
    for (int i = 8; i < 12; ++i) EXPECT_EQ(kinds[i], "167/498") << i;
    for (int i = 12; i < 16; ++i) EXPECT_EQ(kinds[i], "10/88") << i;
    for (int i = 16; i < 20; ++i) EXPECT_EQ(kinds[i], "12/86") << i;
    // Addressed to the client as a member; 167 says the sender is no member.
    EXPECT_EQ(received[8].U16(hx5::telegram::kAddresseeKindOffset), 0x13);
    EXPECT_EQ(received[8].U16(hx5::telegram::kPayloadOffset), 0);
  }
}

TEST(VarEzozStart, ATextWithoutClientStartsNothing) {
  hx5test::TempRoot temp;
  hx5test::TelegramHost host(temp, {.port = 3175});
  ASSERT_TRUE(host.Start());
  auto text = std::make_unique<std::string>("127.0.0.4:99999");
  ASSERT_TRUE(host.control().PostMessageWithRetry(hx5m::control::kVarEzozStart, 0, 0, 100, std::move(text)));
  EXPECT_TRUE(hx5test::Eventually([&] { return temp.DiagLogText().find("names no client") != std::string::npos; }));
  host.Stop();
}

}  // namespace
