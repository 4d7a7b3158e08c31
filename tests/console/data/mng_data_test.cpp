// The configuration mirror: records stored whatever arrived, node keys
// turned back into records, validity per level, state updates merged
// without reading past their end, and access codes kept scrambled.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/data/mng_data.h"
#include "console/wire/access_code_field.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stores the low byte first: 0x0145 becomes 0x45, 0x01. at() throws for an offset outside the
// buffer, so a wrong offset in a test fails loudly instead of writing past the end.
void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes.at(at) = static_cast<std::uint8_t>(value & 0xFF);
  bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

// The reverse of Put16, for reading a stored record: the low byte is at the given offset and the
// high byte follows it.
template <std::size_t N>
std::uint16_t Get16(const MngRecordBytes<N>& record, std::size_t at) {
  return static_cast<std::uint16_t>(record.bytes[at] | (record.bytes[at + 1] << 8));
}

// Ends at the first NUL or after size bytes, whichever comes first. A result of exactly size
// characters therefore means that the field holds no terminator.
template <std::size_t N>
std::string TextOf(const MngRecordBytes<N>& record, std::size_t at, std::size_t size) {
  const auto begin = record.bytes.begin() + static_cast<std::ptrdiff_t>(at);
  return std::string(begin, std::find(begin, begin + static_cast<std::ptrdiff_t>(size), 0));
}

CNodeKey Key(std::uint32_t level, std::uint32_t segmentSlot = 0, std::uint32_t deviceSlot = 0) {
  CNodeKey key;
  key.SetLevel(level);
  key.SetSegmentSlot(segmentSlot);
  key.SetDeviceSlot(deviceSlot);
  return key;
}

// The slot entries lie 8 bytes apart from offset 678, each with a used word and the segment index
// 2 bytes after it. Slot 1 is at 686 and its index at 688; slot 0 leaves its index word at zero,
// which names segment 0. Index 70 is beyond the last segment index, 63.
Bytes GroupRecord() {
  Bytes group(1340, 0);
  Put16(group, 2, 1);
  // Slot 0: segment 0; slot 1: segment 5; slot 2: used, index out of range.
  Put16(group, 678, 1);
  Put16(group, 686, 1);
  Put16(group, 688, 5);
  Put16(group, 694, 1);
  Put16(group, 696, 70);
  const std::string name = "Group-A", ups = "UPS-1", serial = "S123", product = "P9";
  std::copy(name.begin(), name.end(), group.begin() + 8);
  std::copy(ups.begin(), ups.end(), group.begin() + 184);
  // The UPS state, read back as 10 by the summary test.
  Put16(group, 206, 10);
  std::copy(serial.begin(), serial.end(), group.begin() + 208);
  std::copy(product.begin(), product.end(), group.begin() + 229);
  return group;
}

// The id is not the slot in which the record is stored: id 105 goes into slot 5. Devices refer to
// the id, while the group's slots refer to the index.
Bytes SegmentRecord(std::uint16_t id, std::uint16_t valid) {
  Bytes segment(12, 0);
  Put16(segment, 0, id);
  Put16(segment, 2, valid);
  return segment;
}

// A device names its own slot in the word at 0 and its segment by id in the word at 10. The valid
// word at 2 is set whatever the index, so a freed slot differs only by its index of 0xFFFF.
Bytes DeviceRecord(std::uint16_t index, std::uint16_t kind, std::uint16_t segmentId = 100) {
  Bytes device(464, 0);
  Put16(device, 0, index);
  Put16(device, 2, 1);
  Put16(device, 4, kind);
  // Kind and type are separate words. They are equal here for kind 13 only; the other kinds get
  // type 1.
  Put16(device, 8, kind == 13 ? 13 : 1);
  Put16(device, 10, segmentId);
  const std::string name = "PC" + std::to_string(index);
  std::copy(name.begin(), name.end(), device.begin() + 12);
  return device;
}

// A group with segments 0 (id 100, valid) and 5 (id 105, not valid) and
// devices of kinds 12, 13, 14, 18 on segment 100 and 20 on segment 105 in
// slots 0-4; slot 5 a freed slot.
class Mirror : public testing::Test {
 protected:
  Mirror() {
    mirror.SetGroupRecord(GroupRecord(), 0);
    mirror.SetSegmentRecord(SegmentRecord(100, 1), 0);
    mirror.SetSegmentRecord(SegmentRecord(105, 0), 5);
    const std::uint16_t kinds[] = {12, 13, 14, 18, 20};
    for (std::uint16_t slot = 0; slot < 5; ++slot) {
      // Devices 0 to 3 sit on segment id 100 and device 4 on id 105, whose record is not valid.
      // The counting and listing tests depend on this split.
      mirror.SetDeviceRecord(DeviceRecord(slot, kinds[slot], slot == 4 ? 105 : 100), slot);
    }
    // The record is otherwise that of a valid controller of kind 12, so only the index 0xFFFF can
    // make lookups refuse slot 5.
    mirror.SetDeviceRecord(DeviceRecord(0xFFFF, 12), 5);
  }

  CMngData mirror;
};

