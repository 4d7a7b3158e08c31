/*
 * Runs single request and answer exchanges against a scripted port and checks the outcome, the
 * bytes collected and the time-outs used. RunExchange sends the request, gathers raw bytes and
 * decides when the answer has ended; ParseAnswer then takes those bytes and picks out the blocks
 * that belong to the request. Both take the same AnswerKind, a command with its answer type, so
 * that blocks left over from an earlier request neither end the exchange nor get into the reply.
 * The answers are made with BuildAnswer, whole or cut at chosen offsets.
 */
#include "agent/xcp/exchange.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include <gtest/gtest.h>

#include "common/xcp_frame.h"
#include "support/scripted_xcp_port.h"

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
  // Assuming ten bits to a character, 300 baud needs 3 x 10 x 1000 / 300 = 100 ms, which beats the
  // minimum of 40. At 600 baud it is 50 ms, while at 1200 it is 25 ms and the minimum of 40 wins.
  // The last row shows a larger minimum overriding the 100 ms.
  const Case cases[] = {{300, 40, 100}, {1200, 40, 40}, {600, 40, 50}, {38400, 40, 40}, {300, 150, 150}};
  for (const Case& c : cases) {
    EXPECT_EQ(hx5::xcp::InterByteGapMs(c.baud, c.minGap), c.expected) << c.baud;
  }
}

// Start byte, length 1, command 0xA0 and a checksum that brings the sum of the frame to zero in
// its low byte: AB + 01 + A0 = 14C, and 4C + B4 = 100.
const Bytes kRequest = {0xAB, 0x01, 0xA0, 0xB4};

TEST(XcpExchange, Outcomes) {
  // Sixty bytes at 25 to a block make blocks of 25, 25 and 10. Each block adds five bytes of its
  // own (start, type, length, block number, checksum), so the first one ends at offset 30.
  const Bytes answer = hx5::xcp::BuildAnswer(1, Bytes(60, 0x11), 25);  // three blocks
  const Bytes firstBlock(answer.begin(), answer.begin() + 30);
  const Bytes rest(answer.begin() + 30, answer.end());
  // A block header without its data: it announces five bytes and carries 0x81, the block number of
  // a one-block answer. Neither the missing data nor that mark may end the exchange early.
  const Bytes broken = {0xAB, 0x00, 0x05, 0x81};
  struct Case {
    const char* what;
    std::vector<ScriptedXcpPort::Arrival> script;
    ExchangeOutcome outcome;
    Bytes collected;
  };
  // The waits of 450 and 600 ms lie on either side of the default answer time-out. Where that runs
  // out decides the outcome: before the first byte it is kNoAnswer, after some bytes kCutShort.
  const Case cases[] = {
      {"whole answer at once", {{10, answer}}, ExchangeOutcome::kAnswered, answer},
      {"in pieces", {{10, firstBlock}, {90, rest}}, ExchangeOutcome::kAnswered, answer},
      // Silence between blocks ends nothing until it outlasts the answer time-out.
      {"a long pause between blocks", {{10, firstBlock}, {450, rest}}, ExchangeOutcome::kAnswered, answer},
      {"silence", {}, ExchangeOutcome::kNoAnswer, {}},
      {"too slow for the first byte", {{600, answer}}, ExchangeOutcome::kNoAnswer, {}},
      {"stops after a block", {{10, firstBlock}, {600, rest}}, ExchangeOutcome::kCutShort, firstBlock},
      // Ends at the last block: what follows belongs to nobody.
      {"bytes after the answer", {{10, Concat({answer, Bytes{0xAB, 0x01}})}}, ExchangeOutcome::kAnswered,
       Concat({answer, Bytes{0xAB, 0x01}})},
      // A broken answer is heard out to its last block, so none of it is
      // left for the next request.
      {"broken block", {{10, broken}, {10, rest}}, ExchangeOutcome::kAnswered, Concat({broken, rest})},
  };
  for (const Case& c : cases) {
    ScriptedXcpPort port(c.script);
    Bytes collected;
    EXPECT_EQ(RunExchange(port, kRequest, true, {}, collected), c.outcome) << c.what;
    // What arrived is handed back even when the exchange fails, so the caller can still look at a
    // partial answer.
    EXPECT_EQ(collected, c.collected) << c.what;
    // The request appears once whatever the outcome: RunExchange does not repeat it, so retries
    // are the caller's business.
    EXPECT_EQ(port.written(), kRequest) << c.what;
  }
}

