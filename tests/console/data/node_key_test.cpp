// Node keys: each setter changes its own bits only, readers give back what
// was set, the workgroup index has no bits, and the masked comparison
// orders keys as the tree and the lists sort them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "console/data/node_key.h"

namespace {

// Checks how a 32-bit node key is packed, read back and ordered. The setter table runs one setter
// on a key of known bits and compares the whole value, while the reader tests build keys through
// the setters and read the fields again. The comparison tests pass raw numbers, so they do not
// depend on the setters. The cases put the level in bits 28 to 31, the group index in 16 to 25,
// the segment slot in 10 to 15 and the device slot in 0 to 9.
struct SetterCase {
  const char* name;
  std::uint32_t before;
  std::function<void(CNodeKey&)> set;
  std::uint32_t after;
};

// Writing 0 over all ones shows which bits a setter clears; writing to 0 shows which it can set. A
// value too wide for its field loses its high bits: 0x7FF is stored as 0x3FF, and segment slot 64
// needs a seventh bit, so the old slot 3 (0x0C00) becomes 0.
const SetterCase kSetters[] = {
    {"LevelKeepsLowerBits", 0x00001403, [](CNodeKey& k) { k.SetLevel(5); }, 0x50001403},
    {"LevelReplacesLevel", 0xCFFFFFFF, [](CNodeKey& k) { k.SetLevel(2); }, 0x2FFFFFFF},
    {"DeviceLevelSetsBit31", 0, [](CNodeKey& k) { k.SetLevel(kLevelControllerDevice); }, 0x80000000},
    {"GroupIndex", 0xFFFFFFFF, [](CNodeKey& k) { k.SetGroupIndex(0); }, 0xFC00FFFF},
    {"GroupIndexMaskedTo10Bits", 0, [](CNodeKey& k) { k.SetGroupIndex(0x7FF); }, 0x03FF0000},
    {"SegmentSlot", 0xFFFFFFFF, [](CNodeKey& k) { k.SetSegmentSlot(0); }, 0xFFFF03FF},
    {"SegmentSlot64WritesSlot0", 0x00000C00, [](CNodeKey& k) { k.SetSegmentSlot(64); }, 0},
    {"DeviceSlot", 0xFFFFFFFF, [](CNodeKey& k) { k.SetDeviceSlot(0); }, 0xFFFFFC00},
    {"DeviceSlot0x401WritesSlot1", 0, [](CNodeKey& k) { k.SetDeviceSlot(0x401); }, 1},
    {"WorkgroupIndexLeavesLevel2", 0x20000000, [](CNodeKey& k) { k.SetWorkgroupIndex(0); }, 0x20000000},
    {"WorkgroupIndexLeavesLevel3", 0x30000000, [](CNodeKey& k) { k.SetWorkgroupIndex(5); }, 0x30000000},
};

class NodeKeySetter : public testing::TestWithParam<SetterCase> {};

TEST_P(NodeKeySetter, ChangesItsOwnBitsOnly) {
  CNodeKey key(GetParam().before);
  GetParam().set(key);
  EXPECT_EQ(key.Value(), GetParam().after);
}

// GoogleTest takes letters, digits and underscores in these names and needs them unique, so a new
// row must be named like an identifier.
INSTANTIATE_TEST_SUITE_P(Console, NodeKeySetter, testing::ValuesIn(kSetters),
                         [](const testing::TestParamInfo<SetterCase>& info) { return info.param.name; });

TEST(NodeKeyReaders, GiveBackEveryField) {
  struct Case {
    std::uint32_t level, group, segment, device;
  } cases[] = {{kLevelDomain, 0, 0, 0},
               {kLevelUpsGroup, 1023, 0, 0},
               {kLevelSegment, 3, 63, 0},
               {kLevelKind18Device, 1, 2, 1023},
               {kLevelWorkgroup, 0, 0, 0}};
  for (const Case& c : cases) {
    CNodeKey key;
    key.SetLevel(c.level);
    // Called after SetLevel, so a workgroup setter that wrote into the level's bits would fail the
    // level check below.
    key.SetWorkgroupIndex(0);
    key.SetGroupIndex(c.group);
    key.SetSegmentSlot(c.segment);
    key.SetDeviceSlot(c.device);
    EXPECT_EQ(key.Level(), c.level);
    EXPECT_EQ(key.WorkgroupIndex(), 0u);
    EXPECT_EQ(key.GroupIndex(), c.group);
    EXPECT_EQ(key.SegmentSlot(), c.segment);
    EXPECT_EQ(key.DeviceSlot(), c.device);
  }
}

TEST(NodeKeyReaders, WorkgroupKeyBuiltWithTheLevelAloneFindsWorkgroup0) {
  for (std::uint32_t level : {kLevelWorkgroup, kLevelWorkgroupController}) {
    CNodeKey key;
    key.SetLevel(level);
    EXPECT_EQ(key.WorkgroupIndex(), 0u);
    EXPECT_EQ(key.Level(), level);
  }
}

TEST(NodeKeyReaders, ControllerRecordIsBit25) {
  CNodeKey second;
  second.SetLevel(kLevelDomainController);
  // 0x200 is bit 9 of the group index, which starts at bit 16, so it lands on bit 25.
  second.SetGroupIndex(0x200);
  EXPECT_EQ(second.ControllerRecord(), 1u);
  EXPECT_EQ(CNodeKey(0x10000000).ControllerRecord(), 0u);
}

TEST(CompareNodeKeyMasked, OrdersAsTheSortsDo) {
  struct Case {
    const char* name;
    std::uint32_t a, b;
    // The sign the result must have, not its size. Bit 31 is masked out, so level 8 sorts as level
    // 0 and comes before level 1.
    int sign;
  } cases[] = {
      {"only bit 31 differs", 0x80001403, 0x00001403, 0},
      {"level 8 before level 1 with the same lower fields", 0x80000001, 0x10000001, -1},
      {"level 9 after level 8", 0x90000000, 0x8FFFFFFF, 1},
      {"segment slot before device slot", 0x70000800, 0x700007FF, 1},
      {"group before segment", 0x40010000, 0x4000FFFF, 1},
      {"largest against smallest does not overflow", 0x7FFFFFFF, 0, 1},
      {"equal", 0x50001403, 0x50001403, 0},
  };
  for (const Case& c : cases) {
    const int result = CompareNodeKeyMasked(c.a, c.b, kNodeKeySortMask);
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.name;
    const int reverse = CompareNodeKeyMasked(c.b, c.a, kNodeKeySortMask);
    // Swapping the arguments must flip the sign, as a sort needs a consistent order.
    EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << c.name;
  }
}

TEST(CompareNodeKeyMasked, IsTheSignedDifferenceUnderTheMask) {
  EXPECT_EQ(CompareNodeKeyMasked(5, 3, 0xFFFFFFFF), 2);
  // With bit 31 inside the mask the difference is read as signed, so a large unsigned key comes
  // out negative.
  EXPECT_EQ(CompareNodeKeyMasked(0x80000000, 0, 0xFFFFFFFF), INT32_MIN);
  EXPECT_EQ(CompareNodeKeyMasked(0xFF, 0x0F, 0x0F), 0);
}

}  // namespace