// Slot 0 is the interesting one: a zero slot in the key must not be enough to find a record that
// was never stored.
TEST(MirrorFresh, KnowsNoNode) {
  const CMngData fresh;
  for (std::uint32_t level = 0; level <= 12; ++level) EXPECT_FALSE(fresh.IsNodeValid(Key(level))) << level;
  EXPECT_EQ(fresh.FindGroup(Key(kLevelUpsGroup)), nullptr);
  EXPECT_EQ(fresh.FindSegment(Key(kLevelWholeSegment)), nullptr);
  EXPECT_EQ(fresh.FindDevice(Key(kLevelControllerDevice)), nullptr);
  EXPECT_EQ(fresh.FindWorkgroup(Key(kLevelWorkgroup)), nullptr);
}

TEST(MirrorStores, AcceptIndexesInRangeOnly) {
  CMngData data;
  // At 2000 bytes this is longer than the 1340-byte group record, so the cases also show that
  // excess input does not make a store fail.
  const Bytes record(2000, 1);
  struct Case {
    const char* name;
    // The stores share one signature, so a pointer to member lets a single loop run them all. The
    // index is signed, which is why -1 has a case of its own.
    bool (CMngData::*store)(std::span<const std::uint8_t>, int);
    int index;
    bool stored;
  } cases[] = {
      {"group 0", &CMngData::SetGroupRecord, 0, true},   {"group 1", &CMngData::SetGroupRecord, 1, false},
      {"segment 63", &CMngData::SetSegmentRecord, 63, true}, {"segment 64", &CMngData::SetSegmentRecord, 64, false},
      {"segment -1", &CMngData::SetSegmentRecord, -1, false}, {"device 63", &CMngData::SetDeviceRecord, 63, true},
      {"device 64", &CMngData::SetDeviceRecord, 64, false}, {"wol 0", &CMngData::SetWolRecord, 0, true},
      {"wol 64", &CMngData::SetWolRecord, 64, false},
  };
  for (const Case& c : cases) EXPECT_EQ((data.*c.store)(record, c.index), c.stored) << c.name;
}

