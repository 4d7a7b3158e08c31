// Reading a received payload never goes past its end, and writing one
// never leaves a byte unset or reaches outside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/wire/payload_fields.h"

namespace {

using namespace hx5console::wire;
using Bytes = std::vector<std::uint8_t>;

// The offset SIZE_MAX - 1 is there for the bounds check itself: adding a width of 2 to it wraps to
// 0 and a width of 4 wraps to 2, so a test of offset plus width against the size would let the
// read through. At offset 3 a U32 still takes the two bytes present and fills the upper half with
// zero, giving 0x0504.
TEST(PayloadReader, ReadsPastTheEndAsZero) {
  const Bytes bytes = {0x01, 0x02, 0x03, 0x04, 0x05};
  const PayloadReader reader(bytes);
  struct Case {
    std::size_t offset;
    std::uint32_t u8, u16, u32;
  } cases[] = {
      {0, 0x01, 0x0201, 0x04030201},
      {3, 0x04, 0x0504, 0x00000504},
      {4, 0x05, 0x0005, 0x00000005},
      {5, 0, 0, 0},
      {SIZE_MAX - 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reader.U8(c.offset), c.u8) << c.offset;
    EXPECT_EQ(reader.U16(c.offset), c.u16) << c.offset;
    EXPECT_EQ(reader.U32(c.offset), c.u32) << c.offset;
  }
  EXPECT_EQ(PayloadReader(Bytes{0xFF, 0xFF, 0xFF, 0xFF}).S32(0), -1);
}

TEST(PayloadReader, TextStopsAtNulFieldOrPayloadEnd) {
  const Bytes bytes = {'a', 'b', 0, 'c', 'd', 'e', 'f'};
  const PayloadReader reader(bytes);
  EXPECT_EQ(reader.Text(0, 32), "ab");
  EXPECT_EQ(reader.Text(3, 2), "cd");
  EXPECT_EQ(reader.Text(3, 32), "cdef");
  EXPECT_EQ(reader.Text(7, 32), "");
  EXPECT_EQ(reader.Text(100, 32), "");
}

TEST(PayloadReader, BytesAndEntriesStayWithinThePayload) {
  const Bytes bytes = {1, 2, 3, 4, 5, 6, 7};
  const PayloadReader reader(bytes);
  EXPECT_EQ(reader.Bytes(5, 4), (Bytes{6, 7, 0, 0}));
  EXPECT_EQ(reader.Bytes(9, 2), (Bytes{0, 0}));
  // From offset 1 six bytes remain, which is two entries of three. A start beyond the end must
  // give 0 and not a wrapped difference, and an entry size of 0 must not be divided by.
  EXPECT_EQ(reader.EntriesFrom(1, 3), 2u);
  EXPECT_EQ(reader.EntriesFrom(7, 1), 0u);
  EXPECT_EQ(reader.EntriesFrom(8, 1), 0u);
  EXPECT_EQ(reader.EntriesFrom(0, 0), 0u);
}

TEST(PayloadWriter, StartsZeroedAndLeavesOutFieldsThatDoNotFit) {
  // The U16 at 5 needs byte 6 and the U32 at 4 needs bytes up to 7, so both are dropped whole and
  // the 5 and 6 written earlier survive.
  const Payload payload = PayloadWriter(6).U16(0, 0x0201).U32(2, 0x06050403).U16(5, 0xFFFF).U32(4, 0xFFFFFFFF).Take();
  EXPECT_EQ(payload, (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(PayloadWriter(3).Take(), (Bytes{0, 0, 0}));
  EXPECT_EQ(PayloadWriter(4).Bytes(2, Bytes{9, 9, 9}).Take(), (Bytes{0, 0, 0, 0}));
}

TEST(PayloadWriter, TextIsZeroFilledCutAndTerminated) {
  EXPECT_EQ(PayloadWriter(6).Text(1, 4, "ab").Take(), (Bytes{0, 'a', 'b', 0, 0, 0}));
  // A width of 4 holds three characters and the NUL; the fifth byte lies outside the field.
  EXPECT_EQ(PayloadWriter(5).Text(0, 4, "abcdef").Take(), (Bytes{'a', 'b', 'c', 0, 0}));
  // A two-byte character that would end on the NUL is left out whole.
  EXPECT_EQ(PayloadWriter(4).Text(0, 4, "a\x82\xA0\x82\xA0").Take(), (Bytes{'a', 0x82, 0xA0, 0}));
  EXPECT_EQ(PayloadWriter(4).Text(0, 4, "ab\x82\xA0").Take(), (Bytes{'a', 'b', 0, 0}));
}

}  // namespace
