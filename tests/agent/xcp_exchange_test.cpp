/*
 * Runs RunExchange against a scripted port whose arrivals pair a delay with bytes, then checks the
 * outcome, the bytes collected, the request written and the time-outs the port was asked for. The
 * delays are chosen on either side of the inter-byte gap that InterByteGapMs derives from the baud
 * rate. Scripts, pending input and failures must be set before the exchange starts, because
 * RunExchange does its writing and reading in one call.
 */
#include "agent/xcp_exchange.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include <gtest/gtest.h>

#include "common/xcp_frame.h"
#include "agent/scripted_xcp_port.h"

namespace {

using hxtest_xcp::Bytes;
using hxtest_xcp::Concat;
using hx5::xcp::ExchangeOutcome;
using hx5::xcp::RunExchange;
using hxtest_xcp::ScriptedXcpPort;

TEST(XcpExchange, GapIsAtLeastThreeCharacterTimes) {
  struct Case {
    std::uint32_t baud;
    std::uint32_t minGap;
    std::uint32_t expected;
  };
  // A character counts as ten bits, so three take 30000 / baud ms: 100 at 300 baud, 50 at 600 and
  // 25 at 1200. The larger of that and minGap wins, hence 40 at 1200 baud and 150 in the last
  // case.
  const Case cases[] = {{300, 40, 100}, {1200, 40, 40}, {600, 40, 50}, {38400, 40, 40}, {300, 150, 150}};
  for (const Case& c : cases) {
    EXPECT_EQ(hx5::xcp::InterByteGapMs(c.baud, c.minGap), c.expected) << c.baud;
  }
}

const Bytes kRequest = {0xAB, 0x01, 0xA0, 0xB4};

TEST(XcpExchange, Outcomes) {
  const Bytes answer = hx5::xcp::BuildAnswer(1, Bytes(60, 0x11), 25);  // three blocks
  const Bytes firstBlock(answer.begin(), answer.begin() + 30);
  const Bytes rest(answer.begin() + 30, answer.end());
  struct Case {
    const char* what;
    std::vector<ScriptedXcpPort::Arrival> script;
    ExchangeOutcome outcome;
    Bytes collected;
  };
  // At 300 baud the gap is at least 100 ms: a second piece 90 ms after the first still belongs to
  // the answer, while one after 150 ms comes too late and leaves only the first block.
  const Case cases[] = {
      {"whole answer at once", {{10, answer}}, ExchangeOutcome::kAnswered, answer},
      {"in pieces within the gap", {{10, firstBlock}, {90, rest}}, ExchangeOutcome::kAnswered, answer},
      {"silence", {}, ExchangeOutcome::kNoAnswer, {}},
      {"too slow for the first byte", {{600, answer}}, ExchangeOutcome::kNoAnswer, {}},
      {"stops after a block", {{10, firstBlock}, {150, rest}}, ExchangeOutcome::kCutShort, firstBlock},
      // Ends at the last block: what follows belongs to nobody.
      {"bytes after the answer", {{10, Concat({answer, Bytes{0xAB, 0x01}})}}, ExchangeOutcome::kAnswered,
       Concat({answer, Bytes{0xAB, 0x01}})},
      {"broken block ends early", {{10, Bytes{0xAB, 0x00, 0x05, 0x81}}, {10, rest}},
       ExchangeOutcome::kAnswered, Bytes{0xAB, 0x00, 0x05, 0x81}},
  };
  for (const Case& c : cases) {
    ScriptedXcpPort port(c.script);
    Bytes collected;
    EXPECT_EQ(RunExchange(port, kRequest, true, 300, {}, collected), c.outcome) << c.what;
    EXPECT_EQ(collected, c.collected) << c.what;
    EXPECT_EQ(port.written(), kRequest) << c.what;
  }
}

// A late answer to an earlier request is waiting when the next one is sent.
TEST(XcpExchange, StaleInputIsDroppedBeforeSending) {
  const Bytes stale = hx5::xcp::BuildAnswer(6, Bytes{1, 2, 3});
  const Bytes fresh = hx5::xcp::BuildAnswer(1, Bytes{4, 5});
  ScriptedXcpPort port({{10, fresh}});
  // These bytes are readable before the request goes out. Were they kept, collected would begin
  // with the answer to command 6.
  port.SetPending(stale);
  Bytes collected;
  ASSERT_EQ(RunExchange(port, kRequest, true, 9600, {}, collected), ExchangeOutcome::kAnswered);
  EXPECT_EQ(collected, fresh);
}

TEST(XcpExchange, TimeOutsAskedOfThePort) {
  const Bytes answer = hx5::xcp::BuildAnswer(1, Bytes(10, 0x22));
  const Bytes head(answer.begin(), answer.begin() + 4);
  const Bytes tail(answer.begin() + 4, answer.end());
  ScriptedXcpPort port({{10, head}, {10, tail}});
  Bytes collected;
  ASSERT_EQ(RunExchange(port, kRequest, true, 300, {.firstByteMs = 700, .minGapMs = 40}, collected),
            ExchangeOutcome::kAnswered);
  // Exactly two reads: the first waits firstByteMs, the second the gap for 300 baud, which exceeds
  // minGapMs. No third read follows, so the last block itself ends the exchange, not a silence
  // after it.
  EXPECT_EQ(port.timeouts(), (std::vector<std::uint32_t>{700, 100}));
}

TEST(XcpExchange, SendOnlyAndFailures) {
  {
    ScriptedXcpPort port({{10, Bytes{0xAB}}});
    Bytes collected;
    EXPECT_EQ(RunExchange(port, kRequest, false, 1200, {}, collected), ExchangeOutcome::kSent);
    // Without an expected answer the port is not read at all, even though a byte is scripted.
    EXPECT_TRUE(port.timeouts().empty());
  }
  {
    ScriptedXcpPort port({});
    port.FailWrites();
    Bytes collected;
    EXPECT_EQ(RunExchange(port, kRequest, true, 1200, {}, collected), ExchangeOutcome::kSendFailed);
  }
  {
    // Two bytes are no whole block, so a further read is needed, and that one fails. The result is
    // a read failure, not an answer cut short.
    ScriptedXcpPort port({{10, Bytes{0xAB, 0x01}}});
    port.FailReadsAfterScript();
    Bytes collected;
    EXPECT_EQ(RunExchange(port, kRequest, true, 1200, {}, collected), ExchangeOutcome::kReadFailed);
  }
}

// A UPS that never stops talking fills the buffer and no more.
TEST(XcpExchange, EndlessNoiseStopsAtTheBufferSize) {
  std::vector<ScriptedXcpPort::Arrival> script;
  // 20 arrivals of 200 bytes offer 4000, which must stay above kReplyCapacity for the limit to be
  // reached.
  for (int i = 0; i < 20; ++i) script.push_back({5, Bytes(200, 0x55)});
  ScriptedXcpPort port(script);
  Bytes collected;
  RunExchange(port, kRequest, true, 1200, {}, collected);
  EXPECT_EQ(collected.size(), hx5::xcp::kReplyCapacity);
}

}  // namespace