// A store replaces the whole record. After 464 bytes of 0xAA, a 10-byte record must leave its own
// 10 bytes and then zeros, with no 0xAA from before.
TEST(MirrorStores, ShortRecordsLeaveNothingOfTheOldOne) {
  CMngData data;
  data.SetDeviceRecord(Bytes(464, 0xAA), 3);
  data.SetDeviceRecord(Bytes(10, 0x55), 3);
  const auto& bytes = data.GetBlock()->devices[3].bytes;
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 10, [](std::uint8_t b) { return b == 0x55; }));
  EXPECT_TRUE(std::all_of(bytes.begin() + 10, bytes.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(MirrorStores, GroupComputerNameEndsInItsField) {
  CMngData data;
  // With no NUL in the input, the store itself has to end the name. The field is 50 bytes from 48,
  // so 49 characters remain and byte 97 becomes the terminator; byte 98 belongs to the next field
  // and must keep its 'N'.
  data.SetGroupRecord(Bytes(1340, 'N'), 0);
  EXPECT_EQ(TextOf(data.GetBlock()->group, 48, 50), std::string(49, 'N'));
  EXPECT_EQ(data.GetBlock()->group.bytes[98], 'N');
}

// The key carries a slot of the group, and the result is the segment index found in that slot:
// slot 1 leads to segment 5. A slot that is unused or holds an index out of range gives -1.
TEST_F(Mirror, FindsSegmentsThroughTheGroupsSlots) {
  EXPECT_EQ(mirror.FindSegmentIndex(Key(kLevelWholeSegment, 0)), 0);
  EXPECT_EQ(mirror.FindSegmentIndex(Key(kLevelSegment, 1)), 5);
  EXPECT_EQ(mirror.FindSegmentIndex(Key(kLevelSegment, 2)), -1);  // index 70
  EXPECT_EQ(mirror.FindSegmentIndex(Key(kLevelSegment, 3)), -1);  // slot unused
}

// The slot number comes from the key and may be anything, so 1000 has to be refused before it is
// used as an index. Every failure gives the same -1.
TEST_F(Mirror, FindsDevicesByTheirSlotsOwnIndex) {
  EXPECT_EQ(mirror.FindDeviceIndex(Key(kLevelControllerDevice, 0, 0)), 0);
  EXPECT_EQ(mirror.FindDeviceIndex(Key(kLevelOtherDevice, 0, 4)), 4);
  EXPECT_EQ(mirror.FindDeviceIndex(Key(kLevelControllerDevice, 0, 5)), -1);   // freed
  EXPECT_EQ(mirror.FindDeviceIndex(Key(kLevelOtherDevice, 0, 6)), -1);        // never stored
  EXPECT_EQ(mirror.FindDeviceIndex(Key(kLevelOtherDevice, 0, 1000)), -1);     // beyond the slots
}

// A node is valid only if its record is valid and, for a device, its kind fits the level asked
// for. Segment slot 1 does lead to segment 5, but the valid word there is 0; device 1 is valid,
// but its kind 13 is no controller.
TEST_F(Mirror, NodeValidityFollowsLevelAndDeviceKind) {
  struct Case {
    const char* name;
    CNodeKey key;
    bool valid;
  } cases[] = {
      {"domain never fetched", Key(kLevelDomain), false},
      {"workgroup never fetched", Key(kLevelWorkgroup), false},
      {"group", Key(kLevelUpsGroup), true},
      {"ups", Key(kLevelUps), true},
      {"whole segment", Key(kLevelWholeSegment, 0), true},
      {"segment record not valid", Key(kLevelSegment, 1), false},
      {"controller kind 12", Key(kLevelControllerDevice, 0, 0), true},
      {"member kind 13", Key(kLevelMemberDevice, 0, 1), true},
      {"kind 13 as controller", Key(kLevelControllerDevice, 0, 1), false},
      {"kind 14", Key(kLevelKind14Device, 0, 2), true},
      {"kind 18", Key(kLevelKind18Device, 0, 3), true},
      {"kind 14 at the kind-18 level", Key(kLevelKind18Device, 0, 2), false},
      {"other kind 20", Key(kLevelOtherDevice, 0, 4), true},
      {"kind 12 as other", Key(kLevelOtherDevice, 0, 0), false},
      {"freed slot", Key(kLevelControllerDevice, 0, 5), false},
      {"level 13", Key(13), false},
  };
  for (const Case& c : cases) EXPECT_EQ(mirror.IsNodeValid(c.key), c.valid) << c.name;
}

// Checked through a lookup and through raw bytes, using devices 3 and 4, so that more than the
// first records must have been copied.
TEST_F(Mirror, CopyFromTakesTheWholeBlock) {
  CMngData copy;
  copy.CopyFrom(mirror);
  EXPECT_TRUE(copy.IsNodeValid(Key(kLevelKind18Device, 0, 3)));
  EXPECT_EQ(copy.GetBlock()->devices[4].bytes, mirror.GetBlock()->devices[4].bytes);
}

// A state update: the head, then segment entries of 10 bytes each with
// their device entries of 8.
class StateUpdate {
 public:
  // The head is 478 bytes with the group index at 414. Entries are appended behind it in call
  // order, so each Device belongs to the Segment called before it.
  explicit StateUpdate(std::uint16_t groupIndex) : bytes_(478, 0) { Put16(bytes_, 414, groupIndex); }
  // The name has 32 bytes, from 418 up to the state at 450. The copy does not check the length, so
  // a longer name would run into the state.
  StateUpdate& Head(const std::string& groupName, std::uint16_t groupState) {
    std::copy(groupName.begin(), groupName.end(), bytes_.begin() + 418);
    Put16(bytes_, 450, groupState);
    return *this;
  }
  // Raises the segment count in the head with each call, but takes deviceCount as given. A test
  // can thus announce more devices than it appends.
  StateUpdate& Segment(std::uint16_t index, std::uint16_t state, std::uint16_t deviceCount) {
    Put16(bytes_, 476, static_cast<std::uint16_t>(++segments_));
    const std::size_t at = Grow(10);
    Put16(bytes_, at, index);
    Put16(bytes_, at + 6, state);
    Put16(bytes_, at + 8, deviceCount);
    return *this;
  }
  // Does not touch the device count of the segment before it; the caller has to announce the
  // device there.
  StateUpdate& Device(std::uint16_t index, std::uint16_t state) {
    const std::size_t at = Grow(8);
    Put16(bytes_, at, index);
    Put16(bytes_, at + 4, state);
    return *this;
  }
  // Overrides the count in the head. Call it after the last Segment, which would otherwise write
  // the true count over it.
  StateUpdate& SegmentCount(std::uint16_t count) { Put16(bytes_, 476, count); return *this; }
  // Returns a copy without the last drop bytes; drop must not exceed the size.
  Bytes Cut(std::size_t drop) const { return Bytes(bytes_.begin(), bytes_.end() - static_cast<std::ptrdiff_t>(drop)); }
  // The reference points into the builder. Passing it on in the same expression is fine, since a
  // temporary builder lives until that expression ends.
  const Bytes& All() const { return bytes_; }

 private:
  // Returns the offset at which the new zeroed entry starts. An offset stays usable after the
  // resize, which may move the bytes.
  std::size_t Grow(std::size_t size) {
    bytes_.resize(bytes_.size() + size, 0);
    return bytes_.size() - size;
  }

  Bytes bytes_;
  int segments_ = 0;
};

// The offsets differ between update and record: the name goes from 418 to 8, the group state from
// 450 to 40, and a segment's state from 6 in its entry to 8 in its record. Device 3 directly
// follows device 0, so entries must be placed by their index and not by their position.
TEST_F(Mirror, StateUpdateMergesStatesAndTexts) {
  mirror.UnpackNodeTree(StateUpdate(0).Head("G1", 10).Segment(0, 11, 2).Device(0, 20).Device(3, 31).All());
  const MngDataBlock& block = *mirror.GetBlock();
  EXPECT_EQ(TextOf(block.group, 8, 32), "G1");
  EXPECT_EQ(Get16(block.group, 40), 10);
  EXPECT_EQ(Get16(block.segments[0], 8), 11);
  EXPECT_EQ(Get16(block.devices[0], 6), 20);
  EXPECT_EQ(Get16(block.devices[3], 6), 31);
  EXPECT_TRUE(mirror.IsNodeValid(Key(kLevelUpsGroup)));  // no valid word touched
}

TEST_F(Mirror, StateUpdateWithoutGroupStillStoresSegmentsAndDevices) {
  // The group index 0xFFFF says that the update carries no group. The name and state in the head
  // must then be ignored while the entries behind it are still merged.
  mirror.UnpackNodeTree(StateUpdate(0xFFFF).Head("X", 10).Segment(0, 21, 1).Device(1, 10).All());
  EXPECT_EQ(TextOf(mirror.GetBlock()->group, 8, 32), "Group-A");  // not "X"
  EXPECT_EQ(Get16(mirror.GetBlock()->segments[0], 8), 21);
  EXPECT_EQ(Get16(mirror.GetBlock()->devices[1], 6), 10);
}

TEST_F(Mirror, StateUpdateSkipsIndexesOutsideTheBlock) {
  // A copy of the whole block, taken before the update, so that the comparisons below catch a
  // stray write to any group, segment or device byte.
  const MngDataBlock before = *mirror.GetBlock();
  // Group 1, segments 64 and 0xFFFF and device 200 are all out of range, the first two by just
  // one.
  mirror.UnpackNodeTree(StateUpdate(1).Segment(64, 10, 1).Device(200, 10).Segment(0xFFFF, 10, 0).All());
  EXPECT_EQ(mirror.GetBlock()->group.bytes, before.group.bytes);
  EXPECT_EQ(mirror.GetBlock()->segments, before.segments);
  EXPECT_EQ(mirror.GetBlock()->devices, before.devices);
}

TEST_F(Mirror, StateUpdateCountsStopAtItsEnd) {
  // Counts far beyond what came, and the last device entry cut short.
  mirror.UnpackNodeTree(StateUpdate(0).Segment(0, 11, 0xFFFF).Device(0, 20).Device(1, 31).SegmentCount(0xFFFF).Cut(1));
  EXPECT_EQ(Get16(mirror.GetBlock()->devices[0], 6), 20);
  EXPECT_EQ(Get16(mirror.GetBlock()->devices[1], 6), 0);
  // A head cut short: what is missing reads as zero and texts end in their field.
  Bytes head(440, 'A');
  // The 440 bytes end before the segment count at 476, so no entries are looked for. The domain
  // name field is 32 bytes and filled with 'A', which leaves 31 characters and a terminator.
  mirror.UnpackNodeTree(head);
  EXPECT_EQ(TextOf(mirror.GetBlock()->domain, 8, 32), std::string(31, 'A'));
}

TEST_F(Mirror, AccessCodesAreKeptScrambledPerLevel) {
  // The code is padded with zeros to the full 50 bytes, so the buffer read back at the end can be
  // compared as a whole.
  std::array<std::uint8_t, 50> clear{};
  const std::string code = "group-code";
  std::copy(code.begin(), code.end(), clear.begin());
  struct Case {
    std::uint32_t level;
    bool settable;
  } cases[] = {{kLevelDomain, false}, {kLevelDomainController, true}, {kLevelWorkgroupController, true},
               {kLevelUpsGroup, false}, {kLevelControllerDevice, true}, {kLevelWholeSegment, false}};
  // The code for the controller device level lands in the group's record. That is why the group
  // level itself refuses to set it, and why the checks below look at the group.
  for (const Case& c : cases) EXPECT_EQ(mirror.SetAccessCode(clear, Key(c.level)), c.settable) << c.level;

  const hx5console::wire::AccessCodeField sent = hx5console::wire::ScrambledCodeField(code);
  // The stored bytes at 132 must equal the scrambled form, which shows that the clear text is not
  // what the block holds.
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), mirror.GetBlock()->group.bytes.begin() + 132));
  std::array<std::uint8_t, 50> out{};
  // Reading at the UPS level gives the code set at the controller device level, in the clear
  // again.
  EXPECT_TRUE(mirror.GetAccessCode(out, Key(kLevelUps)));
  EXPECT_EQ(out, clear);
}

