#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/iiflog/huffman.h"

namespace {

using namespace hx5::iiflog;

constexpr std::size_t kBuffer = 4160;

// The code of one byte as "0"/"1" text, read back from what the encoder writes.
std::string CodeOf(std::uint8_t byte) {
  std::vector<std::uint8_t> out(kBuffer, 0);
  const int bits = IifLogHuffmanEncode(out.data(), out.size(), &byte, 1);
  std::string code;
  for (int i = 0; i < bits; ++i) code += (out[i / 8] & (0x80 >> (i % 8))) ? '1' : '0';
  return code;
}

TEST(IifLogHuffman, TreeHasItsKnownShape) {
  const HuffmanTree& tree = IifLogTree();
  EXPECT_EQ(tree.root, 511);
  EXPECT_EQ(tree.nodes[511].second, 0);  // byte 0x00, by far the most frequent
  EXPECT_EQ(tree.nodes[256].parent, kHuffmanNoNode);

  EXPECT_EQ(CodeOf(0x00), "0");
  EXPECT_EQ(CodeOf(0x31), "1000");
  EXPECT_EQ(CodeOf(0xFF), "10100");
  EXPECT_EQ(CodeOf(0xCD).size(), 17u);
  std::size_t longest = 0;
  for (int byte = 0; byte < 256; ++byte) longest = std::max(longest, CodeOf(static_cast<std::uint8_t>(byte)).size());
  EXPECT_EQ(longest, 17u);
}

TEST(IifLogHuffman, TiesPreferTheHigherNumberedNode) {
  ByteFrequencies equal;
  equal.fill(0);  // every byte counts as 1
  const HuffmanTree tree = BuildIifLogHuffmanTree(equal);
  EXPECT_EQ(tree.root, 511);
  // The first join takes the two highest leaves, the higher one first.
  EXPECT_EQ(tree.nodes[257].first, 255);
  EXPECT_EQ(tree.nodes[257].second, 254);
  EXPECT_EQ(tree.nodes[255].parent, 257);
}

TEST(IifLogHuffman, EveryByteDecodesBack) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> packed(kBuffer, 0);
  const int bits = IifLogHuffmanEncode(packed.data(), packed.size(), all.data(), all.size());
  ASSERT_GT(bits, 0);
  std::vector<std::uint8_t> back(256);
  ASSERT_EQ(IifLogHuffmanDecode(back.data(), back.size(), packed.data(), (bits + 7) / 8, bits), 256);
  EXPECT_EQ(back, all);
}

TEST(IifLogHuffman, EncoderStopsBeforeTheReserveAtTheEnd) {
  // 0xCD takes 17 bits: 300 of them complete 637 bytes, more than 1100 - 512.
  const std::vector<std::uint8_t> input(300, 0xCD);
  std::vector<std::uint8_t> out(1100, 0);
  EXPECT_EQ(IifLogHuffmanEncode(out.data(), out.size(), input.data(), input.size()), -1);
  std::vector<std::uint8_t> larger(1200, 0);
  EXPECT_EQ(IifLogHuffmanEncode(larger.data(), larger.size(), input.data(), input.size()), 300 * 17);
}

TEST(IifLogHuffman, DecoderRefusesWhatItCannotHonour) {
  const std::uint8_t cd = 0xCD;
  std::vector<std::uint8_t> packed(kBuffer, 0);
  ASSERT_EQ(IifLogHuffmanEncode(packed.data(), packed.size(), &cd, 1), 17);
  std::uint8_t out[8];

  // The whole code is there: finishing a begun code past the count is allowed.
  EXPECT_EQ(IifLogHuffmanDecode(out, sizeof out, packed.data(), 3, 17), 1);
  EXPECT_EQ(IifLogHuffmanDecode(out, sizeof out, packed.data(), 3, 1), 1);
  EXPECT_EQ(out[0], 0xCD);
  // The code runs past the input.
  EXPECT_EQ(IifLogHuffmanDecode(out, sizeof out, packed.data(), 2, 16), -1);
  // Counts that cannot describe any data.
  EXPECT_EQ(IifLogHuffmanDecode(out, sizeof out, packed.data(), 3, 0), -1);
  EXPECT_EQ(IifLogHuffmanDecode(out, sizeof out, packed.data(), 3, -8), -1);
  // Nine zero bits are nine 0x00 bytes: one more than the output holds.
  const std::uint8_t zeros[2] = {};
  EXPECT_EQ(IifLogHuffmanDecode(out, sizeof out, zeros, sizeof zeros, 9), -1);
  EXPECT_EQ(IifLogHuffmanDecode(out, sizeof out, zeros, sizeof zeros, 8), 8);
}

}  // namespace
