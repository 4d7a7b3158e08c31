/*
 * Checks how requests and answers are packed into bytes and taken apart again. A request is 0xAB,
 * a length that counts command and data, the command, the data and a checksum; an answer is split
 * into blocks of 0xAB, type, data length, block number, data and checksum. Answers go to
 * ParseReply whole, cut, damaged or mixed with stray bytes, while ScanRequest gets byte streams as
 * the UPS side would read them.
 */
#include "common/xcp_frame.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

using hx5::xcp::BuildAnswer;
using hx5::xcp::BuildRequest;
using hx5::xcp::ParseReply;
using hx5::xcp::ReplyError;
using hx5::xcp::XcpReply;
using Bytes = std::vector<std::uint8_t>;

// The frames the link sends while it searches, lists and negotiates, as the
// UPS must see them on the wire.
TEST(XcpFrame, RequestsMatchTheWire) {
  struct Case {
    std::uint8_t command;
    Bytes data;
    Bytes frame;
  };
  // The checksum brings the sum of the frame to 0 modulo 256: 0xAB + 0x01 + 0xA0 = 0x14C, and 0x4C
  // + 0xB4 = 0x100.
  const Case cases[] = {
      {0xA0, {}, {0xAB, 0x01, 0xA0, 0xB4}},
      {0x40, {}, {0xAB, 0x01, 0x40, 0x14}},
      {0x42, {0x00}, {0xAB, 0x02, 0x42, 0x00, 0x11}},
      {0x98, {0x00, 0x01, 0x00, 0x96}, {0xAB, 0x05, 0x98, 0x00, 0x01, 0x00, 0x96, 0x21}},
      {0xCF, {0x69, 0xE8, 0xD5}, {0xAB, 0x04, 0xCF, 0x69, 0xE8, 0xD5, 0x5C}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildRequest(c.command, c.data), c.frame) << std::hex << int{c.command};
  }
  // The length byte also counts the command: 254 data bytes make 255, the most it can hold, and a
  // frame of 258 with start, length and checksum. 255 data bytes would need 256, so the result is
  // empty.
  EXPECT_TRUE(BuildRequest(0x31, Bytes(255, 0)).empty());
  EXPECT_EQ(BuildRequest(0x31, Bytes(254, 0)).size(), 258u);
}

TEST(XcpFrame, AcknowledgementOfTheRateSwitch) {
  // 0x81 is block 1 with the top bit set for the last block. The bytes before the checksum add up
  // to 0x200, so the checksum is 0.
  const Bytes wire = {0xAB, 0x09, 0x02, 0x81, 0x31, 0x98, 0x00};
  EXPECT_EQ(BuildAnswer(9, Bytes{0x31, 0x98}), wire);
  XcpReply reply;
  ASSERT_EQ(ParseReply(wire, reply), ReplyError::kNone);
  EXPECT_TRUE(hx5::xcp::IsAcknowledgement(reply, 0x98));
  EXPECT_FALSE(hx5::xcp::IsAcknowledgement(reply, 0x97));

  XcpReply refused;
  // The command is the same, but 0x32 stands where an acknowledgement has 0x31.
  ASSERT_EQ(ParseReply(BuildAnswer(9, Bytes{0x32, 0x98}), refused), ReplyError::kNone);
  EXPECT_FALSE(hx5::xcp::IsAcknowledgement(refused, 0x98));
}

// Steps by 7 modulo 256, so no value repeats within 256 bytes and blocks joined in the wrong order
// show up.
Bytes Counting(std::size_t n) {
  Bytes data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return data;
}

TEST(XcpFrame, AnswersSplitAndJoinAgain) {
  struct Case {
    std::size_t dataSize;
    std::size_t perBlock;
    std::size_t blocks;
  };
  // The block count is the size divided by perBlock, rounded up, with perBlock held to 1 to 121:
  // 250 makes 121 + 121 + 8, a perBlock of 0 works as 1 and 500 as 121.
  const Case cases[] = {{1, 121, 1}, {80, 121, 1}, {121, 121, 2 - 1}, {122, 121, 2},
                        {80, 40, 2}, {81, 40, 3}, {250, 121, 3}, {1260, 121, 11},
                        {127, 1, 127}, {5, 0, 5}, {300, 500, 3}};  // sizes out of range are clamped
  for (const Case& c : cases) {
    const Bytes data = Counting(c.dataSize);
    const Bytes wire = BuildAnswer(6, data, c.perBlock);
    // A block costs 5 bytes beyond its data: start, type, length, number and checksum.
    ASSERT_EQ(wire.size(), c.dataSize + 5 * c.blocks) << c.dataSize << "/" << c.perBlock;
    XcpReply reply;
    ASSERT_EQ(ParseReply(wire, reply), ReplyError::kNone) << c.dataSize << "/" << c.perBlock;
    EXPECT_EQ(reply.type, 6);
    EXPECT_EQ(Bytes(reply.Data().begin(), reply.Data().end()), data);
  }
}