// A late answer to an earlier request is waiting when the next one is sent.
TEST(XcpExchange, StaleInputIsDroppedBeforeSending) {
  const Bytes stale = hx5::xcp::BuildAnswer(6, Bytes{1, 2, 3});
  const Bytes fresh = hx5::xcp::BuildAnswer(1, Bytes{4, 5});
  ScriptedXcpPort port({{10, fresh}});
  // Pending bytes are there before the exchange starts, unlike scripted ones. If they were kept,
  // the type 6 block would stand in front of the fresh answer in collected.
  port.SetPending(stale);
  Bytes collected;
  ASSERT_EQ(RunExchange(port, kRequest, true, {}, collected), ExchangeOutcome::kAnswered);
  EXPECT_EQ(collected, fresh);
}

TEST(XcpExchange, EveryWaitIsTheAnswerTimeOut) {
  const Bytes answer = hx5::xcp::BuildAnswer(1, Bytes(10, 0x22));
  const Bytes head(answer.begin(), answer.begin() + 4);
  const Bytes tail(answer.begin() + 4, answer.end());
  // The cut falls after the four header bytes, inside a block. Two arrivals take two waits, and
  // both must ask for 700 ms: the 40 ms gap does not shorten the wait for the rest of a block.
  ScriptedXcpPort port({{10, head}, {10, tail}});
  Bytes collected;
  ASSERT_EQ(RunExchange(port, kRequest, true, {.firstByteMs = 700, .minGapMs = 40}, collected),
            ExchangeOutcome::kAnswered);
  EXPECT_EQ(port.timeouts(), (std::vector<std::uint32_t>{700, 700}));
}

// The rest of an earlier answer that arrives after the request went out:
// its blocks are of another kind and are not joined to this answer.
TEST(XcpExchange, BlocksOfAnotherKindAreNotPartOfTheAnswer) {
  const hx5::xcp::AnswerKind limits{0x36, 6};
  const Bytes earlier = hx5::xcp::BuildAnswer(4, Bytes(50, 0x44), 25);  // a meter block in two
  // The second 30-byte block of the type 4 answer, complete and marked as the last. An exchange
  // that stopped at any last block would end here, before the wanted answer had begun.
  const Bytes earlierRest(earlier.begin() + 30, earlier.end());
  const Bytes wanted = hx5::xcp::BuildAnswer(6, Bytes(50, 0x66), 25);
  const Bytes wantedFirst(wanted.begin(), wanted.begin() + 30);
  const Bytes wantedRest(wanted.begin() + 30, wanted.end());
  ScriptedXcpPort port({{10, earlierRest}, {60, wantedFirst}, {60, wantedRest}});
  Bytes collected;
  ASSERT_EQ(RunExchange(port, kRequest, true, {}, collected, limits), ExchangeOutcome::kAnswered);
  hx5::xcp::XcpReply reply;
  const hx5::xcp::ParsedAnswer parsed = hx5::xcp::ParseAnswer(collected, limits, reply);
  ASSERT_TRUE(parsed.complete);
  EXPECT_EQ(parsed.error, hx5::xcp::ReplyError::kNone);
  EXPECT_EQ(reply.type, 6);
  EXPECT_EQ(Bytes(reply.Data().begin(), reply.Data().end()), Bytes(50, 0x66));
}

