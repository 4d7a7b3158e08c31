/*
 * Drives XcpBlockLink against a scripted port that plays back answers with set delays and records
 * what was written and which read time-outs were asked for. RequestBlock looks the command up in
 * the table, sends an authorisation frame first where one is needed, sends the request, and then
 * collects data blocks, waits for an acknowledgement or returns at once. The fixture supplies the
 * hooks, so the tests can stop the link, count port failures and see pauses without waiting for
 * them.
 */
#include "agent/xcp/block_link.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scripted_xcp_port.h"
#include "support/temp_root.h"

namespace {

using hxtest_xcp::Bytes;
using hxtest_xcp::Concat;
using hxtest_xcp::Repeat;
using hxtest_xcp::kAuthorisation;
using hx5::xcp::BuildAnswer;
using hx5::xcp::BuildRequest;
using hxtest_xcp::ScriptedXcpPort;


class XcpBlockLinkTest : public testing::Test {
 protected:
  // The hooks capture the fixture and read its members when called, so running_ can be changed
  // between requests. The link uses the port it is given, so the port has to outlive it.
  hx5::xcp::XcpBlockLink MakeLink(ScriptedXcpPort& port) {
    hx5::xcp::XcpBlockLink::Hooks hooks;
    hooks.running = [this] { return running_; };
    hooks.portFailed = [this] { ++portFailures_; };
    hooks.pause = [this](std::uint32_t ms) { pauses_.push_back(ms); };
    return hx5::xcp::XcpBlockLink(port, table_, hooks);
  }

  // Counts occurrences of "UPS command", so other entries in the same log don't disturb the
  // result.
  std::size_t LogLines() const {
    const std::string log = root_.DiagLogText();
    std::size_t lines = 0;
    for (std::size_t at = log.find("UPS command"); at != std::string::npos; at = log.find("UPS command", at + 1)) {
      ++lines;
    }
    return lines;
  }

  hx5test::TempRoot root_;
  hx5::xcp::UpsCommandTable table_;
  bool running_ = true;
  int portFailures_ = 0;
  std::vector<std::uint32_t> pauses_;
};

// The answers to successive tries of one 0x36 request, and what comes of it.
TEST_F(XcpBlockLinkTest, RetriesOfADataRequest) {
  const Bytes data = [] {
    Bytes d(80);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i);
    return d;
  }();
  // 80 data bytes at 40 per block make two blocks of 45: four header bytes, the data and a
  // checksum. The second block therefore starts at 45, with its number at offset 3 and its
  // checksum at offset 44.
  const Bytes good = BuildAnswer(6, data, 40);
  Bytes badChecksum = good;
  // Byte 10 is data in the first block; flipping a bit without touching the checksum makes the two
  // disagree.
  badChecksum[10] ^= 0x01;
  Bytes repeatedNumber = good;
  repeatedNumber[45 + 3] = 0x81;  // second block numbered 1 again
  // The checksum is made to fit again, so the repeated number is the only reason left to refuse
  // this answer.
  repeatedNumber[45 + 44] = hx5::xcp::Checksum(std::span(repeatedNumber).subspan(45, 44));
  const Bytes wrongType = BuildAnswer(5, data, 40);

  struct Case {
    const char* what;
    std::vector<Bytes> answers;
    bool succeeds;
    int requestsSent;
    std::uint32_t apartMs = 10;  // from one answer to the next
  };
  const Case cases[] = {
      {"clean", {good}, true, 1},
      {"stray bytes first", {Concat({Bytes{0x1B, 0x00, 0x42}, good})}, true, 1},
      {"one bad checksum", {badChecksum, good}, true, 2},
      {"repeated block number", {repeatedNumber, good}, true, 2},
      {"three bad answers", {badChecksum, repeatedNumber, badChecksum, good}, false, 3},
      // The good answer comes after the answer time-out: only a retry would get it.
      {"wrong type is not retried", {wrongType, good}, false, 1, 600},
  };
  const Bytes request = BuildRequest(0x36);
  for (const Case& c : cases) {
    std::vector<ScriptedXcpPort::Arrival> script;
    // The first answer comes after 10 ms, later ones apartMs after the one before.
    for (const Bytes& answer : c.answers) script.push_back({script.empty() ? 10 : c.apartMs, answer});
    ScriptedXcpPort port(script);
    auto link = MakeLink(port);
    EXPECT_EQ(link.RequestBlock(0x36, {}, true, 6), c.succeeds) << c.what;
    EXPECT_EQ(port.written(), Repeat(request, c.requestsSent)) << c.what;
    if (c.succeeds) {
      EXPECT_EQ(Bytes(link.Reply().Data().begin(), link.Reply().Data().end()), data) << c.what;
    }
  }
}