// Types 0 and 21, no data and more than 1260 bytes are refused. 128 blocks are one too many,
// because the number has only the 7 bits below the last-block flag.
TEST(XcpFrame, AnswersThatCannotBeBuilt) {
  EXPECT_TRUE(BuildAnswer(0, Bytes{1}).empty());
  EXPECT_TRUE(BuildAnswer(21, Bytes{1}).empty());
  EXPECT_TRUE(BuildAnswer(1, Bytes{}).empty());
  EXPECT_TRUE(BuildAnswer(1, Bytes(1261, 0)).empty());
  EXPECT_TRUE(BuildAnswer(1, Bytes(128, 0), 1).empty());
}

// A two-block answer of type 6, to be damaged one way per case.
Bytes TwoBlocks() { return BuildAnswer(6, Counting(30), 20); }

TEST(XcpFrame, DamagedAnswersFail) {
  struct Case {
    const char* what;
    std::size_t index;  // byte to overwrite; SIZE_MAX: cut the answer instead
    std::uint8_t value;
    ReplyError expected;
  };
  // The first block takes 4 + 20 + 1 = 25 bytes and the second 4 + 10 + 1 = 15, which puts the
  // last checksum at 25 + 14 = 39.
  const std::size_t secondBlock = 25;
  const Case cases[] = {
      {"type 0", 1, 0, ReplyError::kBadType},
      {"type 21", 1, 21, ReplyError::kBadType},
      {"length 0", 2, 0, ReplyError::kBadLength},
      {"length 122", 2, 122, ReplyError::kBadLength},
      {"first block numbered 2", 3, 0x02, ReplyError::kBadSequence},
      {"second block numbered 1 again", secondBlock + 3, 0x81, ReplyError::kBadSequence},
      {"data byte", 10, 0xEE, ReplyError::kBadChecksum},
      {"checksum of the last block", secondBlock + 14, 0x00, ReplyError::kBadChecksum},
      {"second block's type", secondBlock + 1, 0x30, ReplyError::kBadType},
  };
  for (const Case& c : cases) {
    Bytes wire = TwoBlocks();
    // A changed type, length or number spoils the checksum as well, yet the specific error is
    // wanted, so these fields have to be judged before the checksum.
    wire[c.index] = c.value;
    XcpReply reply;
    EXPECT_EQ(ParseReply(wire, reply), c.expected) << c.what;
  }
}

TEST(XcpFrame, ShortAnswersAreIncomplete) {
  const Bytes whole = TwoBlocks();
  // 25 bytes are a complete first block, but without the last-block flag it is still only part of
  // an answer.
  for (std::size_t size : {0u, 1u, 3u, 4u, 24u, 25u, 28u, 29u, 39u}) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    XcpReply reply;
    EXPECT_EQ(ParseReply(cut, reply), ReplyError::kIncomplete) << size;
    EXPECT_FALSE(hx5::xcp::IsAnswerFinished(cut)) << size;
  }
  EXPECT_TRUE(hx5::xcp::IsAnswerFinished(whole));
  // An answer that can no longer become valid counts as finished too, so that a reader need not
  // wait for more of it.
  Bytes broken = whole;
  broken[1] = 0;
  EXPECT_TRUE(hx5::xcp::IsAnswerFinished(broken));
}

