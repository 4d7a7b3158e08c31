// The removal exchange against controllers played by sockets of the test
// on loopback addresses: what goes out, which replies count, and that
// junk and forged replies change nothing.
#include "common/member/registration_socket.h"

#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/udp_socket.h"
#include "support/telegram_peer.h"
#include "support/temp_root.h"

namespace {

using hx5test::ReceivedDatagram;
using hx5test::TelegramPeer;
using hx5test::TelegramDraft;

constexpr char kMember[] = "127.0.0.1";

struct Outcome {
  // Starts at a value that differs from both outcomes tested, 0 for a completed exchange and 1 for
  // a failed bind.
  int status = -1;
  CHx5mRegistrationSocket::Results results{};
};

class RegistrationSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    // A port that was free a moment ago, for the member's socket.
    hx5::UdpSocket probe;
    ASSERT_EQ(probe.Open(0, 0x7F000001), 0);
    // The probe is closed when SetUp returns, which frees the port for Unregister to bind. The
    // tests need the number beforehand, since it is where their replies go and what the removal
    // payload must contain.
    memberPort_ = probe.LocalPort();
  }

  // Runs Unregister on a thread of its own.
  std::future<Outcome> Start(std::vector<TelegramPeer*> controllers) {
    // Addresses and ports are copied out of the peers here, so the thread never touches the peers
    // that the test is using meanwhile.
    CHx5mRegistrationSocket::Addresses addresses;
    CHx5mRegistrationSocket::Ports ports{};
    for (std::size_t i = 0; i < controllers.size(); ++i) {
      addresses[i] = controllers[i]->address();
      ports[i] = controllers[i]->port();
    }
    const int count = static_cast<int>(controllers.size());
    // Copied to a local so that the lambda captures the number and not a pointer to the fixture.
    const std::uint16_t port = memberPort_;
    // The async policy starts the exchange at once. A deferred call would run only at get(), and
    // the test would wait in vain for the first datagram.
    return std::async(std::launch::async, [=] {
      CHx5mRegistrationSocket socket;
      Outcome outcome;
      outcome.status = socket.Unregister(count, addresses, ports, kMember, port, outcome.results);
      return outcome;
    });
  }

  // The controller's reply to what it received.
  static TelegramDraft ReplyTo(const ReceivedDatagram& request, std::uint8_t result) {
    TelegramDraft reply;
    reply.id = request.id();
    reply.result = result;
    // The request already holds the controller's address at offset 6 and the member's at 40, so
    // they become sender and addressee of the reply without being swapped.
    reply.sender = request.Text(6);
    reply.addressee = request.Text(40);
    reply.senderKind = 0x11;
    reply.addresseeKind = 0x51;
    reply.payload = request.payload();
    return reply;
  }

  // Receives the next datagram of id, skipping repeats of other ids.
  static std::optional<ReceivedDatagram> Next(TelegramPeer& peer, std::uint8_t id,
                                              std::uint32_t waitMs = 5000) {
    // The wait applies to each datagram and starts anew after one that is skipped. When it runs
    // out, the empty optional goes back to the caller.
    for (;;) {
      auto datagram = peer.Receive(waitMs);
      if (!datagram || datagram->id() == id) return datagram;
    }
  }

  hx5test::TempRoot temp_;
  std::uint16_t memberPort_ = 0;
};

