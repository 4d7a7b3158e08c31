/*
 * Drives CHx5mGroupData against a CLoadObject device table and checks the outcome byte by byte in
 * both records. Some tests go through files: a table image and a group record are written to a
 * temporary home, each run reads both, changes them and writes them back, and the files are
 * compared with an image built independently. The others copy an image straight into table memory
 * and inspect the two objects. Shared expectations are that refused calls change nothing, that
 * texts stay inside their fields, and that device changes respect the group lock.
 */
#include "common/records/group_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/records/load_object.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "support/device_table_image.h"
#include "support/temp_root.h"

namespace {

using devicetable::Device;
using devicetable::Image;
using devicetable::Timing;
using Bytes = std::vector<std::uint8_t>;

// Size in bytes of the whole group record. Tests fill this many bytes through Data() and expect a
// written file of exactly this length, so it has to agree with the real record.
constexpr std::size_t kGroupSize = 3924;

// Joins two bytes with the low one first: A0 8D reads as 0x8DA0. The byte at at + 1 must exist,
// and no alignment is needed because the bytes are read singly.
std::uint16_t U16(const std::uint8_t* bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

Bytes FileBytes(const std::string& path) {
  const std::string text = hx5test::ReadFileText(path);
  return Bytes(text.begin(), text.end());
}

// Builds the string from the iterator range so that zero bytes inside a record survive; a
// constructor taking a C string would stop at the first one.
std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A member's node-information payload: name, OS text, version text.
Bytes NodeRecord(std::string_view name, std::string_view os = "Debian 12",
                 std::string_view version = "2.51") {
  // The fields start at 0, 50 and 75, and the zero fill supplies each terminating NUL. Lengths are
  // not checked, so a name may have up to 49 characters and the other two texts up to 24.
  Bytes record(100, 0);
  std::memcpy(record.data(), name.data(), name.size());
  std::memcpy(record.data() + 50, os.data(), os.size());
  std::memcpy(record.data() + 75, version.data(), version.size());
  return record;
}

// Adds up the sizes of the regular files below IIFLOG. With the error_code overload a missing
// directory yields an empty walk, hence 0, instead of an exception. The home path has to end in a
// separator because the name is simply appended.
std::uintmax_t CommLogBytes(const std::string& home) {
  std::uintmax_t total = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home + "IIFLOG", error)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

// Gives each test its own temporary home and an empty system-information cache. The member root_
// is constructed before the constructor body and destroyed after the destructor body, so both
// resets happen while the temporary home exists.
class GroupDataTest : public testing::Test {
 protected:
  GroupDataTest() { ResetSystemInfoCache(); }
  ~GroupDataTest() override { ResetSystemInfoCache(); }

  // One run of a tool on the files: read both records, change them, write
  // both back.
  template <typename Change>
  void RunOnFiles(Change change) {
    // New objects are made for each run, so nothing passes from one run to the next except through
    // the files. A failed ASSERT inside the change leaves only the lambda, and the files are still
    // written afterwards; a failed read returns before either write.
    CLoadObject table;
    CHx5mGroupData group;
    ASSERT_TRUE(table.ReadFile());
    ASSERT_TRUE(group.ReadFile());
    change(table, group);
    ASSERT_TRUE(table.WriteFile());
    ASSERT_TRUE(group.WriteFile());
  }

  hx5test::TempRoot root_;
};

// What the installer leaves: the controller in slot 0, every other slot
// free.
Image InstallerTable() {
  Image image;
  image.SetDevice(0, Device{.index = 0,
                            .type = 12,
                            .kind = 12,
                            .name = "CTRL-PC",
                            .os = "Debian 12",
                            .version = "2.51",
                            .address = "192.168.0.1"});
  image.SetConsoleBytes(0, 7);
  image.SetTiming(0, Timing{.index = 0,
                            .wink = 30,
                            .shutdown = 120,
                            .appTerm = 60,
                            .delay = 90,
                            .commandFlag = 1,
                            .command = "/opt/halvo-nex/save.sh"});
  image.SetKey(0, "192.168.0.1", true);
  return image;
}

Bytes InstallerGroup() {
  // The pattern i * 13 modulo 256 makes neighbouring bytes differ (byte 20 is 260 - 256 = 4), so a
  // stray write or a shifted field shows up in a whole-record comparison. The two bytes at 1544
  // are then set to the device count, 1 for the controller alone.
  Bytes group(kGroupSize);
  for (std::size_t i = 0; i < group.size(); ++i) group[i] = static_cast<std::uint8_t>(i * 13);
  group[1544] = 1;
  group[1545] = 0;
  return group;
}

constexpr char kKeyA[] = "192.168.0.11";
constexpr char kKeyB[] = " 4A5B6C7D8E9F0A1B2C3D4E5F";  // installation identity
constexpr char kKeyC[] = "192.168.0.13";

// Adds A, B and C to slots 1, 2 and 3, then removes B. C has to move down to slot 2 together with
// its timing and key, and slot 3 has to look as if it had never been used, since the whole table
// is compared with an image that contains no trace of B.
TEST_F(GroupDataTest, MembersAddedAndRemovedGiveTheExactTable) {
  root_.WriteHomeFile("HX5OBJ.DAT", AsText(InstallerTable().bytes()));
  root_.WriteHomeFile("HX5Group.dat", AsText(InstallerGroup()));  // as the setup tools spell it

  RunOnFiles([](CLoadObject& table, CHx5mGroupData& group) {
    EXPECT_EQ(group.AddMemberDevice(table, "192.168.0.11", 0, NodeRecord("MEMBER-A"), kKeyA), 1);
  });
  RunOnFiles([](CLoadObject& table, CHx5mGroupData& group) {
    EXPECT_EQ(group.AddMemberDevice(table, "192.168.0.12", 0, NodeRecord("MEMBER-B"), kKeyB), 1);
    EXPECT_EQ(table.GetAddressText(2), "*192.168.0.12");
    EXPECT_EQ(group.GetRegisteredDeviceCount(), 3);
  });
  // The console changes the controller's timing; a member added later
  // starts from the new values.
  RunOnFiles([](CLoadObject& table, CHx5mGroupData&) {
    // The pointer leads into the table itself, so these writes change the record. Offsets 2 and 8
    // are the low bytes of the wink and delay times; the old values 30 and 90 fit in one byte, so
    // the high bytes are already 0.
    std::uint8_t* timing = table.GetDeviceTiming(0);
    timing[2] = 45;
    timing[8] = 100;
  });
  RunOnFiles([](CLoadObject& table, CHx5mGroupData& group) {
    EXPECT_EQ(group.AddMemberDevice(table, "192.168.0.13", 0xFE, NodeRecord("VAREZOZ-C"), kKeyC),
              1);
    EXPECT_EQ(group.GetRegisteredDeviceCount(), 4);
  });
  RunOnFiles([](CLoadObject& table, CHx5mGroupData& group) {
    EXPECT_TRUE(group.RemoveDevice(table, kKeyB));
  });

  Image expected = InstallerTable();
  expected.SetTiming(0, Timing{.index = 0,
                               .wink = 45,
                               .shutdown = 120,
                               .appTerm = 60,
                               .delay = 100,
                               .commandFlag = 1,
                               .command = "/opt/halvo-nex/save.sh"});
  expected.SetDevice(1, Device{.index = 1,
                               .type = 13,
                               .kind = 13,
                               .name = "MEMBER-A",
                               .os = "Debian 12",
                               .version = "2.51",
                               .address = "192.168.0.11"});
  // A was added before the controller's timing changed and keeps 30 and 90. The command flag and
  // command text belong to the controller alone and are not copied to a member.
  expected.SetTiming(1,
                     Timing{.index = 1, .wink = 30, .shutdown = 120, .appTerm = 60, .delay = 90});
  expected.SetKey(1, kKeyA, true);
  // C was stored in slot 3 and closes the gap left by B, so its index becomes 2 as well. Its type
  // and kind are 15, where A, added with 0 in place of 0xFE, has 13.
  expected.SetDevice(2, Device{.index = 2,
                               .type = 15,
                               .kind = 15,
                               .name = "VAREZOZ-C",
                               .os = "Debian 12",
                               .version = "2.51",
                               .address = "192.168.0.13"});
  expected.SetTiming(2,
                     Timing{.index = 2, .wink = 45, .shutdown = 120, .appTerm = 60, .delay = 100});
  expected.SetKey(2, kKeyC, true);

  const Bytes table = FileBytes(root_.home() + "HX5OBJ.DAT");
  // The length is asserted first because the comparison below reads that many bytes from both
  // buffers.
  ASSERT_EQ(table.size(), devicetable::kSize);
  EXPECT_EQ(devicetable::FirstDifference(table.data(), expected.bytes().data(), table.size()), -1);

  // The setup tools' spelling is found; no second file appears.
  EXPECT_FALSE(std::filesystem::exists(root_.home() + "HX5GROUP.DAT"));
  const Bytes group = FileBytes(root_.home() + "HX5Group.dat");
  Bytes expectedGroup = InstallerGroup();
  // One controller plus three additions minus one removal gives 3. Comparing the whole record also
  // proves that no other byte of the fill pattern was touched.
  expectedGroup[1544] = 3;
  EXPECT_EQ(group, expectedGroup);
  int flags = 0;
  // The key in-use flags lie four bytes apart from 38656, and their low bytes are enough to tell
  // set from clear. Slots 0, 1 and 2 are flagged, so the count stored in the group record must
  // match the flags in the table.
  for (int slot = 0; slot < 64; ++slot) flags += table[38656 + 4 * slot] != 0;
  EXPECT_EQ(U16(group.data(), 1544), flags);
}

// The controller and 63 members fill all 64 slots. One more addition must return 0, and since both
// files are written again after the refusal, their equality shows that the objects in memory were
// left alone too.
TEST_F(GroupDataTest, SixtyFifthMemberChangesNoByte) {
  root_.WriteHomeFile("HX5OBJ.DAT", AsText(InstallerTable().bytes()));
  root_.WriteHomeFile("HX5GROUP.DAT", AsText(InstallerGroup()));
  RunOnFiles([](CLoadObject& table, CHx5mGroupData& group) {
    for (int n = 1; n < 64; ++n) {
      const std::string key = "10.0.1." + std::to_string(n);
      ASSERT_EQ(group.AddMemberDevice(table, key, 0, NodeRecord("M" + std::to_string(n)), key), 1);
    }
    EXPECT_FALSE(group.HasFreeDeviceSlot(table));
    EXPECT_EQ(group.FindFreeDeviceIndex(table), -1);
  });
  const Bytes tableBefore = FileBytes(root_.home() + "HX5OBJ.DAT");
  const Bytes groupBefore = FileBytes(root_.home() + "HX5GROUP.DAT");
  EXPECT_EQ(U16(groupBefore.data(), 1544), 64);

  RunOnFiles([](CLoadObject& table, CHx5mGroupData& group) {
    EXPECT_EQ(group.AddMemberDevice(table, "10.0.2.1", 0, NodeRecord("ONE-TOO-MANY"), "10.0.2.1"),
              0);
  });
  EXPECT_EQ(FileBytes(root_.home() + "HX5OBJ.DAT"), tableBefore);
  EXPECT_EQ(FileBytes(root_.home() + "HX5GROUP.DAT"), groupBefore);
}

// Adding a key that is already in the table takes the update path: it still returns 1, but only
// the OS text, version text and address change. The name, slot and device count stay, and nothing
// is logged.
TEST_F(GroupDataTest, KnownKeyOnlyRefreshesTextsAndAddress) {
  CLoadObject table;
  devicetable::CopyInto(table.Data(), InstallerTable());
  CHx5mGroupData group;
  ASSERT_EQ(group.AddMemberDevice(table, "192.168.0.12", 0, NodeRecord("MEMBER-B"), kKeyB), 1);
  // The log size is taken after the first addition, so an equal total at the end means the refresh
  // wrote no further entry.
  const std::uintmax_t logged = CommLogBytes(root_.home());
  EXPECT_GT(logged, 0u) << "a new member is written to the communication-event log";

  ASSERT_EQ(group.AddMemberDevice(table, "192.168.0.99", 0,
                                  NodeRecord("RENAMED", "Debian 13", "2.60"), kKeyB),
            1);
  EXPECT_EQ(table.GetDeviceCount(), 2);
  EXPECT_EQ(table.GetDeviceName(1), "MEMBER-B");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.GetDevice(1) + 126)), "Debian 13");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.GetDevice(1) + 151)), "2.60");
  EXPECT_EQ(table.GetAddressText(1), "*192.168.0.99");
  EXPECT_EQ(group.GetRegisteredDeviceCount(), 2);
  EXPECT_EQ(CommLogBytes(root_.home()), logged);
}

