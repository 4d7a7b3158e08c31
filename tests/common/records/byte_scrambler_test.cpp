/*
 * Pins the output of the byte scrambler and the comparison of access-code records. Fixed vectors
 * hold the stored form in place, while the sweeps after them check that scrambling can be undone,
 * that no two values meet at one position, and that position changes the result. Both scrambler
 * functions work in place on a pointer and a length. The comparison cases build a partly scrambled
 * record, flip one bit in a copy and compare in both orders.
 */
#include "common/records/byte_scrambler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "common/records/access_code.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes its argument by value, so the caller's bytes stay plain although ScrambleBytes works in
// place.
Bytes Scrambled(Bytes bytes) {
  ScrambleBytes(bytes.data(), bytes.size());
  return bytes;
}

// Files and peers carry the scrambled form, so these bytes must never
// change.
struct KnownVector {
  const char* name;
  Bytes plain;
  Bytes scrambled;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes.
void PrintTo(const KnownVector& c, std::ostream* os) { *os << c.name; }

class ScramblerKnownVectors : public testing::TestWithParam<KnownVector> {};

TEST_P(ScramblerKnownVectors, GivesTheFixedBytesAndComesBack) {
  const KnownVector& v = GetParam();
  Bytes bytes = v.plain;
  ScrambleBytes(bytes.data(), bytes.size());
  EXPECT_EQ(bytes, v.scrambled);
  UnscrambleBytes(bytes.data(), bytes.size());
  EXPECT_EQ(bytes, v.plain);
}

// From index 7 on, where ModelField is zero, its expected bytes equal those of EmptyProductField,
// so the bytes before a position do not affect it. The empty vector's data() may be null, which
// both functions must accept with length 0.
INSTANTIATE_TEST_SUITE_P(
    Fields, ScramblerKnownVectors,
    testing::Values(
        KnownVector{"EmptyProductField",
                    Bytes(25, 0),
                    {0x31, 0x0C, 0xFB, 0xA5, 0xA1, 0x23, 0x9C, 0x16, 0x12, 0xE2, 0xCF, 0xD0, 0xD5,
                     0x66, 0xCF, 0x50, 0x86, 0x39, 0x3D, 0x30, 0x68, 0x18, 0x37, 0x16, 0x52}},
        KnownVector{"ModelField",
                    {'H', 'X', '-', '1', '5', '0', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                    {0xA1, 0xAD, 0x24, 0x92, 0x43, 0x27, 0x94, 0x16, 0x12, 0xE2, 0xCF,
                     0xD0, 0xD5, 0x66, 0xCF, 0x50, 0x86, 0x39, 0x3D, 0x30, 0x68}},
        KnownVector{"AllOnes",
                    Bytes(10, 0xFF),
                    {0x84, 0x23, 0xAE, 0x7E, 0xFC, 0xF4, 0xF5, 0xF5, 0x73, 0x1D}},
        KnownVector{"Nothing", {}, {}}),
    [](const testing::TestParamInfo<KnownVector>& info) { return info.param.name; });

// 300 bytes take the position past 255, so a position held in eight bits would wrap within the
// buffer.
TEST(ByteScrambler, EveryByteAtEveryPositionComesBack) {
  for (int value = 0; value < 256; ++value) {
    Bytes bytes(300, static_cast<std::uint8_t>(value));
    const Bytes plain = bytes;
    ScrambleBytes(bytes.data(), bytes.size());
    UnscrambleBytes(bytes.data(), bytes.size());
    ASSERT_EQ(bytes, plain) << "byte " << value;
  }
}

// A value seen twice at one position could not be undone. All 256 inputs must give 256 different
// outputs, with zeros in the places before.
TEST(ByteScrambler, IsOneToOneAtEachPosition) {
  for (std::size_t position = 0; position < 64; ++position) {
    bool seen[256] = {};
    for (int value = 0; value < 256; ++value) {
      Bytes bytes(position + 1, 0);
      bytes[position] = static_cast<std::uint8_t>(value);
      const std::uint8_t out = Scrambled(bytes)[position];
      ASSERT_FALSE(seen[out]) << "position " << position << " byte " << value;
      seen[out] = true;
    }
  }
}

// Each position is compared with position 0 alone; two later positions may still agree.
TEST(ByteScrambler, SameByteDiffersWithPosition) {
  const Bytes out = Scrambled(Bytes(16, 'A'));
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_NE(out[i], out[0]) << "position " << i;
}

struct AccessCodeCase {
  const char* name;
  int changedByte;  // -1: none
  bool equal;
};

void PrintTo(const AccessCodeCase& c, std::ostream* os) { *os << c.name; }

class AccessCodeCompare : public testing::TestWithParam<AccessCodeCase> {};

TEST_P(AccessCodeCompare, ComparesAllFiftyBytes) {
  const AccessCodeCase& c = GetParam();
  Bytes a(kAccessCodeRecordSize), b;
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 11 + 1);
  // Scrambles the first 48 bytes and leaves the last two plain, so the comparison meets both
  // parts. Changed bytes 0 and 47 lie at the ends of the first part, 49 in the second.
  ScrambleBytes(a.data(), 48);
  b = a;
  // Flips the lowest bit, the smallest difference a byte can have.
  if (c.changedByte >= 0) b[c.changedByte] ^= 0x01;
  EXPECT_EQ(CompareAccessCodes(a.data(), b.data()), c.equal);
  EXPECT_EQ(CompareAccessCodes(b.data(), a.data()), c.equal);
}

INSTANTIATE_TEST_SUITE_P(Records, AccessCodeCompare,
                         testing::Values(AccessCodeCase{"Same", -1, true},
                                         AccessCodeCase{"FirstTextByte", 0, false},
                                         AccessCodeCase{"LastTextByte", 47, false},
                                         AccessCodeCase{"TrailingWord", 49, false}),
                         [](const testing::TestParamInfo<AccessCodeCase>& info) {
                           // This becomes part of the test's name, so each case name must be
                           // unique and hold nothing but letters, digits and underscores.
                           return info.param.name;
                         });

}  // namespace