TEST_F(RegistrationSocketTest, ReleaseThenRemovalAsTheControllerExpectsThem) {
  TelegramPeer controller("127.0.0.2");
  ASSERT_TRUE(controller.IsOpen());
  auto done = Start({&controller});

  const auto release = Next(controller, 129);
  ASSERT_TRUE(release);
  // A release is the bare 84-byte header, so its payload length at offset 82 is 0.
  EXPECT_EQ(release->bytes.size(), 84u);
  EXPECT_EQ(release->bytes[0], 0xD2);
  // 0xFF in the result byte marks a request, which is why a reply carrying it does not count as
  // success in the answer table below.
  EXPECT_EQ(release->result(), 0xFF);
  EXPECT_EQ(release->bytes[3], 1) << "V";
  EXPECT_EQ(release->Text(6), "127.0.0.2");
  EXPECT_EQ(release->U16(38), 0x11);
  EXPECT_EQ(release->Text(40), kMember);
  EXPECT_EQ(release->U16(72), 0x51);
  EXPECT_EQ(release->U16(82), 0);
  EXPECT_EQ(release->source, kMember);
  EXPECT_EQ(release->sourcePort, memberPort_);
  // The removal goes out only after the release was answered with 0, so this reply has to precede
  // the wait for 130.
  ASSERT_TRUE(controller.Send(kMember, memberPort_, ReplyTo(*release, 0)));

  const auto removal = Next(controller, 130);
  ASSERT_TRUE(removal);
  // The 70 bytes of payload are 32 zeros, 32 for the member's address and 6 for its port in
  // decimal digits.
  ASSERT_EQ(removal->bytes.size(), 84u + 70u);
  EXPECT_EQ(removal->result(), 0xFF);
  EXPECT_EQ(removal->U16(82), 70);
  EXPECT_EQ(removal->U16(38), 0x11);
  EXPECT_EQ(removal->U16(72), 0x51);
  const std::vector<std::uint8_t> payload = removal->payload();
  EXPECT_EQ(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 32),
            std::vector<std::uint8_t>(32, 0));
  EXPECT_EQ(removal->Text(84 + 32), kMember);
  const std::string port = std::to_string(memberPort_);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data() + 64)), port);
  // The rest of the port field must be zero: a five-digit port such as 40000 leaves one such byte.
  EXPECT_EQ(std::vector<std::uint8_t>(payload.begin() + 64 + static_cast<long>(port.size()), payload.end()),
            std::vector<std::uint8_t>(6 - port.size(), 0));
  ASSERT_TRUE(controller.Send(kMember, memberPort_, ReplyTo(*removal, 0)));

  const Outcome outcome = done.get();
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.results[0], 0);
}

TEST_F(RegistrationSocketTest, JunkAndForgedRepliesAreIgnored) {
  TelegramPeer controller("127.0.0.2");
  // Each wrong sender differs in one respect: this one has the controller's port but another
  // address, the next its address but another port.
  TelegramPeer spoofer("127.0.0.9", controller.port());
  TelegramPeer otherPort("127.0.0.2");
  ASSERT_TRUE(controller.IsOpen() && spoofer.IsOpen() && otherPort.IsOpen());
  auto done = Start({&controller});

  const auto release = Next(controller, 129);
  ASSERT_TRUE(release);
  // Had any of these counted as the controller's answer to the removal,
  // the exchange would have ended without sending it.
  const TelegramDraft forged = ReplyTo(*release, 0);
  // Id 130 answers the last step, so accepting it while the release is still open would finish the
  // exchange early.
  TelegramDraft forgedRemoval = forged;
  forgedRemoval.id = 130;
  ASSERT_TRUE(spoofer.Send(kMember, memberPort_, forgedRemoval));
  ASSERT_TRUE(otherPort.Send(kMember, memberPort_, forgedRemoval));
  std::vector<std::uint8_t> shortOne = hx5test::BuildDatagram(forgedRemoval);
  // One byte less than the 84-byte header.
  shortOne.resize(83);
  ASSERT_TRUE(controller.Send(kMember, memberPort_, shortOne));
  std::vector<std::uint8_t> badMarker = hx5test::BuildDatagram(forgedRemoval);
  // Everything else stays valid, so the first byte alone must cause the rejection.
  badMarker[0] = 0xD3;
  ASSERT_TRUE(controller.Send(kMember, memberPort_, badMarker));
  std::vector<std::uint8_t> longer = hx5test::BuildDatagram(forgedRemoval);
  // The length field still states the old payload size, so the datagram is now one byte longer
  // than it claims.
  longer.push_back(0);
  ASSERT_TRUE(controller.Send(kMember, memberPort_, longer));
  // Begins with the right marker, so it is the size that rules it out.
  ASSERT_TRUE(controller.Send(kMember, memberPort_, std::vector<std::uint8_t>(5000, 0xD2)));

  // The valid answer to the release goes last, after the rejected datagrams, and must still be
  // accepted.
  ASSERT_TRUE(controller.Send(kMember, memberPort_, forged));
  const auto removal = Next(controller, 130);
  ASSERT_TRUE(removal) << "the forged replies ended the exchange";
  ASSERT_TRUE(controller.Send(kMember, memberPort_, ReplyTo(*removal, 0)));
  const Outcome outcome = done.get();
  EXPECT_EQ(outcome.results[0], 0);

  const std::string log = temp_.DiagLogText();
  // Each rejection leaves its own reason in the log, which shows that the datagrams arrived and
  // were refused for the cause intended.
  EXPECT_NE(log.find("naming controller 127.0.0.2 came from 127.0.0.9:"), std::string::npos) << log;
  EXPECT_NE(log.find("came from 127.0.0.2:" + std::to_string(otherPort.port())), std::string::npos)
      << log;
  EXPECT_NE(log.find("datagram too short"), std::string::npos) << log;
  EXPECT_NE(log.find("not a telegram"), std::string::npos) << log;
  EXPECT_NE(log.find("payload length differs"), std::string::npos) << log;
  EXPECT_NE(log.find("datagram too long"), std::string::npos) << log;
}