TEST_F(GroupDataTest, NodeRecordTextsAreBoundedByTheirFields) {
  CLoadObject table;
  devicetable::CopyInto(table.Data(), InstallerTable());
  CHx5mGroupData group;
  // The fields hold 50, 25 and 25 bytes and the last byte of each is kept for a NUL, which leaves
  // 49, 24 and 24 characters of the unterminated input. The record offsets 126 and 151 are the OS
  // and version texts.
  Bytes node(100, 'x');  // no NUL anywhere
  ASSERT_EQ(group.AddMemberDevice(table, "10.0.0.5", 0, node, "10.0.0.5"), 1);
  EXPECT_EQ(table.GetDeviceName(1), std::string(49, 'x'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.GetDevice(1) + 126)),
            std::string(24, 'x'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.GetDevice(1) + 151)),
            std::string(24, 'x'));

  // A payload that ends early gives empty texts, not bytes beyond it.
  ASSERT_EQ(group.AddMemberDevice(table, "10.0.0.6", 0, std::span(node).first(60), "10.0.0.6"), 1);
  EXPECT_EQ(table.GetDeviceName(2), std::string(49, 'x'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.GetDevice(2) + 126)),
            std::string(10, 'x'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.GetDevice(2) + 151)), "");
}

TEST_F(GroupDataTest, KeyQueries) {
  CLoadObject table;
  Image image = InstallerTable();
  image.SetDevice(1, Device{.index = 1, .segment = 5, .name = "m"});
  image.SetKey(1, "10.0.0.9", true);
  devicetable::CopyInto(table.Data(), image);
  CHx5mGroupData group;

  // The two lookups report an unknown key differently: the group returns -1, the table returns 0,
  // which is also a valid segment number. A caller that must tell the cases apart needs the
  // group's version.
  EXPECT_EQ(group.GetDeviceSegmentByKey(table, "10.0.0.9"), 5);
  EXPECT_EQ(group.GetDeviceSegmentByKey(table, "10.0.0.8"), -1);
  EXPECT_EQ(table.GetDeviceSegmentByName("10.0.0.8"), 0);
  EXPECT_TRUE(group.HasDevice(table, "192.168.0.1"));
  EXPECT_FALSE(group.HasDevice(table, "10.0.0.8"));
  EXPECT_EQ(group.CountChangedDevices(table), 2);
  EXPECT_EQ(group.FindFreeDeviceIndex(table), 2);
  EXPECT_EQ(group.SetDeviceHostText(table, "myhost", "10.0.0.9"), 1);
  EXPECT_EQ(table.GetAddressText(1), "myhost");
  EXPECT_EQ(group.SetDeviceHostText(table, "other", "10.0.0.8"), 0);
  EXPECT_FALSE(group.RemoveDevice(table, "10.0.0.8"));
  EXPECT_EQ(table.GetDeviceCount(), 2);
}

