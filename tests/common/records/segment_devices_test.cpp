/*
 * Checks the operations of CSegmentData that also need the device and group records. The fixture
 * fills all three with a small tree, in which a segment word ties each device to its segment. The
 * tests then ask the schedule for two telegram payloads, for the controller's segment, and to hand
 * one timing record to the devices of a segment. Expected payloads are built value by value with
 * Put and PutText and compared as whole byte strings.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "support/temp_root.h"

namespace {

namespace fields = hx5::fields;
using Bytes = std::vector<std::uint8_t>;

// Clears the cached system info on both sides of a test, so no test sees the folder of another.
struct FreshSystemInfo {
  FreshSystemInfo() { ResetSystemInfoCache(); }
  ~FreshSystemInfo() { ResetSystemInfoCache(); }
};

// Little-endian u16 values, for expected payloads.
void Put(Bytes& out, std::initializer_list<int> values) {
  for (int v : values) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
}

void PutText(Bytes& out, const std::string& text, std::size_t size) {
  // Adds exactly size bytes: a longer text is cut and a shorter one is filled up with zeros.
  for (std::size_t i = 0; i < size; ++i) out.push_back(i < text.size() ? text[i] : 0);
}

// Segments 0-2 in use; the controller on segment 0, members on 2 and 0, a
// removed device, and a free slot between them.
class SegmentDevices : public ::testing::Test {
 protected:
  SegmentDevices() {
    for (int s = 0; s < 3; ++s) {
      std::uint8_t* entry = schedule.GetSegment(s);
      fields::WriteU16(entry, 0, static_cast<std::uint16_t>(s));
      fields::WriteU16(entry, 2, 1);
      fields::WriteU16(entry, 4, static_cast<std::uint16_t>(10 + s));
      fields::WriteU16(entry, 6, 7);
      fields::WriteU16(entry, 8, s == 2 ? 21 : 0);
    }
    // Slot 3 is left free, so a walk that stopped at the first free slot would miss slot 4. Slot 4
    // is marked in use, but its segment 0xFFFF matches no segment, which keeps it out of the
    // lists.
    Device(0, 12, 12, 0, 0);
    Device(1, 13, 13, 2, 21);
    Device(2, 15, 15, 0, 31);
    Device(4, 13, 13, 0xFFFF, 0);

    std::uint8_t* g = group.Data();
    fields::WriteU16(g, 1504, 0x0102);
    fields::WriteText(g, 1508, 32, "GROUP-A");
    fields::WriteU16(g, 1540, 11);
    fields::WriteText(g, 1684, 21, "NX-1500");
    fields::WriteU16(g, 1706, 31);
  }

  void Device(int slot, std::uint16_t type, std::uint16_t nodeKind, std::uint16_t segment,
              std::uint16_t state) {
    std::uint8_t* device = devices.GetDevice(slot);
    fields::WriteU16(device, 0, static_cast<std::uint16_t>(slot));
    fields::WriteU16(device, 2, 1);
    fields::WriteU16(device, 4, type);
    fields::WriteU16(device, 6, state);
    fields::WriteU16(device, 8, nodeKind);
    fields::WriteU16(device, 10, segment);
  }

  // The segment list both telegrams carry.
  static Bytes ExpectedList() {
    Bytes list;
    // A segment gives five words: its number, the words at offsets 4, 6 and 8 of its entry, and
    // its device count. Its devices follow with slot, type, state and node kind. Segment 0 counts
    // 2, for slots 0 and 2, while segment 1 counts 0 and is followed directly by segment 2.
    Put(list, {0, 10, 7, 0, 2});
    Put(list, {0, 12, 0, 12});
    Put(list, {2, 15, 31, 15});
    Put(list, {1, 11, 7, 0, 0});
    Put(list, {2, 12, 7, 21, 1});
    Put(list, {1, 13, 21, 13});
    return list;
  }

  static Bytes ExpectedHead() {
    Bytes head;
    Put(head, {0x0102});
    PutText(head, "GROUP-A", 32);
    Put(head, {11});
    PutText(head, "NX-1500", 21);
    // The texts end at 2 + 32 + 2 + 21 = 57, so one zero byte brings the next word to the even
    // offset 58. The head is 62 bytes long, and its last word, 3, is the number of segments in the
    // list.
    head.push_back(0);
    Put(head, {31, 3});
    return head;
  }

  hx5test::TempRoot temp;
  FreshSystemInfo freshSystemInfo;
  CSegmentData schedule;
  CLoadObject devices;
  CHx5mGroupData group;
};

TEST_F(SegmentDevices, SegmentSummaryOfTheNodeTree) {
  // The payload is filled with 0xCC so that a byte the call skips does not pass as a written zero.
  std::vector<std::uint8_t> payload(4012, 0xCC);
  const std::size_t length = schedule.FillSegmentSummary(payload, group, devices);

  Bytes expected;
  Put(expected, {0});
  const Bytes head = ExpectedHead();
  expected.insert(expected.end(), head.begin(), head.end());
  const Bytes list = ExpectedList();
  expected.insert(expected.end(), list.begin(), list.end());
  ASSERT_EQ(length, expected.size());
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + length), expected);
}

TEST_F(SegmentDevices, GroupRecordKeepsTheCallersBytes) {
  std::vector<std::uint8_t> payload(4012, 0xCC);
  const std::size_t length = schedule.FillGroupRecord(payload, group, devices);

  // Below offset 414 only the four marks are written.
  Bytes expected(414, 0xCC);
  // Each mark is a word of value 1, low byte first.
  for (std::size_t mark : {34, 204, 242, 412}) {
    expected[mark] = 1;
    expected[mark + 1] = 0;
  }
  Put(expected, {0});
  const Bytes head = ExpectedHead();
  expected.insert(expected.end(), head.begin(), head.end());
  const Bytes list = ExpectedList();
  expected.insert(expected.end(), list.begin(), list.end());
  // The list starts at 414 + 2 + 62 = 478, after the kept bytes, a zero word and the head.
  ASSERT_EQ(length, 478 + list.size());
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + length), expected);
}

TEST_F(SegmentDevices, NodeTreeListsRefuseShortPayloadsAndBoundTexts) {
  // The summary needs 64 bytes up to the list and 54 for the list, 118 in all. With 100 the call
  // must return 0 and leave the buffer as it was, not write a part of it.
  std::vector<std::uint8_t> small(100, 0xCC);
  EXPECT_EQ(schedule.FillSegmentSummary(small, group, devices), 0u);
  EXPECT_EQ(schedule.FillGroupRecord(small, group, devices), 0u);
  EXPECT_EQ(small, std::vector<std::uint8_t>(100, 0xCC));

  // A group name that fills its field without a NUL is cut to 31 bytes.
  std::memset(group.Data() + 1508, 'N', 32);
  std::memset(group.Data() + 1684, 'M', 21);
  std::vector<std::uint8_t> payload(4012, 0xCC);
  ASSERT_GT(schedule.FillSegmentSummary(payload, group, devices), 0u);
  // The string is read up to its NUL, so a length of 31 shows that the last byte of the field ends
  // the text. The next text is at 4 + 32 + 2 = 38.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(payload.data()) + 4), std::string(31, 'N'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(payload.data()) + 38), std::string(20, 'M'));
  EXPECT_EQ(fields::ReadU16(payload.data(), 36), 11);
}

TEST_F(SegmentDevices, ControllerSegment) {
  EXPECT_EQ(schedule.GetControllerSegment(devices), 0);
  EXPECT_TRUE(schedule.IsControllerSegment(devices, 0));
  EXPECT_FALSE(schedule.IsControllerSegment(devices, 2));

  // The first controller counts, wherever it sits.
  fields::WriteU16(devices.GetDevice(0), 8, 13);
  Device(3, 12, 12, 2, 0);
  EXPECT_TRUE(schedule.IsControllerSegment(devices, 2));
  EXPECT_FALSE(schedule.IsControllerSegment(devices, 0));

  // GetControllerSegment still takes slot 0, whose type word is 12, and not slot 3 on segment 2.
  // With 0xFFFF there it has no valid segment to give and returns -1.
  fields::WriteU16(devices.GetDevice(0), 10, 0xFFFF);
  EXPECT_EQ(schedule.GetControllerSegment(devices), -1);
  EXPECT_EQ(schedule.GetControllerSegment(devices), -1);
  const std::string log = temp.DiagLogText();
  EXPECT_NE(log.find("GetControllerSegment: load segment 65535"), std::string::npos);
  EXPECT_EQ(log.find("GetControllerSegment"), log.rfind("GetControllerSegment")) << "logged once";
}

TEST_F(SegmentDevices, TimingGoesToTheDevicesOfTheSegment) {
  std::array<std::uint8_t, 140> timing{};
  // The timing's own index word must not reach the devices; the 0x5555 would show up in the check
  // below.
  fields::WriteU16(timing.data(), 0, 0x5555);
  fields::WriteU16(timing.data(), 2, 30);
  fields::WriteU16(timing.data(), 8, 90);
  timing[10] = 1;
  fields::WriteText(timing.data(), 12, 128, "stop.sh");
  for (int slot = 0; slot < 5; ++slot) fields::WriteU16(devices.GetDeviceTiming(slot), 0, slot);

  struct Case {
    int segment;
    std::array<bool, 5> changed;
  };
  // Slot 3 is free and stays unchanged even for segment 0, while slot 4 is in use and changes then
  // despite its segment 0xFFFF. Segment 64 is outside the table and changes nothing.
  const Case cases[] = {
      {2, {false, true, false, false, false}},
      {0, {true, true, true, false, true}},  // every in-use device, whatever its segment
      {64, {false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    // Clears the 138 bytes after the index word, so a copy left by the case before cannot count as
    // a change.
    for (int slot = 0; slot < 5; ++slot) std::memset(devices.GetDeviceTiming(slot) + 2, 0, 138);
    schedule.ApplyTimingToSegment(timing, devices, c.segment);
    for (int slot = 0; slot < 5; ++slot) {
      const std::uint8_t* record = devices.GetDeviceTiming(slot);
      EXPECT_EQ(fields::ReadU16(record, 0), slot) << "index word stays";
      EXPECT_EQ(std::memcmp(record + 2, timing.data() + 2, 138) == 0, c.changed[slot])
          << "segment " << c.segment << " slot " << slot;
    }
  }
}

}  // namespace