TEST_F(Mirror, AccessCodeReadRefusesOtherLevelsAndShortBuffers) {
  std::array<std::uint8_t, 50> out{};
  // The fill pattern shows whether a refused read wrote anything: all three calls must leave every
  // byte at 0x7E. The last one offers 49 bytes where 50 are needed.
  out.fill(0x7E);
  EXPECT_FALSE(mirror.GetAccessCode(out, Key(kLevelWholeSegment)));
  EXPECT_FALSE(mirror.GetAccessCode(out, Key(kLevelMemberDevice)));
  EXPECT_FALSE(mirror.GetAccessCode(std::span<std::uint8_t>(out.data(), 49), Key(kLevelUpsGroup)));
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0x7E; }));
}

// A summary answers for a record that was found, even if its valid word is 0, as segment slot 1
// shows. Callers have to look at the valid field and not only at the return value.
TEST_F(Mirror, SummariesReadTheirRecords) {
  NodeSummary group;
  ASSERT_TRUE(mirror.GetGroupSummary(group, Key(kLevelUpsGroup)));
  EXPECT_EQ(group.valid, 1);
  EXPECT_EQ(group.name, "Group-A");
  EXPECT_EQ(group.groupNodeFlag, 0);  // a group without a node of its own still answers
  NodeSummary ups;
  ASSERT_TRUE(mirror.GetGroupUpsSummary(ups, Key(kLevelUps)));
  EXPECT_EQ(ups.name, "UPS-1");
  EXPECT_EQ(ups.state, 10);
  SegmentSummary segment;
  ASSERT_TRUE(mirror.GetSegmentSummary(segment, Key(kLevelSegment, 1)));
  EXPECT_EQ(segment.valid, 0);
  DeviceSummary device;
  ASSERT_TRUE(mirror.GetDeviceSummary(device, Key(kLevelMemberDevice, 0, 1)));
  EXPECT_EQ(device.name, "PC1");
  EXPECT_EQ(device.kind, 13);
  EXPECT_EQ(device.type, 13);
  // Slot 5 is freed, so there is no record to summarise.
  EXPECT_FALSE(mirror.GetDeviceSummary(device, Key(kLevelOtherDevice, 0, 5)));
}