// Received records are matched by their index field, not by slot. The record with index 2 arrives
// in slot 1 and updates the own slot 2, while index 7 has no counterpart and is not added.
TEST_F(GroupDataTest, MergeTakesReceivedRecordsButNotTimingsOrKeys) {
  Image own = InstallerTable();
  own.SetDevice(1, Device{.index = 1, .segment = 0, .name = "m1"});
  own.SetTiming(1, Timing{.index = 1, .wink = 11});
  own.SetKey(1, "10.0.0.1", true);
  own.SetDevice(2, Device{.index = 2, .segment = 0, .name = "m2"});
  // Starting from a copy of the own table means the edits that follow are the only differences the
  // merge can pick up.
  Image received = own;
  received.SetDevice(1, Device{.index = 2, .segment = 4, .name = "m2-edited"});  // other slot
  received.SetDevice(2, Device{.index = 1, .segment = 3, .name = "m1-edited"});
  received.SetDevice(3, Device{.index = 7, .segment = 3, .name = "unknown"});
  received.SetTiming(1, Timing{.index = 1, .wink = 99});
  received.SetKey(1, "changed", true);

  CLoadObject table, incoming;
  devicetable::CopyInto(table.Data(), own);
  devicetable::CopyInto(incoming.Data(), received);
  CSegmentData schedule;
  Bytes flags(192, 0);
  // In this array the segment flags in use start at 64, so segments 0 and 3 are marked. Calendar 3
  // is then expected to be filled and calendar 2, which is unmarked, to stay zero.
  flags[64 + 0] = 1;
  flags[64 + 3] = 1;
  CHx5mGroupData group;
  group.MergeDevices(table, incoming, flags, schedule);

  // The expected table is built from the own one, so the full comparison also proves that the
  // received wink time 99 and the key "changed" were ignored.
  Image expected = own;
  expected.SetDevice(1, Device{.index = 1, .segment = 3, .name = "m1-edited"});
  expected.SetDevice(2, Device{.index = 2, .segment = 4, .name = "m2-edited"});
  EXPECT_EQ(devicetable::FirstDifference(table.Data(), expected.bytes().data(), devicetable::kSize),
            -1);
  EXPECT_EQ(U16(schedule.GetCalendar(3), 0), 3);
  EXPECT_EQ(U16(schedule.GetCalendar(3), 4), 0x8DA0);  // on all day
  EXPECT_EQ(U16(schedule.GetCalendar(2), 4), 0);
}

