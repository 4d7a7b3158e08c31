/*
 * Checks how UPS details become display text and a fixed-layout info block. The firmware text is
 * tested alone through a table of cases, then again inside the block that BuildUpsInfo assembles
 * from a model record and a UpsInfoSource. In the block, a flag byte precedes each 21-byte text,
 * giving pairs at offsets 0, 22, 44 and 66. Whether the pairs after the model are filled depends
 * on identifiedXcpLink.
 */
#include "agent/ups/info_block.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/records/model_data.h"
#include "common/records/record_fields.h"
#include "support/temp_root.h"

namespace {

using namespace hx5::ups;

TEST(UpsFirmwareText, VersionNumberAndSuffix) {
  struct Case {
    std::optional<std::array<std::uint8_t, 2>> version;
    std::optional<std::uint16_t> firmwareNumber;
    std::string suffix;
    std::string expected;
  };
  // The version's second byte prints first, both in hex: {0x05, 0x01} gives "1.05". Without a
  // firmware number the dash goes too, but an empty suffix leaves it, as in "65535-".
  const Case cases[] = {
      {std::array<std::uint8_t, 2>{0x05, 0x01}, 12, "AB", "1.05(12-AB)"},
      {std::array<std::uint8_t, 2>{0x2A, 0x1F}, 65535, "", "1F.2A(65535-)"},
      {std::nullopt, 3, "C", "--.--(3-C)"},
      {std::nullopt, std::nullopt, "", "--.--()"},
      {std::array<std::uint8_t, 2>{0x00, 0x02}, std::nullopt, "XY", "2.00(XY)"},
  };
  for (const Case& c : cases) {
    UpsInfoSource source;
    source.identifiedXcpLink = true;
    source.secondCpuVersion = c.version;
    source.limits.firmwareNumber = c.firmwareNumber;
    source.settings.firmwareSuffix = c.suffix;
    EXPECT_EQ(UpsFirmwareText(source), c.expected);
  }
}

class UpsInfoBlockTest : public ::testing::Test {
 protected:
  UpsInfoBlockTest() { model_.SetModelText("HX-1500 TOWER"); }

  hx5test::TempRoot root_;  // the model record's path lies in the program folder
  CHx5mModelData model_;
};

TEST_F(UpsInfoBlockTest, SerialUps) {
  UpsInfoSource source;
  source.identifiedXcpLink = true;
  source.limits.firmwareNumber = 12;
  source.limits.firstText = "FIRST";
  source.limits.secondText = "SECOND";
  source.settings.firmwareSuffix = "AB";
  source.secondCpuVersion = std::array<std::uint8_t, 2>{0x05, 0x01};
  const auto info = BuildUpsInfo(model_, source);
  EXPECT_EQ(info[0], 1);
  EXPECT_EQ(hx5::fields::ReadText(info.data(), 1, 21), "HX-1500 TOWER");
  EXPECT_EQ(info[22], 1);
  // secondText lands ahead of firstText in the block, so distinct strings expose a swap.
  EXPECT_EQ(hx5::fields::ReadText(info.data(), 23, 21), "SECOND");
  EXPECT_EQ(info[44], 1);
  EXPECT_EQ(hx5::fields::ReadText(info.data(), 45, 21), "FIRST");
  EXPECT_EQ(info[66], 1);
  EXPECT_EQ(hx5::fields::ReadText(info.data(), 67, 21), "1.05(12-AB)");
  EXPECT_EQ(info[87], 0);
}

TEST_F(UpsInfoBlockTest, FullModelFieldAndNoFirmwareNumber) {
  CHx5mModelData full;
  const std::string text = "ABCDEFGHIJKLMNOPQRSTU";  // 21 bytes, no NUL
  for (std::size_t i = 0; i < text.size(); ++i) full.Data()[CHx5mModelData::kModelField + i] = text[i];
  UpsInfoSource source;
  source.identifiedXcpLink = true;
  const auto info = BuildUpsInfo(full, source);
  // Compares raw bytes 1 to 21, since a model filling the field leaves no room for a NUL.
  EXPECT_EQ(std::string(info.begin() + 1, info.begin() + 22), text);
  EXPECT_EQ(info[22], 1);
  // This flag follows the firmware number, not the text, which is still written as placeholders.
  EXPECT_EQ(info[66], 0);
  EXPECT_EQ(hx5::fields::ReadText(info.data(), 67, 21), "--.--()");
}

TEST_F(UpsInfoBlockTest, ContactSignalUps) {
  UpsInfoSource source;
  source.limits.firmwareNumber = 12;
  source.limits.firstText = "FIRST";
  const auto info = BuildUpsInfo(model_, source);
  EXPECT_EQ(info[0], 1);
  EXPECT_EQ(hx5::fields::ReadText(info.data(), 1, 21), "HX-1500 TOWER");
  // firmwareNumber and firstText are set, so zeros here prove they are withheld without the
  // identified link.
  for (std::size_t i = 22; i < kUpsInfoSize; ++i) EXPECT_EQ(info[i], 0) << i;
}

}  // namespace
