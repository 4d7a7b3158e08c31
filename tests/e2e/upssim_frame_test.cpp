// The simulator's XCP framing: request frames, answer blocks and the
// reader that picks frames out of line noise.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>

#include "tools/upssim/xcp_frame.h"

namespace {

using upssim::Bytes;

TEST(UpssimFrameTest, RequestsSumToZero) {
  struct Case {
    std::uint8_t command;
    Bytes data;
    Bytes frame;
  };
  // The length byte counts the command and its data, so 0x98 with four data bytes has 05. The
  // checksum brings the sum of all bytes to 0 modulo 256: AB + 01 + A0 = 0x14C, and 0x4C + 0xB4 =
  // 0x100.
  const Case cases[] = {
      {0xA0, {}, {0xAB, 0x01, 0xA0, 0xB4}},
      {0x40, {}, {0xAB, 0x01, 0x40, 0x14}},
      {0x42, {0x00}, {0xAB, 0x02, 0x42, 0x00, 0x11}},
      {0x98, {0x00, 0x01, 0x00, 0x96}, {0xAB, 0x05, 0x98, 0x00, 0x01, 0x00, 0x96, 0x21}},
  };
  for (const Case& c : cases) EXPECT_EQ(upssim::BuildRequest(c.command, c.data), c.frame);
}

TEST(UpssimFrameTest, AnswersAreSplitIntoNumberedBlocks) {
  struct Case {
    std::size_t size;
    std::size_t blockSize;
    std::size_t blocks;
  };
  // The block size is held between 1 and 121: 0 gives five one-byte blocks, and 500 splits 300
  // bytes into 121 + 121 + 58. An exact multiple such as 80 by 40 must not add an empty block.
  const Case cases[] = {{1, 121, 1}, {121, 121, 1}, {122, 121, 2}, {250, 121, 3},
                        {80, 40, 2}, {81, 40, 3},   {5, 0, 5},     {300, 500, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes in blocks of " << c.blockSize);
    Bytes data(c.size);
    std::iota(data.begin(), data.end(), std::uint8_t{1});
    const std::vector<Bytes> blocks = upssim::SplitAnswer(6, data, c.blockSize);
    ASSERT_EQ(blocks.size(), c.blocks);
    Bytes joined;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const Bytes& block = blocks[i];
      ASSERT_GE(block.size(), 6u);
      EXPECT_EQ(block[0], 0xAB);
      EXPECT_EQ(block[1], 6);
      // The length byte counts data only; the other five bytes are start, type, length, block
      // number and checksum.
      EXPECT_EQ(block[2], block.size() - 5);
      EXPECT_LE(block[2], 121);
      const bool last = i + 1 == blocks.size();
      // Numbers start at 1 and the last block also carries 0x80, so three blocks are marked 01, 02
      // and 83.
      EXPECT_EQ(block[3], (i + 1) | (last ? 0x80 : 0));
      EXPECT_EQ(std::accumulate(block.begin(), block.end(), 0u) % 256, 0u);
      joined.insert(joined.end(), block.begin() + 4, block.end() - 1);
    }
    EXPECT_EQ(joined, data);
  }
  // The acknowledgement of a rate switch, byte for byte.
  const std::vector<Bytes> ack{{0xAB, 0x09, 0x02, 0x81, 0x31, 0x98, 0x00}};
  EXPECT_EQ(upssim::SplitAnswer(9, {0x31, 0x98}), ack);
}

TEST(UpssimFrameTest, TheReaderSkipsNoiseAndDropsBadChecksums) {
  upssim::RequestReader reader;
  Bytes line{0x1B, 0x00, 0xAB};  // ESC, noise, a start byte without a frame
  line.push_back(0x00);          // ... whose length byte is impossible
  Bytes spoiled = upssim::BuildRequest(0x36);
  // Just the checksum changes, so the frame keeps a valid length and the reader can reject it by
  // its sum alone.
  spoiled.back() ^= 0x01;
  line.insert(line.end(), spoiled.begin(), spoiled.end());
  const Bytes good = upssim::BuildRequest(0x98, {0x00, 0x01, 0x00, 0x96});
  line.insert(line.end(), good.begin(), good.end());
  const Bytes next = upssim::BuildRequest(0x31);

  // Fed a byte at a time, as a slow line delivers it.
  for (std::uint8_t byte : line) reader.Feed(&byte, 1);
  // Half of a four-byte frame: Next must still return the complete frame before it and keep this
  // part for later.
  reader.Feed(next.data(), 2);
  std::optional<upssim::Request> request = reader.Next();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->command, 0x98);
  EXPECT_EQ(request->data, (Bytes{0x00, 0x01, 0x00, 0x96}));
  EXPECT_EQ(request->frame, good);
  EXPECT_EQ(reader.badChecksums(), 1u);
  // The four are 1B, 00, AB and 00. The spoiled frame counts as a bad checksum, not as skipped
  // bytes.
  EXPECT_EQ(reader.skippedBytes(), 4u);
  EXPECT_FALSE(reader.Next());  // half a frame is in
  EXPECT_TRUE(reader.HasPartial());
  reader.Feed(next.data() + 2, next.size() - 2);
  request = reader.Next();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->command, 0x31);
  EXPECT_TRUE(request->data.empty());
}

TEST(UpssimFrameTest, TheLinkSideRefusesMalformedAnswers) {
  Bytes data(100, 0x5A);
  // 100 bytes by 40 make blocks of 40, 40 and 20.
  const std::vector<Bytes> blocks = upssim::SplitAnswer(1, data, 40);
  Bytes whole{0x1B, 0x00};  // stray bytes first are fine
  for (const Bytes& b : blocks) whole.insert(whole.end(), b.begin(), b.end());
  const std::optional<upssim::Answer> answer = upssim::ParseAnswer(whole);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type, 1);
  EXPECT_EQ(answer->blocks, 3u);
  EXPECT_EQ(answer->data, data);

  Bytes repeated = blocks[0];
  Bytes second = blocks[1];
  second[3] = 1;
  // With the checksum made good again, the number is the one thing wrong: the second block says 1
  // instead of 2.
  second.back() = upssim::Checksum(second.data(), second.size() - 1);
  repeated.insert(repeated.end(), second.begin(), second.end());
  repeated.insert(repeated.end(), blocks[2].begin(), blocks[2].end());
  Bytes spoiled = whole;
  spoiled.back() ^= 0x10;
  const Bytes cut(whole.begin(), whole.end() - 1);
  for (const Bytes& bad : {repeated, spoiled, cut}) EXPECT_FALSE(upssim::ParseAnswer(bad));
}

}  // namespace