TEST_F(GroupDataTest, SegmentSlotsAreSetUpAndCompacted) {
  CHx5mGroupData group;
  CSegmentData schedule;
  Bytes flags(64, 0);
  flags[5] = 1;
  flags[9] = 1;
  group.InitSegmentSlots(schedule, flags);  // flags[0] is 0: slot 0 is used anyway

  // Each group slot takes 8 bytes from offset 2176. Its words are the segment number, an in-use
  // flag and the number of its schedule entry, with 0xFFFF in the last one when there is none.
  auto slot = [&](int s, std::size_t word) { return U16(group.Data() + 2176 + 8 * s, word * 2); };
  auto entry = [&](int s, std::size_t word) { return U16(schedule.GetSegment(s), word * 2); };
  for (int s : {0, 5, 9}) {
    EXPECT_EQ(slot(s, 0), s);
    EXPECT_EQ(slot(s, 1), 1);
    EXPECT_EQ(slot(s, 2), s);
    EXPECT_EQ(entry(s, 0), s);
    EXPECT_EQ(entry(s, 1), 1);
    EXPECT_EQ(entry(s, 2), s);
    EXPECT_EQ(entry(s, 3), 7);
    EXPECT_EQ(entry(s, 4), 0);
  }
  EXPECT_EQ(slot(3, 0), 0);
  EXPECT_EQ(slot(3, 1), 0);
  EXPECT_EQ(slot(3, 2), 0xFFFF);
  EXPECT_EQ(entry(3, 0), 0xFFFF);
  EXPECT_EQ(entry(3, 1), 0);
  EXPECT_EQ(entry(3, 3), 7);

  group.GroupLock().Lock();  // re-entrant: the owner may hold it around calls
  CLoadObject table;
  group.CompactTables(table);
  group.GroupLock().Unlock();
  // Compaction moves the used slots to the front, keeps the segment number and renumbers the third
  // word to the new position: slot 5 held {5, 1, 5} and becomes slot 1 with {5, 1, 1}.
  const std::uint16_t expected[][3] = {{0, 1, 0}, {5, 1, 1}, {9, 1, 2}};
  for (int s = 0; s < 3; ++s) {
    for (int w = 0; w < 3; ++w) EXPECT_EQ(slot(s, w), expected[s][w]) << s << "/" << w;
  }
  for (int s = 3; s < 64; ++s) {
    EXPECT_EQ(slot(s, 1), 0) << s;
    EXPECT_EQ(slot(s, 2), 0xFFFF) << s;
  }
}