// A missing record is reported through the return value: false, nullopt or an empty list,
// depending on the getter.
TEST(MirrorFresh, SummariesReportMissingRecords) {
  const CMngData fresh;
  NodeSummary node;
  SegmentSummary segment;
  DeviceSummary device;
  GroupDetail detail;
  EXPECT_FALSE(fresh.GetGroupSummary(node, Key(kLevelUpsGroup)));
  EXPECT_FALSE(fresh.GetSegmentSummary(segment, Key(kLevelWholeSegment)));
  EXPECT_FALSE(fresh.GetDeviceSummary(device, Key(kLevelControllerDevice)));
  EXPECT_FALSE(fresh.GetGroupDetail(detail, 0));
  EXPECT_EQ(fresh.GetGroupControllerName(0), std::nullopt);
  EXPECT_TRUE(fresh.ListGroupSegmentSlots(Key(kLevelUpsGroup)).empty());
}

TEST_F(Mirror, GroupDetailCountsDevicesOnValidUsedSegments) {
  GroupDetail detail;
  ASSERT_TRUE(mirror.GetGroupDetail(detail, 0));
  // Put together from two fields, the product number and then the serial number in brackets.
  EXPECT_EQ(detail.upsText, "P9(S123)");
  EXPECT_EQ(detail.usedSegmentCount, 1);  // segment 5 not valid, slot 2's index out of range
  EXPECT_EQ(detail.deviceCount, 4);       // device 4 feeds from the invalid segment
  // Of the four devices counted, only device 1 is of kind 13.
  EXPECT_EQ(detail.memberCount, 1);
  EXPECT_FALSE(mirror.GetGroupDetail(detail, 1));
}