TEST(XcpFrame, StrayBytesBeforeAndBetweenBlocksAreSkipped) {
  const Bytes whole = TwoBlocks();
  // None of these is 0xAB, so the search for a block start passes over them.
  Bytes wire = {0x00, 0x1B, 0xFF};
  wire.insert(wire.end(), whole.begin(), whole.begin() + 25);
  wire.push_back(0x55);
  wire.insert(wire.end(), whole.begin() + 25, whole.end());
  wire.push_back(0x77);  // after the last block: not looked at
  XcpReply reply;
  ASSERT_EQ(ParseReply(wire, reply), ReplyError::kNone);
  EXPECT_EQ(Bytes(reply.Data().begin(), reply.Data().end()), Counting(30));
}

// Makes a single block by hand, since BuildAnswer refuses answers above 1260 bytes. The checksum
// covers the bytes so far and is computed before it is appended.
Bytes Block(std::uint8_t number, bool last, std::size_t size) {
  Bytes block = {0xAB, 6, static_cast<std::uint8_t>(size),
                 static_cast<std::uint8_t>(number | (last ? 0x80 : 0))};
  block.resize(4 + size, 0x42);
  block.push_back(hx5::xcp::Checksum(block));
  return block;
}

TEST(XcpFrame, MoreDataThanTheBufferFails) {
  Bytes wire;
  // Ten blocks hold 1210 bytes and still fit in 1260; the eleventh brings the total to 1331. The
  // blocks are otherwise valid, so only the size can fail.
  for (std::uint8_t number = 1; number <= 11; ++number) {
    const Bytes block = Block(number, number == 11, 121);
    wire.insert(wire.end(), block.begin(), block.end());
  }
  XcpReply reply;
  EXPECT_EQ(ParseReply(wire, reply), ReplyError::kOverflow);
}

TEST(XcpFrame, RequestScanOnTheUpsSide) {
  struct Case {
    const char* what;
    Bytes stream;
    hx5::xcp::RequestScan result;
    // Covers skipped noise and a finished frame but not the start of an unfinished one: half a
    // frame uses up the two ESC bytes and leaves the three frame bytes for a later scan.
    std::size_t consumed;
    std::uint8_t command;
  };
  using hx5::xcp::RequestScan;
  // A length of 0 uses up only the 0xAB, so the next byte can be looked at afresh, while a wrong
  // checksum uses up the whole frame.
  const Case cases[] = {
      {"plain", {0xAB, 0x01, 0xA0, 0xB4}, RequestScan::kFrame, 4, 0xA0},
      {"after ESC", {0x1B, 0xAB, 0x01, 0x40, 0x14, 0xAB}, RequestScan::kFrame, 5, 0x40},
      {"bad checksum", {0xAB, 0x01, 0x40, 0x15}, RequestScan::kBadChecksum, 4, 0},
      {"half a frame", {0x1B, 0x1B, 0xAB, 0x02, 0x42}, RequestScan::kNeedMore, 2, 0},
      {"noise only", {0x1B, 0x00}, RequestScan::kNeedMore, 2, 0},
      {"zero length", {0xAB, 0x00, 0xAB}, RequestScan::kBadChecksum, 1, 0},
  };
  for (const Case& c : cases) {
    const auto scan = hx5::xcp::ScanRequest(c.stream);
    EXPECT_EQ(scan.result, c.result) << c.what;
    EXPECT_EQ(scan.consumed, c.consumed) << c.what;
    EXPECT_EQ(scan.command, c.command) << c.what;
  }
  // A reader that knows its longest request takes a longer length for noise.
  const Bytes longLength = {0xAB, 0x22, 0x31};
  // The limit counts data without the command: 0x21 is 33, the command plus 32, and still fits,
  // while 0x22 is one too many.
  const auto limited = hx5::xcp::ScanRequest(longLength, 32);
  EXPECT_EQ(limited.result, RequestScan::kBadChecksum);
  EXPECT_EQ(limited.consumed, 1u);
  EXPECT_EQ(hx5::xcp::ScanRequest(longLength).result, RequestScan::kNeedMore);
  EXPECT_EQ(hx5::xcp::ScanRequest(Bytes{0xAB, 0x21, 0x31}, 32).result, RequestScan::kNeedMore);
  const auto negotiation = hx5::xcp::ScanRequest(Bytes{0xAB, 0x05, 0x98, 0x00, 0x01, 0x00, 0x96, 0x21});
  // The data leaves out the command 0x98 and the checksum.
  EXPECT_EQ(negotiation.data, (Bytes{0x00, 0x01, 0x00, 0x96}));
}

}  // namespace