// An answer that stopped short and goes on after the time-out: its rest is
// read off before the request is sent again, so the retry hears its own
// answer.
TEST_F(XcpBlockLinkTest, TheRestOfAnAnswerCutShortIsDiscardedBeforeTheNextRequest) {
  const Bytes data(90, 0x5A);
  const Bytes answer = BuildAnswer(6, data, 30);  // three blocks of 35 bytes
  const Bytes first(answer.begin(), answer.begin() + 35);
  const Bytes second(answer.begin() + 35, answer.begin() + 70);
  const Bytes third(answer.begin() + 70, answer.end());
  ScriptedXcpPort port({{10, first}, {520, second}, {20, third}, {60, answer}});
  auto link = MakeLink(port);
  ASSERT_TRUE(link.RequestBlock(0x36, {}, true, 6));
  EXPECT_EQ(port.written(), Repeat(BuildRequest(0x36), 2));
  EXPECT_EQ(Bytes(link.Reply().Data().begin(), link.Reply().Data().end()), data);
}

TEST_F(XcpBlockLinkTest, AuthorisationGoesFirstAndItsAnswerIsNotAwaited) {
  const Bytes id = BuildAnswer(1, Bytes{1, 0, 0, 3});
  ScriptedXcpPort port({{10, id}});
  auto link = MakeLink(port);
  ASSERT_TRUE(link.RequestBlock(0xA0, {}, true, 1));
  // The request is written out byte by byte to pin the frame format: 0xAB, a length of 1, the
  // command, then a checksum that brings the sum to a multiple of 256. 0xAB + 0x01 + 0xA0 = 0x14C,
  // and 0xB4 makes it 0x200.
  EXPECT_EQ(port.written(), Concat({kAuthorisation, Bytes{0xAB, 0x01, 0xA0, 0xB4}}));
  EXPECT_EQ(pauses_, (std::vector<std::uint32_t>{250}));
  // One wait means one read, for the answer to 0xA0. After the authorisation the link only pauses
  // 250 ms.
  EXPECT_EQ(port.timeouts().size(), 1u);

  ScriptedXcpPort other({{10, id}, {10, id}});
  auto otherLink = MakeLink(other);
  // A code set on the link becomes the payload of the 0xCF frame in place of the default one.
  otherLink.SetAuthorisationCode({0x01, 0x02, 0x03});
  ASSERT_TRUE(otherLink.RequestBlock(0x31, {}, true, 1));  // 0x31 needs none
  ASSERT_TRUE(otherLink.RequestBlock(0xA0, {}, true, 1));
  EXPECT_EQ(other.written(), Concat({BuildRequest(0x31), BuildRequest(0xCF, Bytes{1, 2, 3}),
                                     BuildRequest(0xA0)}));
}