// The controller sits in slot 1 here, so it must be found by its kind and not assumed to be slot
// 0. The 40-character name is cut to 31, leaving a NUL in the 32 bytes before the port at 1630,
// and the cut name also becomes the controller's address and key.
TEST_F(GroupDataTest, OwnNameAndPortGoToTheControllerDevice) {
  Image image;
  image.SetDevice(0, Device{.index = 0, .name = "member-first"});
  image.SetDevice(1, Device{.index = 1, .type = 12, .kind = 12, .name = "ctrl"});
  CLoadObject table;
  devicetable::CopyInto(table.Data(), image);
  CHx5mGroupData group;
  const std::string longName(40, 'h');
  group.SetOwnNameAndPort(table, longName, 3069);

  EXPECT_EQ(std::string(reinterpret_cast<const char*>(group.Data() + 1598)),
            longName.substr(0, 31));
  EXPECT_EQ(U16(group.Data(), 1630), 3069);
  EXPECT_EQ(table.GetAddressText(1), longName.substr(0, 31));
  EXPECT_EQ(table.GetDeviceKey(1), longName.substr(0, 31));
  EXPECT_TRUE(table.IsKeyInUse(1));
  EXPECT_FALSE(table.IsKeyInUse(0));
}

// The 50 bytes go to 1632 through 1681 unchanged. None of the test values is 0, so a copy that
// starts one byte early or runs one byte long would show in the neighbours.
TEST_F(GroupDataTest, AccessCodeRecordIsStoredAsGiven) {
  CHx5mGroupData group;
  Bytes record(50);
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(0xA0 + i);
  group.SetAccessCodeRecord(record.data());
  EXPECT_EQ(Bytes(group.Data() + 1632, group.Data() + 1682), record);
  EXPECT_EQ(group.Data()[1631], 0);
  EXPECT_EQ(group.Data()[1682], 0);
}