struct AnswerCase {
  const char* name;
  int release;  // result of the answer to 129; -1: none
  int removal;  // result of the answer to 130; -1: none expected
  std::uint8_t result;
};

// Any result but 0 gives 1, be it 16 or 0xFF. A refused release also ends the exchange, so no
// removal follows and the controller's result is 1.
const AnswerCase kAnswerCases[] = {
    {"Removed", 0, 0, 0},
    {"RemovalRefusedWhileBusy", 0, 16, 1},
    {"RemovalAnsweredAsARequest", 0, 0xFF, 1},
    {"ReleaseAnsweredAsARequestEndsWithoutRemoval", 0xFF, -1, 1},
};

TEST_F(RegistrationSocketTest, OnlyAZeroResultCountsAsRemoved) {
  for (const AnswerCase& c : kAnswerCases) {
    SCOPED_TRACE(c.name);
    // A new socket for each row, so that datagrams left over from the previous one are not taken
    // for this row's.
    TelegramPeer controller("127.0.0.2");
    auto done = Start({&controller});
    const auto release = Next(controller, 129);
    ASSERT_TRUE(release);
    ASSERT_TRUE(controller.Send(kMember, memberPort_, ReplyTo(*release, static_cast<std::uint8_t>(c.release))));
    if (c.removal >= 0) {
      const auto removal = Next(controller, 130);
      ASSERT_TRUE(removal);
      ASSERT_TRUE(controller.Send(kMember, memberPort_, ReplyTo(*removal, static_cast<std::uint8_t>(c.removal))));
    }
    // Waiting with a limit before get() checks that the exchange ends on the last answer and does
    // not sit out a longer timeout.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the exchange did not end when every controller had answered";
    const Outcome outcome = done.get();
    EXPECT_EQ(outcome.results[0], c.result);
    if (c.removal < 0) {
      EXPECT_FALSE(controller.Receive(0)) << "nothing after the refused release";
    }
  }
}

TEST_F(RegistrationSocketTest, EachControllerGetsItsOwnResult) {
  TelegramPeer first("127.0.0.2");
  TelegramPeer second("127.0.0.3");
  auto done = Start({&first, &second});
  for (TelegramPeer* peer : {&first, &second}) {
    const auto release = Next(*peer, 129);
    ASSERT_TRUE(release);
    ASSERT_TRUE(peer->Send(kMember, memberPort_, ReplyTo(*release, 0)));
  }
  // The second controller answers its removal before the first one does, so results must be filed
  // by controller and not in order of arrival.
  const auto removal2 = Next(second, 130);
  ASSERT_TRUE(removal2);
  ASSERT_TRUE(second.Send(kMember, memberPort_, ReplyTo(*removal2, 0)));
  const auto removal1 = Next(first, 130);
  ASSERT_TRUE(removal1);
  ASSERT_TRUE(first.Send(kMember, memberPort_, ReplyTo(*removal1, 16)));
  const Outcome outcome = done.get();
  EXPECT_EQ(outcome.results[0], 1);
  EXPECT_EQ(outcome.results[1], 0);
}

TEST_F(RegistrationSocketTest, PortInUseFailsEveryRemoval) {
  hx5::UdpSocket holder;
  // Holding the member's port makes the bind inside Unregister fail.
  ASSERT_EQ(holder.Open(memberPort_, 0x7F000001), 0);
  TelegramPeer controller("127.0.0.2");
  auto done = Start({&controller, &controller});
  const Outcome outcome = done.get();
  EXPECT_EQ(outcome.status, 1);
  // Both entries must be set to failure although no exchange took place, since a caller reads one
  // result for each controller.
  EXPECT_EQ(outcome.results[0], 1);
  EXPECT_EQ(outcome.results[1], 1);
  EXPECT_FALSE(controller.Receive(300)) << "nothing is sent without the socket";
  EXPECT_NE(temp_.DiagLogText().find("cannot bind"), std::string::npos);
}

}  // namespace
