/*
 * Checks how the blocks a UPS sends about itself are decoded: the identification block, the model
 * block and the list of baud rates. The identification block has fields of variable length placed
 * one after another, so a wrong step over one field spoils those behind it; many tests therefore
 * also check the limits size, the last field, as proof that the reader stayed in step. IdBlock
 * builds such a block from IdFields, and each test alters just the field it is about. The last
 * test follows the model text into the record file and reads the raw bytes back.
 */
#include "agent/xcp/id_block.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/byte_scrambler.h"
#include "common/records/model_data.h"
#include "common/system_info.h"
#include "support/temp_root.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using hx5::xcp::DecodeIdBlock;

// The defaults form a valid block. alarmLength is separate from alarmMap, so a test that resizes
// the map must set both or the fields behind it shift.
struct IdFields {
  Bytes cpuVersions = {0x01, 0x02, 0x00, 0x00};  // two CPUs
  Bytes rating = {0x03};                         // code, and u16 when 0
  std::string model = "HX-1500";
  Bytes meterMap = {0xFF, 0x0F};
  Bytes alarmMap = {0x81, 0x00, 0x04};
  std::size_t alarmLength = 3;                   // the length byte sent
  Bytes limitsSize = {0x50, 0x00};
};

// Appends the fields in the order in which they are sent. The CPU count comes from the version
// bytes, two to a CPU, and each length is cut to one byte, so a field may not exceed 255 bytes.
Bytes IdBlock(const IdFields& f) {
  Bytes data = {static_cast<std::uint8_t>(f.cpuVersions.size() / 2)};
  data.insert(data.end(), f.cpuVersions.begin(), f.cpuVersions.end());
  data.insert(data.end(), f.rating.begin(), f.rating.end());
  // Two bytes the decoder has to step over between the rating and the length of the model text.
  data.insert(data.end(), {0x00, 0x00});
  data.push_back(static_cast<std::uint8_t>(f.model.size()));
  data.insert(data.end(), f.model.begin(), f.model.end());
  data.push_back(static_cast<std::uint8_t>(f.meterMap.size()));
  data.insert(data.end(), f.meterMap.begin(), f.meterMap.end());
  data.push_back(static_cast<std::uint8_t>(f.alarmLength));
  data.insert(data.end(), f.alarmMap.begin(), f.alarmMap.end());
  data.insert(data.end(), f.limitsSize.begin(), f.limitsSize.end());
  return data;
}

TEST(XcpIdBlock, Rating) {
  struct Case {
    Bytes rating;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {{0x00, 0x64, 0x00}, 5000},   // code 0: u16 x 50
      {{0x03}, 3000},               // code x 1000
      {{0x00, 0x10, 0x27}, 500000}, // 10000 x 50 does not wrap
      {{0xFF}, 255000},
  };
  for (const Case& c : cases) {
    IdFields fields;
    fields.rating = c.rating;
    const auto id = DecodeIdBlock(IdBlock(fields));
    EXPECT_TRUE(id.hasRating);
    EXPECT_EQ(id.rating, c.expected);
    EXPECT_EQ(id.modelText, "HX-1500") << "fields after the rating stay in step";
    EXPECT_EQ(id.limitsBlockSize, 0x50);
  }
}

TEST(XcpIdBlock, AllFields) {
  IdFields fields;
  fields.cpuVersions = {0x01, 0x02, 0x05, 0x03};
  const auto id = DecodeIdBlock(IdBlock(fields));
  EXPECT_TRUE(id.valid);
  EXPECT_TRUE(id.hasSecondCpuVersion);
  EXPECT_EQ(id.secondCpuVersion, (std::array<std::uint8_t, 2>{0x05, 0x03}));
  EXPECT_EQ(id.meterMap, (Bytes{0xFF, 0x0F}));
  ASSERT_TRUE(id.hasAlarmMap);
  EXPECT_EQ(id.alarmMapLength, 3);
  EXPECT_EQ(Bytes(id.alarmMap.begin(), id.alarmMap.begin() + 3), (Bytes{0x81, 0x00, 0x04}));

  // One CPU makes the block two bytes shorter. The model text still comes out right only if the
  // reader steps by the count sent.
  const auto oneCpu = DecodeIdBlock(IdBlock(IdFields{.cpuVersions = {0x01, 0x02}}));
  EXPECT_FALSE(oneCpu.hasSecondCpuVersion);
  EXPECT_EQ(oneCpu.modelText, "HX-1500");
  EXPECT_FALSE(DecodeIdBlock(IdBlock(IdFields{})).hasSecondCpuVersion);  // second CPU 00 00
}