TEST_F(GroupDataTest, WriteFillsTheApplicableEventsAndMakesAPrivateFile) {
  CHx5mGroupData group;
  // WriteFile asks this source for the 1024 event bits, stored at 2712 through 2839. The highest
  // bit of a byte comes first: event 0 is 0x80 in byte 0, and event 1023 = 127 * 8 + 7 is 0x01 in
  // byte 127.
  group.SetApplicableEventSource([](std::uint8_t* bits) {
    std::memset(bits, 0, 128);
    bits[0] = 0x80;    // event 0
    bits[127] = 0x01;  // event 1023
  });
  ASSERT_TRUE(group.WriteFile());
  const std::string path = root_.home() + "HX5GROUP.DAT";
  const Bytes file = FileBytes(path);
  ASSERT_EQ(file.size(), kGroupSize);
  EXPECT_EQ(file[2712], 0x80);
  EXPECT_EQ(file[2839], 0x01);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A wider file is narrowed: it holds an access code.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  // The mode given when a file is created has no effect on one that already exists, so an existing
  // file needs its permissions set explicitly.
  ASSERT_TRUE(group.WriteFile());
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(GroupDataTest, FailedWriteIsReportedWithTheFileName) {
  // A directory under the file's name makes the write fail whatever permissions the user running
  // the test has.
  std::filesystem::create_directory(root_.home() + "HX5GROUP.DAT");
  CHx5mGroupData group;
  EXPECT_FALSE(group.WriteFile());
  EXPECT_NE(root_.DiagLogText().find("HX5GROUP.DAT"), std::string::npos) << root_.DiagLogText();
}

TEST_F(GroupDataTest, ShortFileGivesItsLeadingBytesAndKeepsTheRest) {
  // The file ends at byte 1599, so the last 0x11 is expected there and the earlier 0x22 from 1600
  // on. A short file still counts as read, but its length is logged.
  root_.WriteHomeFile("HX5GROUP.DAT", std::string(1600, '\x11'));
  CHx5mGroupData group;
  std::memset(group.Data(), 0x22, kGroupSize);
  ASSERT_TRUE(group.ReadFile());
  EXPECT_EQ(group.Data()[1599], 0x11);
  EXPECT_EQ(group.Data()[1600], 0x22);
  EXPECT_EQ(group.Data()[kGroupSize - 1], 0x22);
  EXPECT_NE(root_.DiagLogText().find("1600"), std::string::npos) << root_.DiagLogText();
}

TEST_F(GroupDataTest, DeviceChangesWaitForTheGroupLock) {
  CLoadObject table;
  devicetable::CopyInto(table.Data(), InstallerTable());
  CHx5mGroupData group;
  std::atomic<bool> done{false};
  group.GroupLock().Lock();
  std::thread member([&] {
    group.AddMemberDevice(table, "10.0.0.7", 0, NodeRecord("late"), "10.0.0.7");
    done = true;
  });
  // The pause gives the other thread time to finish if it ignored the lock. A thread that starts
  // late cannot cause a false failure, since done is then still false. The unlock has to come
  // before the join, or both threads would wait for each other.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);
  group.GroupLock().Unlock();
  member.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(table.GetDeviceCount(), 2);
}

}  // namespace