TEST(XcpExchange, WhatBelongsToAnAnswer) {
  struct Case {
    const char* what;
    hx5::xcp::AnswerKind kind;
    Bytes received;
    bool complete;
    hx5::xcp::ReplyError error;
    bool otherKindOnly;
    std::uint8_t type;
  };
  const Bytes limits = hx5::xcp::BuildAnswer(6, Bytes{1, 2});
  // In a type 9 answer the second data byte names the command it replies to. Here 0x36 matches the
  // kind asked for, so the refusal completes the answer; the 0x97 in otherAck does not match 0x98,
  // so that block is passed over.
  const Bytes refusal = hx5::xcp::BuildAnswer(9, Bytes{0x33, 0x36});
  const Bytes otherAck = hx5::xcp::BuildAnswer(9, Bytes{0x31, 0x97});
  const Bytes meters = hx5::xcp::BuildAnswer(4, Bytes{7});
  Bytes badChecksum = meters;
  badChecksum.back() ^= 0x01;
  const Case cases[] = {
      {"its own type", {0x36, 6}, limits, true, hx5::xcp::ReplyError::kNone, false, 6},
      {"a refusal naming the command", {0x36, 6}, refusal, true, hx5::xcp::ReplyError::kNone, false, 9},
      {"an acknowledgement of another command", {0x98, 9}, otherAck, false, hx5::xcp::ReplyError::kIncomplete,
       true, 9},
      {"another type before its own", {0x36, 6}, Concat({meters, limits}), true, hx5::xcp::ReplyError::kNone,
       false, 6},
      {"only another type", {0x36, 6}, meters, false, hx5::xcp::ReplyError::kIncomplete, true, 4},
      {"any type when none is asked", {0x36, 0}, meters, true, hx5::xcp::ReplyError::kNone, false, 4},
      // A block that fails its checksum cannot be told apart: it fails the answer.
      {"a spoilt block of another type", {0x36, 6}, Concat({badChecksum, limits}), true,
       hx5::xcp::ReplyError::kBadChecksum, false, 0},
  };
  for (const Case& c : cases) {
    hx5::xcp::XcpReply reply;
    const hx5::xcp::ParsedAnswer parsed = hx5::xcp::ParseAnswer(c.received, c.kind, reply);
    EXPECT_EQ(parsed.complete, c.complete) << c.what;
    EXPECT_EQ(parsed.error, c.error) << c.what;
    EXPECT_EQ(parsed.otherKindOnly, c.otherKindOnly) << c.what;
    // Zero marks a case whose reply type is not checked, as no block was accepted.
    if (c.type != 0) {
      EXPECT_EQ(reply.type, c.type) << c.what;
    }
  }
}

TEST(XcpExchange, SendOnlyAndFailures) {
  {
    // A byte is ready to be read, but with no answer expected the exchange must return without a
    // single wait, as the empty time-out list shows.
    ScriptedXcpPort port({{10, Bytes{0xAB}}});
    Bytes collected;
    EXPECT_EQ(RunExchange(port, kRequest, false, {}, collected), ExchangeOutcome::kSent);
    EXPECT_TRUE(port.timeouts().empty());
  }
  {
    ScriptedXcpPort port({});
    port.FailWrites();
    Bytes collected;
    EXPECT_EQ(RunExchange(port, kRequest, true, {}, collected), ExchangeOutcome::kSendFailed);
  }
  {
    // Part of a header has already arrived when the read fails. The outcome must be kReadFailed
    // and not kCutShort, which stands for silence on a working port.
    ScriptedXcpPort port({{10, Bytes{0xAB, 0x01}}});
    port.FailReadsAfterScript();
    Bytes collected;
    EXPECT_EQ(RunExchange(port, kRequest, true, {}, collected), ExchangeOutcome::kReadFailed);
  }
}

// A UPS that never stops talking fills the buffer and no more.
TEST(XcpExchange, EndlessNoiseStopsAtTheBufferSize) {
  std::vector<ScriptedXcpPort::Arrival> script;
  // The script offers 20 x 200 = 4000 bytes with no start byte among them, so no block can end the
  // exchange. The test needs this total to stay above kReplyCapacity; raise the count if the
  // capacity grows.
  for (int i = 0; i < 20; ++i) script.push_back({5, Bytes(200, 0x55)});
  ScriptedXcpPort port(script);
  Bytes collected;
  RunExchange(port, kRequest, true, {}, collected);
  EXPECT_EQ(collected.size(), hx5::xcp::kReplyCapacity);
}

}  // namespace