TEST(XcpIdBlock, ModelTextKeepsAtMost79Bytes) {
  // 79 is the longest text kept whole and 80 the first to be cut. The limits size shows that the
  // reader moves on by the length sent, not by the length kept.
  for (std::size_t length : {0u, 21u, 25u, 79u, 80u, 120u}) {
    IdFields fields;
    fields.model = std::string(length, 'M');
    const auto id = DecodeIdBlock(IdBlock(fields));
    EXPECT_EQ(id.modelText, std::string(std::min<std::size_t>(length, 79), 'M')) << length;
    EXPECT_EQ(id.limitsBlockSize, 0x50) << length;
  }
  // A two-byte character across byte 79 is not split; text after a NUL is not
  // part of the model.
  IdFields fields;
  // The pair takes bytes 79 and 80, so only its first half would fit. Both halves are dropped,
  // which leaves 78 bytes rather than 79.
  fields.model = std::string(78, 'M') + "\x88\x9F" + "X";
  EXPECT_EQ(DecodeIdBlock(IdBlock(fields)).modelText, std::string(78, 'M'));
  // The explicit length of 7 keeps the NUL and the text behind it; built from the literal alone,
  // the string would end at "HX".
  fields.model = std::string("HX\0junk", 7);
  EXPECT_EQ(DecodeIdBlock(IdBlock(fields)).modelText, "HX");
}

// A UPS naming more alarm bytes than the bitmap holds: the block is still
// read in step, and only 32 bytes are kept.
TEST(XcpIdBlock, AlarmMapIsClampedTo32Bytes) {
  struct Case {
    std::size_t length;
    std::uint8_t kept;
  };
  // 32 fills the bitmap exactly and 33 is the first length to be clamped. At 200, stepping by the
  // 32 bytes kept would leave the reader inside the map and give a wrong limits size.
  for (const Case c : {Case{0, 0}, Case{29, 29}, Case{32, 32}, Case{33, 32}, Case{200, 32}}) {
    IdFields fields;
    fields.alarmLength = c.length;
    fields.alarmMap = Bytes(c.length, 0xA5);
    const auto id = DecodeIdBlock(IdBlock(fields));
    EXPECT_TRUE(id.valid) << c.length;
    EXPECT_EQ(id.alarmMapLength, c.kept) << c.length;
    EXPECT_EQ(id.limitsBlockSize, 0x50) << c.length;
  }
}

TEST(XcpIdBlock, CutBlockKeepsWhatWasRead) {
  const Bytes whole = IdBlock(IdFields{});
  // Offsets: count 0, versions 1-4, code 5, unused 6-7, model 8-15,
  // meters 16-18, alarms 19-22, limits 23-24.
  struct Case {
    std::size_t size;
    bool hasRating;
    std::string model;
    std::size_t meterBytes;
    bool valid;
    std::uint16_t limits;
  };
  // A field counts only once its last byte is there: 15 bytes stop one short of the model's end
  // and give no text, 16 give all of it. The block becomes valid at 23 bytes, when the alarm map
  // is complete. With 24, half of the limits size has arrived and it stays 0 instead of taking the
  // low byte.
  const Case cases[] = {
      {0, false, "", 0, false, 0},     {4, false, "", 0, false, 0},
      {6, true, "", 0, false, 0},      {15, true, "", 0, false, 0},
      {16, true, "HX-1500", 0, false, 0}, {19, true, "HX-1500", 2, false, 0},
      {22, true, "HX-1500", 2, false, 0}, {23, true, "HX-1500", 2, true, 0},
      {24, true, "HX-1500", 2, true, 0},  {25, true, "HX-1500", 2, true, 0x50},
  };
  for (const Case& c : cases) {
    const auto id = DecodeIdBlock(std::span(whole).first(c.size));
    EXPECT_EQ(id.hasRating, c.hasRating) << c.size;
    EXPECT_EQ(id.modelText, c.model) << c.size;
    EXPECT_EQ(id.meterMap.size(), c.meterBytes) << c.size;
    EXPECT_EQ(id.valid, c.valid) << c.size;
    EXPECT_EQ(id.limitsBlockSize, c.limits) << c.size;
  }
}

TEST(XcpIdBlock, ModelClass) {
  struct Case {
    std::optional<std::uint16_t> value;
    std::uint8_t limitsByte16;
    std::uint8_t expected;
  };
  // Values such as 16, 25, 32 and 128 settle the class by themselves, whatever the limits byte
  // holds. For 200, or no value at all, the lowest bit of that byte decides: set gives 2, clear
  // gives 3. 0xFE has the other seven bits set and still gives 3, so no other bit counts.
  const Case cases[] = {
      {16, 0, 7},   {18, 1, 7},  {24, 0, 8},           {25, 1, 8},   {26, 0, 8},
      {32, 0, 0},   {34, 1, 0},  {128, 0, 9},          {130, 1, 9},  {19, 0, 3},
      {200, 1, 2},  {200, 0, 3}, {200, 0xFE, 3},       {std::nullopt, 1, 2},
      {std::nullopt, 0, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hx5::xcp::ModelClassFromModelBlock(c.value, c.limitsByte16), c.expected)
        << c.value.value_or(0xFFFF) << "/" << int{c.limitsByte16};
  }
  // The value is sent low byte first: 25, 0 is 25, and the third byte is ignored. A single byte is
  // not enough for a value.
  EXPECT_EQ(hx5::xcp::ModelBlockValue(Bytes{25, 0, 9}), 25);
  EXPECT_EQ(hx5::xcp::ModelBlockValue(Bytes{200, 0}), 200);
  EXPECT_EQ(hx5::xcp::ModelBlockValue(Bytes{0x19}), std::nullopt);
}

