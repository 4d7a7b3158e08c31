/*
 * Checks CLoadObject, a table of 64 device slots with a timing record and a key for each slot.
 * Tests build an image of the table, copy it into the object's memory, call one group of
 * operations and compare either single fields or the whole table with an expected image.
 * Parameterized cases cover compaction, which must keep a device together with its timing and key,
 * and slot or segment numbers outside the table. The rest covers segment queries, states, keys,
 * text limits and reading a file that is too short.
 */
#include "common/records/load_object.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/system_info.h"
#include "support/device_table_image.h"
#include "support/temp_root.h"

namespace {

using devicetable::Device;
using devicetable::Image;
using devicetable::Timing;

// Table words are stored low byte first. Reading them bytewise keeps the checks independent of the
// host's byte order and of alignment.
std::uint16_t U16(const std::uint8_t* bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Overwrites the table's memory directly, so a test can set up states without going through
// ReadFile.
void Load(CLoadObject& table, const Image& image) { devicetable::CopyInto(table.Data(), image); }

// The cached system information is dropped before and after each test, so a value cached under one
// temporary home cannot reach a test that runs under another.
class LoadObjectTest : public testing::Test {
 protected:
  LoadObjectTest() { ResetSystemInfoCache(); }
  ~LoadObjectTest() override { ResetSystemInfoCache(); }
  hx5test::TempRoot root_;
};

// Compaction: devices in old slots, timing records and keys wherever they
// are; expected: the devices by name in their new slots with the timing
// (told apart by its wink time) and key that followed them.
struct OldDevice {
  int slot;
  // Links the device to its timing record and may differ from the slot. 0xFFFF marks a free
  // record.
  std::uint16_t index;
  std::uint16_t inUse;
  // Used for both the type and the node kind. 12 is the controller, 13 and 15 are managed members,
  // and 40 stands for a device that is not managed and so gets no timing.
  std::uint16_t kind;
  const char* name;
};
// A timing record and the key stored in the same slot. The wink time doubles as the record's
// label, so each case gives its records different values, and none of them 0, which means "no
// timing" in the expected list.
struct OldTiming {
  int slot;
  std::uint16_t index;
  std::uint16_t wink;
  const char* key;
  bool keyInUse;
};
struct NewDevice {
  const char* name;
  std::uint16_t wink;  // 0: no timing followed
  const char* key;     // "": no key followed
};
// The position in the expected list is the new slot number, and slots beyond its end must come out
// free.
struct CompactCase {
  const char* name;
  std::vector<OldDevice> devices;
  std::vector<OldTiming> timings;
  std::vector<NewDevice> expected;  // empty: the table stays as it was
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// CompactCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const CompactCase& c, std::ostream* os) { *os << c.name; }

class Compaction : public LoadObjectTest, public testing::WithParamInterface<CompactCase> {};

TEST_P(Compaction, MovesDevicesWithTheirTimingAndKey) {
  const CompactCase& c = GetParam();
  Image image;
  for (const OldDevice& d : c.devices) {
    // Segment 2 is given to each device as a marker. It is read back at record offset 10 after the
    // move, which shows that more than the name and index travelled.
    image.SetDevice(d.slot, Device{.index = d.index,
                                   .inUse = d.inUse,
                                   .type = d.kind,
                                   .kind = d.kind,
                                   .segment = 2,
                                   .name = d.name});
    image.SetConsoleBytes(d.slot, static_cast<std::uint8_t>(d.slot * 3));
  }
  for (const OldTiming& t : c.timings) {
    image.SetTiming(t.slot, Timing{.index = t.index, .wink = t.wink, .shutdown = 5});
    image.SetKey(t.slot, t.key, t.keyInUse);
  }
  CLoadObject table;
  Load(table, image);
  table.Compact();

  // Without a controller, compaction must leave the table alone, so the complete image is compared
  // and the slot checks are skipped.
  if (c.expected.empty()) {
    EXPECT_EQ(devicetable::FirstDifference(table.Data(), image.bytes().data(), devicetable::kSize),
              -1);
    return;
  }
  for (int slot = 0; slot < 64; ++slot) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    const std::uint8_t* record = table.GetDevice(slot);
    const std::uint8_t* timing = table.GetDeviceTiming(slot);
    if (slot >= static_cast<int>(c.expected.size())) {
      // A freed slot has index 0xFFFF, but its in-use word, name, key and wink time are all
      // cleared, so no remains of the device that moved away can be found by a later search.
      EXPECT_EQ(U16(record, 0), 0xFFFF);
      EXPECT_EQ(U16(record, 2), 0);
      EXPECT_EQ(table.GetDeviceName(slot), "");
      EXPECT_FALSE(table.IsKeyInUse(slot));
      EXPECT_EQ(table.GetDeviceKey(slot), "");
      EXPECT_EQ(U16(timing, 2), 0);
      continue;
    }
    const NewDevice& e = c.expected[slot];
    EXPECT_EQ(table.GetDeviceName(slot), e.name);
    EXPECT_EQ(U16(record, 0), slot);
    EXPECT_EQ(U16(record, 10), 2);
    // The timing record's own index must be rewritten to the new slot as well, otherwise the next
    // compaction, which looks timings up by index, would pair it with the wrong device.
    EXPECT_EQ(U16(timing, 0), slot);
    EXPECT_EQ(U16(timing, 2), e.wink);
    EXPECT_EQ(table.GetDeviceKey(slot), e.key);
    // A key counts as in use exactly when a timing followed the device, so the wink time in the
    // case also decides this check.
    EXPECT_EQ(table.IsKeyInUse(slot), e.wink != 0);
  }
}

// In the first case slot 2 is free, so "b" moves from slot 3 to 2 and "c" from 4 to 3, each with
// its own wink time and key. A controller found further back goes to slot 0 and the others keep
// their order behind it. In the index case device "a" sits in slot 1 with index 5, so it takes
// wink 15 and "ka" from record 5 and not the "stale" entry of its own slot. An unflagged timing,
// or a device of kind 40, leads to an empty timing and key.
INSTANTIATE_TEST_SUITE_P(
    Tables, Compaction,
    testing::Values(
        CompactCase{"RemovedSlotLeavesNoGap",
                    {{0, 0, 1, 12, "ctrl"},
                     {1, 1, 1, 13, "a"},
                     {2, 0xFFFF, 0, 13, "gone"},
                     {3, 3, 1, 13, "b"},
                     {4, 4, 1, 15, "c"}},
                    {{0, 0, 10, "k0", true},
                     {1, 1, 11, "k1", true},
                     {2, 2, 12, "k2", false},
                     {3, 3, 13, "k3", true},
                     {4, 4, 14, "k4", true}},
                    {{"ctrl", 10, "k0"}, {"a", 11, "k1"}, {"b", 13, "k3"}, {"c", 14, "k4"}}},
        CompactCase{"ControllerMovesToTheFront",
                    {{0, 0, 1, 13, "a"}, {1, 1, 1, 13, "b"}, {2, 2, 1, 12, "ctrl"}},
                    {{0, 0, 10, "ka", true}, {1, 1, 11, "kb", true}, {2, 2, 12, "kc", true}},
                    {{"ctrl", 12, "kc"}, {"a", 10, "ka"}, {"b", 11, "kb"}}},
        CompactCase{"TimingIsFoundByIndexNotSlot",
                    {{0, 0, 1, 12, "ctrl"}, {1, 5, 1, 13, "a"}},
                    {{0, 0, 10, "k0", true}, {1, 1, 11, "stale", true}, {5, 5, 15, "ka", true}},
                    {{"ctrl", 10, "k0"}, {"a", 15, "ka"}}},
        CompactCase{"UnflaggedTimingStaysBehind",
                    {{0, 0, 1, 12, "ctrl"}, {1, 1, 1, 13, "a"}},
                    {{0, 0, 10, "k0", true}, {1, 1, 11, "ka", false}},
                    {{"ctrl", 10, "k0"}, {"a", 0, ""}}},
        CompactCase{"InUseSlotWithFreeIndexIsDropped",
                    {{0, 0, 1, 12, "ctrl"}, {1, 0xFFFF, 1, 13, "odd"}, {2, 2, 1, 13, "b"}},
                    {{0, 0, 10, "k0", true}, {2, 2, 12, "kb", true}},
                    {{"ctrl", 10, "k0"}, {"b", 12, "kb"}}},
        CompactCase{"UnmanagedDeviceMovesWithoutTiming",
                    {{0, 0, 1, 12, "ctrl"}, {1, 1, 1, 40, "printer"}, {2, 2, 1, 13, "b"}},
                    {{0, 0, 10, "k0", true}, {1, 1, 11, "kp", true}, {2, 2, 12, "kb", true}},
                    {{"ctrl", 10, "k0"}, {"printer", 0, ""}, {"b", 12, "kb"}}},
        CompactCase{"FullWidthKeyMovesWhole",
                    {{0, 0, 1, 12, "ctrl"}, {2, 2, 1, 13, "b"}},
                    {{0, 0, 10, "k0", true}, {2, 2, 12, " ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", true}},
                    {{"ctrl", 10, "k0"}, {"b", 12, " ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"}}},
        CompactCase{"NoControllerChangesNothing",
                    {{0, 0, 1, 13, "a"}, {2, 2, 1, 13, "b"}},
                    {{0, 0, 10, "ka", true}, {2, 2, 12, "kb", true}},
                    {}}),
    [](const testing::TestParamInfo<CompactCase>& info) { return info.param.name; });

// The device moves from slot 3 to slot 1, and the whole table is compared so that the bytes set by
// SetConsoleBytes must arrive with it. The source image sets no timing, yet timing records 0 and 1
// are expected to carry their slot as index.
TEST_F(LoadObjectTest, CompactionKeepsTheConsoleBytesOfARecord) {
  Image image;
  image.SetDevice(0, Device{.index = 0, .type = 12, .kind = 12, .name = "ctrl"});
  image.SetDevice(3, Device{.index = 3, .name = "b", .address = "10.0.0.3"});
  image.SetConsoleBytes(3, 0x40);
  CLoadObject table;
  Load(table, image);
  table.Compact();
  Image expected;
  expected.SetDevice(0, Device{.index = 0, .type = 12, .kind = 12, .name = "ctrl"});
  expected.SetDevice(1, Device{.index = 1, .name = "b", .address = "10.0.0.3"});
  expected.SetConsoleBytes(1, 0x40);
  expected.SetTiming(0, Timing{.index = 0});
  expected.SetTiming(1, Timing{.index = 1});
  EXPECT_EQ(devicetable::FirstDifference(table.Data(), expected.bytes().data(), devicetable::kSize),
            -1);
}

// Slots and load segments that come from files and peers.
struct BadNumber {
  const char* name;
  int value;
};

void PrintTo(const BadNumber& c, std::ostream* os) { *os << c.name; }

class OutOfRange : public LoadObjectTest, public testing::WithParamInterface<BadNumber> {};

// Each operation has to refuse the number with a neutral result: a null pointer, false, 0 or an
// empty text. The byte comparison at the end shows that the writing calls did nothing either.
TEST_P(OutOfRange, AddressesNothingAndLogsOncePerOperation) {
  const int bad = GetParam().value;
  Image image;
  image.SetDevice(0, Device{.index = 0, .type = 12, .kind = 12, .segment = 0, .name = "ctrl"});
  // This device is in use and its segment field really is 0xFFFF. A query for that number must
  // still count nothing, so the range check has to come before any comparison with the records.
  image.SetDevice(1, Device{.index = 1, .segment = 0xFFFF, .name = "removed"});
  // 63 is the highest valid segment, so together with the bad value 64 it pins the limit on both
  // sides.
  image.SetDevice(2, Device{.index = 2, .segment = 63, .name = "m"});
  CLoadObject table;
  Load(table, image);
  const std::vector<std::uint8_t> before(table.Data(), table.Data() + devicetable::kSize);

  // The second round repeats the same bad calls, so a message that is not limited to once per
  // operation would appear twice in the log.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(table.GetDevice(bad), nullptr);
    EXPECT_EQ(table.GetDeviceTiming(bad), nullptr);
    EXPECT_FALSE(table.IsDeviceValid(bad));
    EXPECT_EQ(table.SetDeviceState(bad, 31), 0);
    EXPECT_EQ(table.GetDeviceState(bad), 0);
    EXPECT_EQ(table.GetDeviceName(bad), "");
    EXPECT_EQ(table.CountSegmentRecords(bad), 0);
    EXPECT_EQ(table.CountSegmentDevices(bad), 0);
    // Preset to 7 so that the check for 0 proves the output was written even though no device was
    // found.
    int slot = 7;
    EXPECT_EQ(table.GetSegmentDevice(bad, 0, &slot), nullptr);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(table.FindFirstSegmentDevice(bad), 0);
    table.ClearDevicesFrom(bad);
    table.SetAddressText(bad, "10.0.0.1", false);
    table.SetDeviceKey(bad, "k");
  }
  EXPECT_EQ(devicetable::FirstDifference(table.Data(), before.data(), devicetable::kSize), -1);

  const std::string log = root_.DiagLogText();
  for (const char* operation : {"GetDevice:", "CountSegmentRecords:", "SetDeviceKey:"}) {
    // After the first match the search goes on one character later, so any second entry of the
    // same operation is caught.
    const std::size_t first = log.find(operation);
    ASSERT_NE(first, std::string::npos) << operation << "\n" << log;
    EXPECT_EQ(log.find(operation, first + 1), std::string::npos) << operation << " logged twice";
  }
  EXPECT_NE(log.find(std::to_string(bad)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Values, OutOfRange,
                         testing::Values(BadNumber{"Negative", -1}, BadNumber{"JustPast", 64},
                                         BadNumber{"RemovedSegment", 0xFFFF}),
                         [](const testing::TestParamInfo<BadNumber>& info) {
                           return info.param.name;
                         });

TEST_F(LoadObjectTest, ClearingFromPastTheLastSlotDoesNothingSilently) {
  CLoadObject table;
  // 64 is an empty range here rather than an error, so no record changes. A new table has index 0
  // in every record, which makes the cleared ones, set to 0xFFFF, easy to tell apart.
  table.ClearDevicesFrom(64);
  for (int slot = 0; slot < 64; ++slot) ASSERT_EQ(U16(table.GetDevice(slot), 0), 0);
  table.ClearDevicesFrom(62);
  EXPECT_EQ(U16(table.GetDevice(61), 0), 0);
  EXPECT_EQ(U16(table.GetDevice(62), 0), 0xFFFF);
  EXPECT_EQ(U16(table.GetDevice(63), 0), 0xFFFF);
  EXPECT_EQ(root_.DiagLogText().find("outside"), std::string::npos);
}

// The device count is 4 because only slot 4 is not in use; the one in segment 0xFFFF still counts.
// Segment 3 has two records in use, the printer and "m3", but only "m3" counts as a device because
// kind 40 is not managed.
TEST_F(LoadObjectTest, SegmentQueriesCountTheirOwnDevicesOnly) {
  Image image;
  image.SetDevice(0, Device{.index = 0, .type = 12, .kind = 12, .segment = 1, .name = "ctrl"});
  image.SetDevice(1, Device{.index = 1, .segment = 0xFFFF, .name = "removed"});
  image.SetDevice(2, Device{.index = 2, .kind = 40, .segment = 3, .name = "printer"});
  image.SetDevice(3, Device{.index = 3, .segment = 3, .name = "m3"});
  image.SetDevice(4, Device{.index = 4, .inUse = 0, .segment = 3, .name = "free"});
  CLoadObject table;
  Load(table, image);

  EXPECT_EQ(table.GetDeviceCount(), 4);
  EXPECT_EQ(table.CountSegmentRecords(3), 2);
  EXPECT_EQ(table.CountSegmentDevices(3), 1);
  EXPECT_EQ(table.CountSegmentRecords(63), 0);
  int slot = -1;
  // The position is zero-based and runs over the segment's records, including the printer: 0 is
  // slot 2, 1 is slot 3, and 2 is past the end.
  ASSERT_NE(table.GetSegmentDevice(3, 1, &slot), nullptr);
  EXPECT_EQ(slot, 3);
  EXPECT_EQ(table.GetSegmentDevice(3, 2, &slot), nullptr);
  EXPECT_EQ(table.FindFirstSegmentDevice(3), 3);
  // Finding nothing gives 0, the same value as a hit in slot 0, so the result alone does not show
  // whether the segment has a device.
  EXPECT_EQ(table.FindFirstSegmentDevice(5), 0);
  EXPECT_EQ(table.FindControllerDevice(), 0);
}

TEST_F(LoadObjectTest, ControllerIsFoundByNodeKindAtOffset8) {
  Image image;
  // Device type 12 at +4 alone does not make a controller.
  image.SetDevice(0, Device{.index = 0, .type = 12, .kind = 13, .name = "typed"});
  image.SetDevice(1, Device{.index = 1, .type = 0, .kind = 12, .name = "ctrl"});
  CLoadObject table;
  Load(table, image);
  EXPECT_EQ(table.FindControllerDevice(), 1);
}

// An overall state of 5 is raised to 11 once a managed device is in state 31. The printer has
// state 31 from the start and must not cause that, so the first call returns 5 unchanged.
TEST_F(LoadObjectTest, StatesOfDevices) {
  Image image;
  image.SetDevice(0, Device{.index = 0, .type = 12, .kind = 12, .name = "ctrl"});
  image.SetDevice(1, Device{.index = 1, .state = 31, .kind = 40, .name = "printer"});
  image.SetDevice(2, Device{.index = 2, .state = 21, .name = "m"});
  CLoadObject table;
  Load(table, image);

  EXPECT_EQ(table.AdjustStateForDevices(5), 5);  // the printer is not managed
  // The return value tells whether the state changed: storing 21 over 21 gives 0, storing 31 over
  // 21 gives 1.
  EXPECT_EQ(table.SetDeviceState(2, 21), 0);
  EXPECT_EQ(table.SetDeviceState(2, 31), 1);
  EXPECT_EQ(table.GetDeviceState(2), 31);
  EXPECT_EQ(table.AdjustStateForDevices(5), 11);
}

TEST_F(LoadObjectTest, KeysAreComparedOverTheirField) {
  Image image;
  image.SetDevice(0, Device{.index = 0, .type = 12, .kind = 12, .segment = 4, .name = "ctrl"});
  image.SetKey(0, "192.168.0.1", true);
  image.SetDevice(1, Device{.index = 1, .segment = 6, .name = "long"});
  image.SetKey(1, "0123456789abcdef0123456789abcdef", true);  // fills the field, no NUL
  image.SetDevice(2, Device{.index = 2, .inUse = 0, .name = "free"});
  image.SetKey(2, "10.0.0.2", true);
  CLoadObject table;
  Load(table, image);

  EXPECT_EQ(table.FindDeviceByName("192.168.0.1"), 0);
  EXPECT_EQ(table.FindDeviceByName("192.168.0.10"), -1);
  EXPECT_EQ(table.FindDeviceByName("0123456789abcdef0123456789abcdef"), 1);
  EXPECT_EQ(table.FindDeviceByName("0123456789abcdef0123456789abcdefXYZ"), 1);
  EXPECT_EQ(table.GetDeviceKey(1), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(table.FindDeviceByName("10.0.0.2"), -1);  // slot not in use
  EXPECT_EQ(table.FindDeviceByName(""), -1);
  EXPECT_EQ(table.GetDeviceSegmentByName("0123456789abcdef0123456789abcdef"), 6);
  EXPECT_EQ(table.GetDeviceSegmentByName("absent"), 0);
}

TEST_F(LoadObjectTest, TextsAreBoundedByTheirFields) {
  Image image;
  image.SetDevice(0, Device{.index = 0, .type = 12, .kind = 12});
  // The name fills all 50 bytes from offset 12 and the address all 32 from 176. Reading must stop
  // at the field's end, because with no NUL a plain C string read would run on into the next
  // field.
  std::memset(image.data() + 12, 'N', 50);   // name without NUL
  std::memset(image.data() + 176, 'A', 32);  // address without NUL
  CLoadObject table;
  Load(table, image);
  EXPECT_EQ(table.GetDeviceName(0), std::string(50, 'N'));
  EXPECT_EQ(table.GetAddressText(0), std::string(32, 'A'));
  EXPECT_EQ(table.GetMachineNameForEvent(1), std::string(50, 'N'));
}

// The field has 32 bytes and the last must stay 0. That leaves 31 characters, or 30 once the
// asterisk of an identity device is put in front, so the 40-character address is cut to different
// lengths.
TEST_F(LoadObjectTest, AddressTextOfAnIdentityDeviceKeepsItsNul) {
  struct Case {
    std::string address;
    bool identity;
    std::string stored;
  };
  const std::string longAddress = "host-with-a-rather-long-name.example.org";
  const Case cases[] = {
      {"192.168.0.12", true, "*192.168.0.12"},
      {"192.168.0.12", false, "192.168.0.12"},
      {longAddress, true, "*" + longAddress.substr(0, 30)},
      {longAddress, false, longAddress.substr(0, 31)},
  };
  CLoadObject table;
  // All cases write to the same slot, so the second address, one character shorter than the first
  // stored text, also shows that nothing of the old text remains behind it.
  for (const Case& c : cases) {
    table.SetAddressText(1, c.address, c.identity);
    EXPECT_EQ(table.GetAddressText(1), c.stored);
    EXPECT_EQ(table.GetDevice(1)[176 + 31], 0) << c.address;
  }
}

// Events take the controller's name as their machine name, except 222 and 223, which get an empty
// text. 221 is checked because it is the last number before the exception.
TEST_F(LoadObjectTest, MachineNameForEvents) {
  Image image;
  image.SetDevice(0, Device{.index = 0, .type = 12, .kind = 12, .name = "CTRL-PC"});
  CLoadObject table;
  Load(table, image);
  EXPECT_EQ(table.GetMachineNameForEvent(5), "CTRL-PC");
  EXPECT_EQ(table.GetMachineNameForEvent(221), "CTRL-PC");
  EXPECT_EQ(table.GetMachineNameForEvent(222), "");
  EXPECT_EQ(table.GetMachineNameForEvent(223), "");
}

// Records are paired by index, so the same assignment in another slot order is no difference. An
// index in use on one side only does differ, even with segment 0, which a lookup returning 0 for a
// missing device would overlook. Each pair is compared both ways because the answer must not
// depend on which table is asked.
TEST_F(LoadObjectTest, SegmentAssignmentIsComparedByDeviceIndex) {
  auto table = [](std::vector<Device> devices) {
    Image image;
    int slot = 0;
    for (const Device& d : devices) image.SetDevice(slot++, d);
    return image;
  };
  struct Case {
    const char* name;
    Image mine, theirs;
    bool differs;
  };
  const Case cases[] = {
      {"SameAssignmentOtherSlots", table({{.index = 0, .segment = 1}, {.index = 1, .segment = 2}}),
       table({{.index = 1, .segment = 2}, {.index = 0, .segment = 1}}), false},
      {"OtherSegment", table({{.index = 0, .segment = 1}}), table({{.index = 0, .segment = 2}}),
       true},
      {"IndexInOneTableOnly", table({{.index = 0, .segment = 1}}),
       table({{.index = 0, .segment = 1}, {.index = 1, .segment = 0}}), true},
      {"FreeRecordsDoNotCount", table({{.index = 0, .segment = 1}}),
       table({{.index = 0, .segment = 1}, {.index = 1, .inUse = 0, .segment = 4}}), false},
  };
  for (const Case& c : cases) {
    CLoadObject mine, theirs;
    Load(mine, c.mine);
    Load(theirs, c.theirs);
    EXPECT_EQ(mine.SegmentAssignmentDiffers(theirs), c.differs) << c.name;
    EXPECT_EQ(theirs.SegmentAssignmentDiffers(mine), c.differs) << c.name;
  }
}

TEST_F(LoadObjectTest, ShortFileGivesItsLeadingBytesAndKeepsTheRest) {
  Image image;
  image.SetDevice(0, Device{.index = 0, .type = 12, .kind = 12, .name = "from-file"});
  // The file name is in lower case here and is still found by ReadFile.
  root_.WriteHomeFile("hx5obj.dat",
                      std::string(reinterpret_cast<const char*>(image.bytes().data()), 1000));
  CLoadObject table;
  // The fill value shows where reading stopped: bytes 0 to 999 come from the file, and from 1000
  // on the previous contents stay. The call still succeeds, and the short length is reported in
  // the log.
  std::memset(table.Data(), 0x5A, devicetable::kSize);
  ASSERT_TRUE(table.ReadFile());
  EXPECT_EQ(devicetable::FirstDifference(table.Data(), image.bytes().data(), 1000), -1);
  EXPECT_EQ(table.Data()[1000], 0x5A);
  EXPECT_EQ(table.Data()[devicetable::kSize - 1], 0x5A);
  EXPECT_NE(root_.DiagLogText().find("1000"), std::string::npos) << root_.DiagLogText();
}

}  // namespace