TEST_F(Mirror, ListsSlotsDevicesAndTheControllersName) {
  // The list holds each used slot as it stands, including slot 1 with its invalid segment and slot
  // 2 with an index out of range. Callers must resolve a slot before relying on it.
  EXPECT_EQ(mirror.ListGroupSegmentSlots(Key(kLevelUpsGroup)), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(mirror.ListSegmentDevices(Key(kLevelWholeSegment, 0)), (std::vector<int>{0, 1, 2, 3}));
  // Devices are matched by segment id, and an invalid segment record does not hide them: device 4
  // is listed here although GetGroupDetail leaves it out.
  EXPECT_EQ(mirror.ListSegmentDevices(Key(kLevelSegment, 1)), (std::vector<int>{4}));
  // Device 0 is the group's only usable device of kind 12; slot 5 has that kind too but is freed.
  EXPECT_EQ(mirror.GetGroupControllerName(0), "PC0");
  EXPECT_EQ(mirror.GetGroupControllerName(1), std::nullopt);
}

TEST_F(Mirror, PreparesTheGroupCodeWithoutStoringIt) {
  const auto before = mirror.GetBlock()->group.bytes;
  // 50 characters fill the field completely, with no room for a terminator, and must still come
  // back whole. One more is refused rather than cut.
  const auto field = mirror.PrepareGroupAccessCode(std::string(50, 'c'), Key(kLevelUpsGroup));
  ASSERT_TRUE(field.has_value());
  EXPECT_EQ(hx5console::wire::CodeFieldText(*field), std::string(50, 'c'));
  EXPECT_EQ(mirror.GetBlock()->group.bytes, before);
  EXPECT_FALSE(mirror.PrepareGroupAccessCode(std::string(51, 'c'), Key(kLevelUpsGroup)).has_value());
  // Even a short code is refused when the mirror holds no group.
  EXPECT_FALSE(CMngData().PrepareGroupAccessCode("c", Key(kLevelUpsGroup)).has_value());
}

// Writes neither a terminator nor a length check. The text must fit at its offset, and it ends
// only because the buffers used here start out zeroed.
void PutText(Bytes& bytes, std::size_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

TEST(MirrorInfo, GroupUpsTextsComeFromTheirFields) {
  struct Case {
    std::uint16_t port;
    const char* text;
  } ports[] = {{2, "COM2"}, {0, "COM0"}, {5, "COM5"}, {12, "COM12"}};
  // Each port gets a mirror of its own. The number is printed as it stands behind COM, so 0 is not
  // treated as unset and 12 keeps both digits.
  for (const Case& c : ports) {
    Bytes group = GroupRecord();
    Put16(group, 272, c.port);
    PutText(group, 250, "FW1.0");
    PutText(group, 274, std::string(64, 'p'));  // unterminated: ends at its field
    PutText(group, 420, "admin");
    PutText(group, 452, "user");
    PutText(group, 484, "c1");
    PutText(group, 548, "c2");
    PutText(group, 612, "note");
    CMngData data;
    data.SetGroupRecord(group, 0);
    GroupUpsInfoText info;
    ASSERT_TRUE(data.GetGroupUpsInfo(info, Key(kLevelUps)));
    EXPECT_EQ(info.comPort, c.text);
    EXPECT_EQ(info.upsName, "UPS-1");
    EXPECT_EQ(info.serialNumber, "S123");
    EXPECT_EQ(info.productNumber, "P9");
    EXPECT_EQ(info.firmwareVersion, "FW1.0");
    EXPECT_EQ(info.equipment.place, std::string(64, 'p'));
    EXPECT_EQ(info.equipment.administrator, "admin");
    EXPECT_EQ(info.equipment.user, "user");
    EXPECT_EQ(info.equipment.contact1, "c1");
    EXPECT_EQ(info.equipment.contact2, "c2");
    EXPECT_EQ(info.equipment.comment, "note");
  }
}

// The two records keep the same kinds of text at different offsets, such as the OS name at 338 for
// the group and at 126 for the device. Distinct values show a getter that reads the wrong record.
TEST(MirrorInfo, GroupAndDeviceTexts) {
  Bytes group = GroupRecord();
  PutText(group, 48, "UPSPC");
  PutText(group, 98, "192.168.1.2");
  PutText(group, 338, "Linux");
  PutText(group, 363, "hx5");
  Bytes device = DeviceRecord(0, 20);
  PutText(device, 62, "rack 3");
  PutText(device, 126, "Debian");
  PutText(device, 151, "agent");
  PutText(device, 176, "10.1.1.1");
  PutText(device, 400, "spare");

  CMngData data;
  data.SetDeviceRecord(device, 0);
  DeviceInfo info;
  // The device's own texts are filled in before the missing group makes the call fail, so false
  // does not mean that info was left alone.
  EXPECT_FALSE(data.GetDeviceInfo(info, Key(kLevelOtherDevice)));  // filled, but no group
  EXPECT_EQ(info.name, "PC0");
  EXPECT_EQ(info.groupComputerName, "");

  data.SetGroupRecord(group, 0);
  ASSERT_TRUE(data.GetDeviceInfo(info, Key(kLevelOtherDevice)));
  // The one text here that comes from the group's record and not from the device's.
  EXPECT_EQ(info.groupComputerName, "UPSPC");
  EXPECT_EQ(info.osName, "Debian");
  EXPECT_EQ(info.software, "agent");
  EXPECT_EQ(info.address, "10.1.1.1");
  EXPECT_EQ(info.equipment.place, "rack 3");
  EXPECT_EQ(info.equipment.comment, "spare");
  EXPECT_EQ(info.kind, 20);

  GroupInfoText groupInfo;
  ASSERT_TRUE(data.GetGroupInfo(groupInfo, Key(kLevelUpsGroup)));
  EXPECT_EQ(groupInfo.valid, 1);
  EXPECT_EQ(groupInfo.computerName, "UPSPC");
  EXPECT_EQ(groupInfo.address, "192.168.1.2");
  EXPECT_EQ(groupInfo.osName, "Linux");
  EXPECT_EQ(groupInfo.software, "hx5");
  EXPECT_EQ(groupInfo.groupName, "Group-A");
  EXPECT_FALSE(CMngData().GetGroupInfo(groupInfo, Key(kLevelUpsGroup)));
}

TEST_F(Mirror, GroupDetailForAKeyIsTheFirstValidGroups) {
  GroupDetail byIndex;
  ASSERT_TRUE(mirror.GetGroupDetail(byIndex, 0));
  CNodeKey otherGroupBits = Key(kLevelUpsGroup);
  otherGroupBits.SetGroupIndex(5);  // not consulted: there is one group
  // The group level, the UPS level and a key with a foreign group index must all give what index 0
  // gives.
  for (const CNodeKey key : {Key(kLevelUpsGroup), Key(kLevelUps), otherGroupBits}) {
    GroupDetail detail;
    ASSERT_TRUE(mirror.GetGroupDetailForKey(detail, key)) << key.Value();
    EXPECT_EQ(detail.name, byIndex.name);
    EXPECT_EQ(detail.upsText, byIndex.upsText);
    EXPECT_EQ(detail.deviceCount, byIndex.deviceCount);
    EXPECT_EQ(detail.memberCount, byIndex.memberCount);
  }
  // Unlike GetDeviceInfo, this getter leaves its output as it was when it fails.
  GroupDetail untouched;
  untouched.name = "kept";
  EXPECT_FALSE(CMngData().GetGroupDetailForKey(untouched, Key(kLevelUpsGroup)));
  EXPECT_EQ(untouched.name, "kept");
}

// A domain whose first member is workgroup 0, whose first member is
// group 0; the first controller of each valid, the domain's second one
// valid when asked.
std::unique_ptr<CMngData> DomainMirror(bool secondDomainController) {
  auto data = std::make_unique<CMngData>();
  MngDataBlock& block = *data->GetBlock();
  // These records are copied straight into the block further down, so the block's domain and
  // workgroup must have room for at least 3620 and 1604 bytes.
  Bytes domain(3620, 0), workgroup(1604, 0);
  Put16(domain, 2, 1);
  PutText(domain, 8, "Domain");
  // The domain's first controller entry starts at 144 and its second at 792. The offsets added
  // below are positions inside an entry; the workgroup's controller entry at 52 uses the same
  // ones.
  Put16(domain, 144, 1);
  PutText(domain, 144 + 196, "DC-1");
  PutText(domain, 144 + 115, "sw-1");
  // Two software texts, one at 115 and one at 335 in the entry, are given different values so that
  // a test can tell which of them a getter took.
  PutText(domain, 144 + 335, "eq-sw-1");
  if (secondDomainController) {
    Put16(domain, 792, 1);
    PutText(domain, 792 + 360, "10.9.9.2");
  }
  // Only the kind of the member is written. The rest of the entry stays zero and so names
  // workgroup 0; the workgroup's member at 1348 names group 0 in the same way.
  Put16(domain, 1444, kMemberWorkgroup);
  Put16(workgroup, 2, 1);
  PutText(workgroup, 4, "WG");
  Put16(workgroup, 52, 1);
  PutText(workgroup, 52 + 115, "sw-w");
  PutText(workgroup, 52 + 335, "eq-sw-w");
  PutText(workgroup, 52 + 584, "wg note");
  Put16(workgroup, 1348, kMemberGroup);
  std::copy(domain.begin(), domain.end(), block.domain.bytes.begin());
  std::copy(workgroup.begin(), workgroup.end(), block.workgroup.bytes.begin());
  data->SetGroupRecord(GroupRecord(), 0);
  return data;
}

// Covers getters that take a key, an index or neither; with no domain stored, each must refuse.
TEST(MirrorDomainNodes, FreshMirrorHasNone) {
  const CMngData fresh;
  NodeSummary summary;
  ControllerInfoText info;
  WorkgroupDetail detail;
  EXPECT_FALSE(fresh.GetDomainSummary(summary));
  EXPECT_FALSE(fresh.GetDomainControllerSummary(summary, Key(kLevelDomainController)));
  EXPECT_FALSE(fresh.GetWorkgroupSummary(summary, Key(kLevelWorkgroup)));
  EXPECT_FALSE(fresh.GetWorkgroupControllerInfo(info, Key(kLevelWorkgroupController)));
  EXPECT_FALSE(fresh.GetWorkgroupDetail(detail, 0));
  EXPECT_FALSE(fresh.IsDomainFirstMember(kMemberWorkgroup));
}

TEST(MirrorDomainNodes, SummariesAndValidityFollowTheMemberChain) {
  // Built without a valid second controller, so the key that selects it below must fail in both
  // the summary and the validity check.
  const auto data = DomainMirror(false);
  NodeSummary summary;
  ASSERT_TRUE(data->GetDomainSummary(summary));
  EXPECT_EQ(summary.name, "Domain");
  ASSERT_TRUE(data->GetDomainControllerSummary(summary, Key(kLevelDomainController)));
  EXPECT_EQ(summary.name, "DC-1");
  CNodeKey second = Key(kLevelDomainController);
  second.SetGroupIndex(0x200);  // bit 25: the second controller
  EXPECT_FALSE(data->GetDomainControllerSummary(summary, second));
  EXPECT_FALSE(data->IsNodeValid(second));
  // No workgroup or group index is set in these keys; the workgroup is reached through the
  // domain's first member.
  ASSERT_TRUE(data->GetWorkgroupSummary(summary, Key(kLevelWorkgroup)));
  EXPECT_EQ(summary.name, "WG");
  EXPECT_TRUE(data->IsNodeValid(Key(kLevelWorkgroup)));
  EXPECT_TRUE(data->IsNodeValid(Key(kLevelWorkgroupController)));
  EXPECT_TRUE(data->IsDomainFirstMember(kMemberWorkgroup));
  EXPECT_TRUE(data->IsWorkgroupFirstMember(kMemberGroup, Key(kLevelWorkgroup)));
}

// Without a valid second controller the text is the fixed word for disabled; with one it is that
// controller's address, taken from 360 in its entry.
TEST(MirrorDomainNodes, ControllerInfoNamesTheRedundantMonitor) {
  ControllerInfoText info;
  ASSERT_TRUE(DomainMirror(false)->GetDomainControllerInfo(info, Key(kLevelDomainController)));
  EXPECT_EQ(info.redundantMonitoring, "無効");
  EXPECT_EQ(info.software, "sw-1");
  ASSERT_TRUE(DomainMirror(true)->GetDomainControllerInfo(info, Key(kLevelDomainController)));
  EXPECT_EQ(info.redundantMonitoring, "10.9.9.2");

  ControllerInfoText workgroup;
  // The workgroup getter does not fill this field, so a preset value must survive the call. Anyone
  // reusing one object for both getters would see the older text.
  workgroup.redundantMonitoring = "kept";
  ASSERT_TRUE(DomainMirror(false)->GetWorkgroupControllerInfo(workgroup, Key(kLevelWorkgroupController)));
  EXPECT_EQ(workgroup.software, "eq-sw-w");  // from the equipment information
  EXPECT_EQ(workgroup.equipment.comment, "wg note");
  EXPECT_EQ(workgroup.redundantMonitoring, "kept");
}

TEST(MirrorDomainNodes, WorkgroupDetailCountsItsGroup) {
  WorkgroupDetail detail;
  ASSERT_TRUE(DomainMirror(false)->GetWorkgroupDetail(detail, 0));
  EXPECT_EQ(detail.name, "WG");
  EXPECT_EQ(detail.groupsWithNode, 0);
  // The group's record has a node flag of 0, as its summary shows, so it counts as a group without
  // a node.
  EXPECT_EQ(detail.groupsWithoutNode, 1);
  // There is one workgroup, so index 1 is refused even though workgroup 0 is valid.
  EXPECT_FALSE(DomainMirror(false)->GetWorkgroupDetail(detail, 1));
}

// The name getters by index: texts of a valid record 0 only (the UPS
// name needs no valid record), each read within its field even when it
// fills it and the next field follows without a NUL.
TEST(MirrorNames, ComeFromRecordZeroWithinTheirFields) {
  const auto group = [](bool full) {
    Bytes record = GroupRecord();
    if (full) {
      PutText(record, 8, std::string(32, 'g'));    // up to the group state at 40
      PutText(record, 184, std::string(24, 'u'));  // up to the serial number at 208
      // Makes the bytes right after the 32-byte name non-zero. A getter reading on to the next NUL
      // would return more than 32 characters; behind the UPS name the serial number does the same
      // job.
      Put16(record, 40, 0x4141);
    }
    auto data = std::make_unique<CMngData>();
    data->SetGroupRecord(record, 0);
    return data;
  };
  const auto workgroup = [](bool full) {
    auto data = DomainMirror(false);
    if (full) {
      auto& bytes = data->GetBlock()->workgroup.bytes;
      // 4 + 32 = 36, so the 'X' written next directly follows the name.
      std::fill_n(bytes.begin() + 4, 32, 'w');  // up to the workgroup state at 36
      bytes[36] = 'X';
    }
    return data;
  };
  const auto invalidGroup = [] {
    Bytes record = GroupRecord();
    // Clears only the valid word and leaves the texts in place, which separates getters that check
    // validity from those that do not.
    Put16(record, 2, 0);
    auto data = std::make_unique<CMngData>();
    data->SetGroupRecord(record, 0);
    return data;
  };
  using Getter = std::optional<std::string> (CMngData::*)(int) const;
  struct Case {
    const char* name;
    // A factory rather than a finished mirror, so each case builds its own when the loop reaches
    // it.
    std::function<std::unique_ptr<CMngData>()> mirror;
    Getter getter;
    int index;
    std::optional<std::string> expected;
  } cases[] = {
      {"group name", [&] { return group(false); }, &CMngData::GetGroupName, 0, "Group-A"},
      {"group name, whole field", [&] { return group(true); }, &CMngData::GetGroupName, 0, std::string(32, 'g')},
      {"group name, group 1", [&] { return group(false); }, &CMngData::GetGroupName, 1, std::nullopt},
      {"group name, invalid group", invalidGroup, &CMngData::GetGroupName, 0, std::nullopt},
      {"group name, fresh", [] { return std::make_unique<CMngData>(); }, &CMngData::GetGroupName, 0, std::nullopt},
      {"UPS name", [&] { return group(false); }, &CMngData::GetGroupUpsName, 0, "UPS-1"},
      {"UPS name, whole field", [&] { return group(true); }, &CMngData::GetGroupUpsName, 0, std::string(24, 'u')},
      {"UPS name, group 1", [&] { return group(false); }, &CMngData::GetGroupUpsName, 1, std::nullopt},
      {"UPS name, invalid group", invalidGroup, &CMngData::GetGroupUpsName, 0, "UPS-1"},
      {"UPS name, fresh", [] { return std::make_unique<CMngData>(); }, &CMngData::GetGroupUpsName, 0, ""},
      {"workgroup name", [&] { return workgroup(false); }, &CMngData::GetWorkgroupName, 0, "WG"},
      {"workgroup name, whole field", [&] { return workgroup(true); }, &CMngData::GetWorkgroupName, 0,
       std::string(32, 'w')},
      {"workgroup name, workgroup 1", [&] { return workgroup(false); }, &CMngData::GetWorkgroupName, 1,
       std::nullopt},
      {"workgroup name, fresh", [] { return std::make_unique<CMngData>(); }, &CMngData::GetWorkgroupName, 0,
       std::nullopt},
  };
  // The temporary mirror lives until the end of the full expression, and the getter returns its
  // text by value. The UPS name cases differ on purpose: an invalid group still gives "UPS-1" and
  // a fresh mirror an empty string, not nullopt.
  for (const Case& c : cases) EXPECT_EQ(((*c.mirror()).*c.getter)(c.index), c.expected) << c.name;
}

// Which kind of member comes first under the domain and under the key's
// workgroup: a workgroup (1) or a UPS group directly (2).
TEST(MirrorDomainNodes, FirstMemberKinds) {
  struct Case {
    std::uint16_t domainKind;
    std::uint16_t workgroupKind;
    bool domainWorkgroup, domainGroup, workgroupGroup;
  } cases[] = {
      {kMemberEmpty, kMemberGroup, false, false, false},  // no workgroup under the domain to ask
      {kMemberWorkgroup, kMemberGroup, true, false, true},
      {kMemberWorkgroup, kMemberEmpty, true, false, false},
      {kMemberWorkgroup, kMemberWorkgroup, true, false, false},
      {kMemberGroup, kMemberGroup, false, true, true},  // the member entry names workgroup 0 all the same
  };
  // The workgroup question depends on the domain too: with an empty domain member it is false
  // although the workgroup's own member is a group.
  for (const Case& c : cases) {
    const auto data = DomainMirror(false);
    auto& block = *data->GetBlock();
    // Only the low byte is written. That is enough because the kinds are small and the high byte
    // is already zero.
    block.domain.bytes[1444] = static_cast<std::uint8_t>(c.domainKind);
    block.workgroup.bytes[1348] = static_cast<std::uint8_t>(c.workgroupKind);
    // Both kinds as numbers, such as "1/2", to tell the rows apart when one fails.
    const std::string name = std::to_string(c.domainKind) + "/" + std::to_string(c.workgroupKind);
    EXPECT_EQ(data->IsDomainFirstMember(kMemberWorkgroup), c.domainWorkgroup) << name;
    EXPECT_EQ(data->IsDomainFirstMember(kMemberGroup), c.domainGroup) << name;
    EXPECT_EQ(data->IsWorkgroupFirstMember(kMemberGroup, Key(kLevelWorkgroup)), c.workgroupGroup) << name;
  }
}

}  // namespace