// count is given apart from the rates so that a block can claim more or fewer entries than it
// holds.
Bytes RateBlock(std::initializer_list<std::uint16_t> rates, std::size_t count) {
  Bytes data = {0x00, static_cast<std::uint8_t>(count)};
  for (std::uint16_t rate : rates) {
    data.push_back(static_cast<std::uint8_t>(rate));
    data.push_back(static_cast<std::uint8_t>(rate >> 8));
  }
  return data;
}

TEST(XcpIdBlock, RateListAndNegotiation) {
  struct Case {
    const char* what;
    Bytes block;
    std::uint16_t current;
    std::vector<std::uint16_t> expectedList;  // leading entries; the rest 0
    std::optional<std::uint16_t> switchTo;
  };
  // The list comes out highest first, whatever the order sent. A switch is proposed only when its
  // top entry is above the current rate: 38400 from 2400, but nothing when 19200 is already in
  // use. Reading stops at the count or at the end of the data, whichever comes first.
  const Case cases[] = {
      {"no higher rate", RateBlock({9600, 19200}, 2), 19200, {19200, 9600}, std::nullopt},
      {"higher rate", RateBlock({38400}, 1), 19200, {38400}, 38400},
      {"from the search rate", RateBlock({9600, 38400}, 2), 2400, {38400, 9600}, 38400},
      {"unsettable rate dropped", RateBlock({12345, 9600}, 2), 2400, {9600}, 9600},
      {"only unsettable", RateBlock({12345}, 1), 2400, {}, std::nullopt},
      {"count beyond the data", RateBlock({4800}, 5), 1200, {4800}, 4800},
      {"count below the data", RateBlock({4800, 57600}, 1), 1200, {4800}, 4800},
      {"empty block", Bytes{0x00}, 1200, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto list = hx5::xcp::DecodeRateList(c.block);
    hx5::xcp::RateList expected{};
    std::copy(c.expectedList.begin(), c.expectedList.end(), expected.begin());
    EXPECT_EQ(list, expected) << c.what;
    EXPECT_EQ(hx5::xcp::NegotiatedRate(list, c.current), c.switchTo) << c.what;
  }
}

class XcpModelRecordTest : public testing::Test {
 protected:
  // root_ is constructed before this body runs and destroyed after the destructor's body, so both
  // resets happen while the temporary root is in place and nothing cached carries over from one
  // test to the next.
  XcpModelRecordTest() { ResetSystemInfoCache(); }
  ~XcpModelRecordTest() override { ResetSystemInfoCache(); }
  hx5test::TempRoot root_;
};

TEST_F(XcpModelRecordTest, ModelFieldKeepsTheFirst21Bytes) {
  struct Case {
    std::string model;
    std::string kept;
  };
  // The second model has 25 letters and loses the four after U; the third fills the field to its
  // last byte.
  const Case cases[] = {
      {"HX-1500", "HX-1500"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRSTU"},
      {std::string(21, 'Z'), std::string(21, 'Z')},
  };
  for (const Case& c : cases) {
    CHx5mModelData record;
    hx5::xcp::FillModelRecord(record, c.model);
    ASSERT_TRUE(record.WriteFile());
    CHx5mModelData reread;
    ASSERT_TRUE(reread.ReadFile());
    EXPECT_EQ(reread.GetProductText(), "Halvo-NEX");
    EXPECT_EQ(reread.GetModelText(), c.kept);

    const std::string file = hx5test::ReadFileText(root_.home() + "HX5Status.MFG");
    // The model field starts at offset 25 and takes the remaining 21 bytes, 25 + 21 = 46. A change
    // of the record layout shows here even if writing and rereading still agree.
    ASSERT_EQ(file.size(), 46u);
    Bytes modelField(file.begin() + 25, file.end());
    // The field is stored scrambled, so it is restored in place before the comparison.
    UnscrambleBytes(modelField.data(), modelField.size());
    // Unused bytes must be zero: "HX-1500" is followed by 14 of them, while a 21-byte model leaves
    // no room for a terminator.
    Bytes expected(21, 0);
    std::copy(c.kept.begin(), c.kept.end(), expected.begin());
    EXPECT_EQ(modelField, expected);
  }
}

}  // namespace