// Success needs block type 9 with the payload 0x31 followed by the command that was sent. 0x32 in
// front, another command's number, or the right payload in a type 6 block all fail.
TEST_F(XcpBlockLinkTest, AcknowledgedCommands) {
  const Bytes switchRate = {0x00, 0x01, 0x00, 0x96};
  struct Case {
    const char* what;
    Bytes answer;
    bool succeeds;
  };
  const Case cases[] = {
      {"acknowledged", {0xAB, 0x09, 0x02, 0x81, 0x31, 0x98, 0x00}, true},
      {"refused", BuildAnswer(9, Bytes{0x32, 0x98}), false},
      {"other command acknowledged", BuildAnswer(9, Bytes{0x31, 0x97}), false},
      {"data block", BuildAnswer(6, Bytes{0x31, 0x98}), false},
  };
  for (const Case& c : cases) {
    // The answer is queued three times so that a retry would hear the same thing again and the
    // outcome can't come from silence.
    ScriptedXcpPort port({{10, c.answer}, {10, c.answer}, {10, c.answer}});
    auto link = MakeLink(port);
    EXPECT_EQ(link.RequestBlock(0x98, switchRate, false, 0), c.succeeds) << c.what;
  }
}

// With an empty script any wait would end in a time-out. RequestBlock must report success as soon
// as the frames are out, and the empty time-out list shows it never tried to read.
TEST_F(XcpBlockLinkTest, CommandsWithoutAnswerAreOnlySent) {
  table_.MarkUsable(Bytes{0x95});
  ScriptedXcpPort port({});
  auto link = MakeLink(port);
  EXPECT_TRUE(link.RequestBlock(0x95, Bytes{0x01}, false, 0));
  EXPECT_EQ(port.written(), Concat({kAuthorisation, BuildRequest(0x95, Bytes{0x01})}));
  EXPECT_TRUE(port.timeouts().empty());
}

// Each case fails before the first byte goes out, authorisation included. Only an unusable port
// calls the portFailed hook; a link that is stopping or a command that can't be used is no port
// failure.
TEST_F(XcpBlockLinkTest, NothingIsSentWhenTheRequestCannotGo) {
  struct Case {
    const char* what;
    std::uint8_t command;
    bool usablePort;
    bool running;
    int portFailures;
  };
  const Case cases[] = {
      {"command the UPS did not list", 0x34, true, true, 0},
      {"command never usable", 0x33, true, true, 0},
      {"unknown command", 0x77, true, true, 0},
      {"port gone", 0x36, false, true, 1},
      {"link stopping", 0x36, true, false, 0},
  };
  for (const Case& c : cases) {
    table_.Reset();
    // Listing only 0x36 and 0x40 takes 0x34 out of use, and Reset keeps one case's list from
    // reaching the next.
    table_.MarkUsable(Bytes{0x36, 0x40});
    running_ = c.running;
    portFailures_ = 0;
    // A fitting answer is waiting, so a false result can't be blamed on a silent UPS.
    ScriptedXcpPort port({{10, BuildAnswer(6, Bytes{1})}});
    port.SetUsable(c.usablePort);
    auto link = MakeLink(port);
    EXPECT_FALSE(link.RequestBlock(c.command, {}, true, 6)) << c.what;
    EXPECT_TRUE(port.written().empty()) << c.what;
    EXPECT_EQ(portFailures_, c.portFailures) << c.what;
  }
}

// The same link is kept throughout, as a streak spans requests. The first failure is logged and
// the second is not; one success ends the streak, so the failure after it is logged again, which
// makes two.
TEST_F(XcpBlockLinkTest, OneLogLinePerFailingStreak) {
  ScriptedXcpPort port({});
  auto link = MakeLink(port);
  EXPECT_FALSE(link.RequestBlock(0x36, {}, true, 6));
  EXPECT_FALSE(link.RequestBlock(0x36, {}, true, 6));
  EXPECT_EQ(LogLines(), 1u) << root_.DiagLogText();
  EXPECT_NE(root_.DiagLogText().find("36"), std::string::npos);
  EXPECT_NE(root_.DiagLogText().find("no answer"), std::string::npos);

  port.Add({{10, BuildAnswer(6, Bytes{1})}});
  EXPECT_TRUE(link.RequestBlock(0x36, {}, true, 6));
  EXPECT_FALSE(link.RequestBlock(0x36, {}, true, 6));
  EXPECT_EQ(LogLines(), 2u) << root_.DiagLogText();
}

}  // namespace
