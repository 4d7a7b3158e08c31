/*
 * Checks the decoding of two binary UPS blocks, limits and settings, into structs of optional
 * values. Small writers build the input bytes at fixed offsets, and the decoders update a struct
 * that may already hold values from an earlier block. That makes three outcomes matter for a
 * field: overwritten, kept because the block is too short, or, for some settings numbers, cleared
 * by a zero.
 */
#include "agent/ups/limit_blocks.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace hx5::ups;
using Bytes = std::vector<std::uint8_t>;

// Low byte first: 0x0105 is stored as 05 01. The buffer must already reach offset + 1, because
// indexing does not grow it.
void PutU16(Bytes& data, std::size_t offset, std::uint16_t value) {
  data[offset] = static_cast<std::uint8_t>(value);
  data[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Writes no terminator; shorter texts end at the zeros the buffer was created with.
void PutText(Bytes& data, std::size_t offset, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) data[offset + i] = static_cast<std::uint8_t>(text[i]);
}

Bytes LimitsBlock() {
  Bytes data(80, 0);
  PutU16(data, 0, 12);
  PutU16(data, 6, 300);
  PutU16(data, 8, 100);
  PutU16(data, 10, 60);
  PutU16(data, 14, 0);
  PutU16(data, 16, 0x0105);
  PutText(data, 48, "FIRST-TEXT-16BYT");  // fills the field
  PutText(data, 64, "SECOND");
  return data;
}

TEST(UpsLimitBlocks, LimitsFields) {
  UpsLimitValues values;
  DecodeLimitsBlock(LimitsBlock(), 80, values);
  EXPECT_EQ(values.firmwareNumber, 12);
  EXPECT_EQ(values.frequencyWindow, 300);
  EXPECT_EQ(values.nominalVoltage, 100);
  EXPECT_EQ(values.nominalFrequency, 60);
  EXPECT_EQ(values.statusWord, 0) << "present even when 0";
  EXPECT_EQ(values.modelWord, 0x0105);
  // With no NUL before offset 64, decoding has to stop at the field width, or "SECOND" would be
  // appended.
  EXPECT_EQ(values.firstText, "FIRST-TEXT-16BYT");
  EXPECT_EQ(values.secondText, "SECOND");
}

TEST(UpsLimitBlocks, ShortLimitsBlockKeepsLaterFields) {
  struct Case {
    std::size_t size;
    bool nominalVoltage, modelWord, firstText, secondText;
  };
  // Sizes sit on either side of a field's end. modelWord occupies bytes 16 and 17, so 17 bytes
  // keep the old value and 18 replace it.
  const Case cases[] = {
      {0, false, false, false, false},  {9, false, false, false, false}, {10, true, false, false, false},
      {17, true, false, false, false},  {18, true, true, false, false},  {63, true, true, false, false},
      {64, true, true, true, false},    {79, true, true, true, false},   {80, true, true, true, true},
  };
  for (const Case& c : cases) {
    // Rebuilt for each case with values unlike the block's, so a kept field can't be mistaken for
    // a decoded one.
    UpsLimitValues earlier;
    earlier.nominalVoltage = 1;
    earlier.modelWord = 2;
    earlier.firstText = "old";
    earlier.secondText = "older";
    Bytes data = LimitsBlock();
    data.resize(c.size);
    // The announced size stays 80 while the data shrinks, so the actual length must limit what is
    // read.
    DecodeLimitsBlock(data, 80, earlier);
    EXPECT_EQ(earlier.nominalVoltage, c.nominalVoltage ? 100 : 1) << c.size;
    EXPECT_EQ(earlier.modelWord, c.modelWord ? 0x0105 : 2) << c.size;
    EXPECT_EQ(earlier.firstText, c.firstText ? "FIRST-TEXT-16BYT" : "old") << c.size;
    EXPECT_EQ(earlier.secondText, c.secondText ? "SECOND" : "older") << c.size;
  }
  UpsLimitValues untouched;
  DecodeLimitsBlock(LimitsBlock(), 0, untouched);
  EXPECT_EQ(untouched, UpsLimitValues{}) << "no limits block announced";
}

TEST(UpsLimitBlocks, SettingsFields) {
  Bytes data(31, 0);
  PutU16(data, 0, 230);
  PutU16(data, 2, 50);
  PutU16(data, 4, 30);
  PutText(data, 6, "AB");
  PutU16(data, 8, 150);
  PutU16(data, 18, 160);
  PutU16(data, 20, 280);
  data[25] = 0;
  data[26] = 7;
  UpsSettingValues values;
  DecodeSettingsBlock(data, values);
  EXPECT_EQ(values.nominalInputVoltage, 230);
  EXPECT_EQ(values.nominalInputFrequency, 50);
  // The stored 30 is scaled, not copied.
  EXPECT_EQ(values.outputValue, 1500u);
  EXPECT_EQ(values.firmwareSuffix, "AB");
  EXPECT_EQ(values.outputFrequencyWindow, 150);
  EXPECT_EQ(values.inputLowLimit, 160);
  EXPECT_EQ(values.inputHighLimit, 280);
  // Slot 24 comes from offset 25 and slot 23 from offset 26; the values 0 and 7 tell them apart.
  EXPECT_EQ(values.batterySlot24Value, 0) << "a byte is present even when 0";
  EXPECT_EQ(values.batterySlot23Value, 7);

  // Zero numbers are absent; a short block keeps the rest.
  Bytes zeros(7, 0);
  DecodeSettingsBlock(zeros, values);
  EXPECT_EQ(values.nominalInputVoltage, std::nullopt);
  EXPECT_EQ(values.nominalInputFrequency, std::nullopt);
  EXPECT_EQ(values.outputValue, std::nullopt);
  EXPECT_EQ(values.firmwareSuffix, "AB");
  EXPECT_EQ(values.inputHighLimit, 280);
  EXPECT_EQ(values.batterySlot23Value, 7);
}

}  // namespace
