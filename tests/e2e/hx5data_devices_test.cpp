// The device table HX5OBJ.DAT changed by separate hx5data runs, compared
// byte for byte with tables built by hand from the file layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "agent/state/service_instance.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "console/data/mng_data.h"
#include "e2e/hx5data_process.h"
#include "platform/cp932.h"
#include "platform/named_mutex.h"
#include "support/device_table_image.h"
#include "support/temp_root.h"

namespace {

// Checks that hx5data edits the device table and the group record down to the last byte. A test
// puts starting files into its temporary home, runs hx5data as a child process, reads the files
// back and compares them with images assembled here through devicetable::Image, so an unintended
// change anywhere in a file shows up. The files are the only state that passes from one run to the
// next. The connected-device tests also need a schedule file, and one of them loads the result
// through the service's and the console's own classes. Exit codes tell refusals apart: 3 for a
// full table or an unknown key, 2 for bad arguments, 1 when the current state forbids the add.
constexpr std::size_t kGroupSize = 3924;
// Byte offset of a 16-bit count, low byte first: a count of 4 is stored as 04 00 at 1544 and 1545.
// It includes the controller, so an installation with three members holds 4.
constexpr std::size_t kGroupCountField = 1544;

// One member as the test passes it to add-member and as the table must then show it. It holds bare
// pointers, so the strings behind them must outlive it.
struct Member {
  const char* key;
  // What the command line gets. It differs from addressText for MEMBER-B, whose leading star has
  // to come from hx5data itself.
  const char* address;
  const char* addressText;  // as the table shows it
  const char* name;
  // Adds the --varezoz switch and makes the expected kind and type 15 instead of 13.
  bool varEzoz;
};

const Member kA{"192.168.0.11", "192.168.0.11", "192.168.0.11", "MEMBER-A", false};
// Named by its installation identity: the key begins with a blank.
const Member kB{" 0123456789ABCDEFGHIJKLMN", "192.168.0.12", "*192.168.0.12", "MEMBER-B", false};
const Member kC{"192.168.0.13", "192.168.0.13", "192.168.0.13", "VAREZOZ-C", true};

constexpr char kOs[] = "Debian GNU/Linux(12)";
constexpr char kVersion[] = "2.51";

// The controller alone, as the installer leaves the table.
devicetable::Image InstallerTable() {
  // Built afresh on each call, so a caller can put members into its copy without disturbing
  // another expected table.
  devicetable::Image image;
  image.SetDevice(0, {.index = 0, .type = 12, .kind = 12, .name = "CTRL-PC", .os = kOs,
                      .version = kVersion, .address = "192.168.0.1"});
  image.SetConsoleBytes(0, 0x21);
  image.SetTiming(0, {.index = 0, .wink = 30, .shutdown = 120, .appTerm = 60, .delay = 90,
                      .commandFlag = 1, .command = "/usr/local/bin/stop-apps"});
  image.SetKey(0, "192.168.0.1", true);
  return image;
}

// A member in slot n as an add leaves it: its timing starts from the
// controller's four values, without the controller's command.
void PutMember(devicetable::Image& image, int n, const Member& m) {
  // The same number goes into both type and kind. Slot n is also stored as the record's own index,
  // so a member that moves to another slot must get a new index too.
  const std::uint16_t kind = m.varEzoz ? 15 : 13;
  const auto index = static_cast<std::uint16_t>(n);
  image.SetDevice(n, {.index = index, .type = kind, .kind = kind, .name = m.name, .os = kOs,
                      .version = kVersion, .address = m.addressText});
  image.SetTiming(n, {.index = index, .wink = 30, .shutdown = 120, .appTerm = 60, .delay = 90});
  image.SetKey(n, m.key, true);
}

std::string Bytes(const devicetable::Image& image) {
  return std::string(image.bytes().begin(), image.bytes().end());
}

// Fills the record with a running pattern (3, 10, 17 and so on, wrapping at 256) and then sets the
// count. Two images with different counts differ in the count field alone, so comparing them
// proves that an add or remove left the other bytes as they were.
std::string GroupImage(std::uint16_t count) {
  std::string group(kGroupSize, '\0');
  for (std::size_t i = 0; i < kGroupSize; ++i) group[i] = static_cast<char>(i * 7 + 3);
  group[kGroupCountField] = static_cast<char>(count & 0xFF);
  group[kGroupCountField + 1] = static_cast<char>(count >> 8);
  return group;
}

// Counts the slots whose four flag bytes are not all zero. The bytes are tested one by one, so
// neither alignment nor byte order matters.
int KeyFlagsSet(const std::string& table) {
  int set = 0;
  for (int slot = 0; slot < 64; ++slot) {
    const std::size_t at = devicetable::kFlags + 4 * slot;
    set += (table[at] | table[at + 1] | table[at + 2] | table[at + 3]) != 0;
  }
  return set;
}

// The casts to unsigned keep a byte of 0x80 or more from being sign-extended and spoiling the
// combined value.
int GroupCount(const std::string& group) {
  return static_cast<std::uint8_t>(group[kGroupCountField]) |
         static_cast<std::uint8_t>(group[kGroupCountField + 1]) << 8;
}

// The size check must come first, since the comparison reads actual.size() bytes from both
// strings. A failed ASSERT leaves this helper but not the test that called it. FirstDifference
// gives -1 for equal data, otherwise the failure message shows the offset.
void ExpectSameBytes(const std::string& actual, const std::string& expected, const char* what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  EXPECT_EQ(devicetable::FirstDifference(reinterpret_cast<const std::uint8_t*>(actual.data()),
                                         reinterpret_cast<const std::uint8_t*>(expected.data()),
                                         actual.size()),
            -1)
      << what << ": first differing byte";
}

// The key of MEMBER-B begins with a blank. It arrives intact because the arguments go to the
// process as separate strings, with no shell to split them.
std::vector<std::string> AddArguments(const Member& m) {
  std::vector<std::string> args = {"add-member", "--key",     m.key,  "--address", m.address,
                                   "--name",     m.name,      "--os", kOs,         "--version",
                                   kVersion};
  if (m.varEzoz) args.push_back("--varezoz");
  return args;
}

// googletest builds a new fixture for each test, so no test sees the tables another one left. The
// readers open the file on every call; a result kept in a variable is therefore a snapshot.
class Hx5dataDevices : public testing::Test {
 protected:
  std::string Table() const { return hx5test::ReadFileText(temp.home() + "HX5OBJ.DAT"); }
  std::string Group() const { return hx5test::ReadFileText(temp.home() + "HX5GROUP.DAT"); }

  hx5test::TempRoot temp;
};

TEST_F(Hx5dataDevices, MembersAddedAndRemovedBySeparateRunsGiveTheHandBuiltTable) {
  temp.WriteHomeFile("HX5OBJ.DAT", Bytes(InstallerTable()));
  temp.WriteHomeFile("HX5GROUP.DAT", GroupImage(1));

  // Each add is a process of its own, so the second and third find their slot from what the file
  // holds, not from memory.
  for (const Member* m : {&kA, &kB, &kC}) {
    const hx5test::Hx5dataResult run = hx5test::RunHx5data(AddArguments(*m));
    ASSERT_EQ(run.exitCode, 0) << m->name;
  }
  devicetable::Image added = InstallerTable();
  PutMember(added, 1, kA);
  PutMember(added, 2, kB);
  PutMember(added, 3, kC);
  ExpectSameBytes(Table(), Bytes(added), "after three adds");
  ExpectSameBytes(Group(), GroupImage(4), "group record after three adds");

  ASSERT_EQ(hx5test::RunHx5data({"remove-member", "--key", kB.key}).exitCode, 0);
  // C moves into B's slot with its key and timing; its old slot is free.
  devicetable::Image removed = InstallerTable();
  // Starting again from the installer's table makes slot 3 completely blank in the expected image,
  // so leftovers of C in its old slot would be reported.
  PutMember(removed, 1, kA);
  PutMember(removed, 2, kC);
  const std::string table = Table();
  ExpectSameBytes(table, Bytes(removed), "after removing B");
  const std::string group = Group();
  ExpectSameBytes(group, GroupImage(3), "group record after removing B");
  // Ties the two files together: controller, A and C have their key flags set, and the group
  // record must say 3 as well.
  EXPECT_EQ(GroupCount(group), KeyFlagsSet(table));

  EXPECT_EQ(hx5test::RunHx5data({"remove-member", "--key", kB.key}).exitCode, 3)
      << "an unknown key changes nothing";
  ExpectSameBytes(Table(), Bytes(removed), "after removing B again");
}

TEST_F(Hx5dataDevices, ASixtyFifthAddChangesNoByte) {
  devicetable::Image full = InstallerTable();
  std::vector<std::string> keys;
  // All keys exist before the first c_str() is taken, because a growing vector may move its
  // strings and leave such pointers dangling. Slots 1 to 63 and the controller in slot 0 fill all
  // 64.
  for (int n = 1; n < 64; ++n) keys.push_back("10.0.0." + std::to_string(n));
  for (int n = 1; n < 64; ++n) {
    PutMember(full, n, {keys[n - 1].c_str(), keys[n - 1].c_str(), keys[n - 1].c_str(), "M", false});
  }
  temp.WriteHomeFile("HX5OBJ.DAT", Bytes(full));
  temp.WriteHomeFile("HX5GROUP.DAT", GroupImage(64));

  const hx5test::Hx5dataResult run = hx5test::RunHx5data(AddArguments(kA));
  EXPECT_EQ(run.exitCode, 3);
  ExpectSameBytes(Table(), Bytes(full), "full table");
  ExpectSameBytes(Group(), GroupImage(64), "group record");
}

TEST_F(Hx5dataDevices, AnAddOnANewInstallationMakesTheTablesAsTheServiceDoes) {
  const hx5test::Hx5dataResult run = hx5test::RunHx5data(AddArguments(kA));
  ASSERT_EQ(run.exitCode, 0);
  // The member in the first slot of a table whose slots are all free; its
  // timing starts from the empty slot 0.
  devicetable::Image expected;
  expected.SetDevice(0, {.index = 0, .type = 13, .kind = 13, .name = kA.name, .os = kOs,
                         .version = kVersion, .address = kA.addressText});
  expected.SetTiming(0, {.index = 0});
  expected.SetKey(0, kA.key, true);
  ExpectSameBytes(Table(), Bytes(expected), "new table");
  std::string group(kGroupSize, '\0');
  group[1500] = 0x00;  // the new-record marker 0xFF00
  group[1501] = static_cast<char>(0xFF);
  group[kGroupCountField] = 1;
  ExpectSameBytes(Group(), group, "new group record");

  const std::string log = temp.DiagLogText();
  // Creating the missing files must be logged as information for both of them, with no error line,
  // since a new installation is a normal state.
  for (const char* file : {"HX5OBJ.DAT", "HX5GROUP.DAT"}) {
    EXPECT_NE(log.find(std::string(" INFO ") + file + ": not found; created with its defaults"),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(log.find(" ERROR "), std::string::npos) << log;
}

// A schedule whose load segments 0-2 are in use, as the service leaves it
// after linking to a UPS with three outlet groups.
void WriteScheduleOfThreeSegments(const std::string& home) {
  // Segment 3 stays out of use, which the refused adds rely on. A failed write is recorded as a
  // test failure, but the calling test goes on.
  auto schedule = std::make_unique<CSegmentData>();
  schedule->SetFilePath(home + "HX5SEG.DAT");
  for (int s = 0; s < 3; ++s) {
    std::uint8_t* entry = schedule->GetSegment(s);
    hx5::fields::WriteU16(entry, CSegmentData::kEntryIndex, static_cast<std::uint16_t>(s));
    hx5::fields::WriteU16(entry, CSegmentData::kEntryInUse, 1);
    hx5::fields::WriteU16(entry, CSegmentData::kEntryNumber, static_cast<std::uint16_t>(s));
  }
  ASSERT_TRUE(schedule->WriteFile());
}

// Takes the name in code page 932, as the table stores it, and converts it to UTF-8 for the
// command line. The child has to convert it back, so the stored name must equal the original
// argument.
std::vector<std::string> DeviceArguments(const char* kind, const char* segment,
                                         const std::string& cp932Name) {
  return {"add-device", "--kind", kind, "--segment", segment, "--name",
          hx5::cp932::ToUtf8(cp932Name)};
}

TEST_F(Hx5dataDevices, ConnectedDevicesAreEnteredAsTheConsoleReadsThemAndBadOnesChangeNothing) {
  temp.WriteHomeFile("HX5OBJ.DAT", Bytes(InstallerTable()));
  WriteScheduleOfThreeSegments(temp.home());

  struct Added {
    std::vector<std::string> args;
    std::uint16_t kind, type, segment;
    std::string name;  // as stored
    NodeLevel level;   // the console's tree level for the kind
  };
  // 24 full-width letters: 48 bytes in Shift-JIS, 72 in UTF-8.
  std::string longest;
  for (int i = 0; i < 24; ++i) longest += "Ａ";
  // Without --type the type equals the kind. ROUTER has 50 and 51, so it is the row that would
  // reveal the two being swapped.
  const std::vector<Added> added = {
      {DeviceArguments("13", "1", "MEMBER-PC"), 13, 13, 1, "MEMBER-PC", kLevelMemberDevice},
      {DeviceArguments("20", "2", "ファイルサーバ"), 20, 20, 2, "ファイルサーバ", kLevelOtherDevice},
      {{"add-device", "--kind", "50", "--type", "51", "--segment", "0", "--name", "ROUTER"},
       50, 51, 0, "ROUTER", kLevelOtherDevice},
      {DeviceArguments("30", "2", longest), 30, 30, 2, longest, kLevelOtherDevice},
  };
  for (std::size_t n = 0; n < added.size(); ++n) {
    const hx5test::Hx5dataResult run = hx5test::RunHx5data(added[n].args);
    ASSERT_EQ(run.exitCode, 0) << added[n].name << ": " << run.out;
    // The controller holds slot 0, so the first device (n = 0) must report slot 1 and the last
    // slot 4.
    EXPECT_EQ(run.out, "slot " + std::to_string(n + 1) + "\n");
  }

  // The service's reader and the console's mirror of the same records.
  const std::string table = Table();
  CLoadObject devices;
  devices.SetFilePath(temp.home() + "HX5OBJ.DAT");
  ASSERT_TRUE(devices.ReadFile());
  // The controller plus the four devices just added.
  EXPECT_EQ(devices.GetDeviceCount(), 5);
  CMngData mirror;
  // The mirror gets all 64 records, the free ones too, cut from the file at multiples of the
  // record size.
  for (int slot = 0; slot < 64; ++slot) {
    const auto* record = reinterpret_cast<const std::uint8_t*>(table.data()) + devicetable::kRecord * slot;
    ASSERT_TRUE(mirror.SetDeviceRecord(std::span(record, devicetable::kRecord), slot));
  }
  for (std::size_t n = 0; n < added.size(); ++n) {
    const int slot = static_cast<int>(n + 1);
    const Added& a = added[n];
    EXPECT_EQ(devices.GetDeviceIndex(slot), slot) << a.name;
    EXPECT_EQ(devices.GetDeviceSegment(slot), a.segment) << a.name;
    EXPECT_EQ(devices.GetDeviceState(slot), 0) << a.name;
    EXPECT_EQ(devices.GetDeviceName(slot), a.name);
    CNodeKey key;
    // The level has to match the kind: 13 belongs to the member level, while 20, 30 and 50 belong
    // to the other devices.
    key.SetLevel(a.level);
    key.SetDeviceSlot(static_cast<std::uint32_t>(slot));
    EXPECT_TRUE(mirror.IsNodeValid(key)) << a.name;
    DeviceSummary summary;
    ASSERT_TRUE(mirror.GetDeviceSummary(summary, key)) << a.name;
    EXPECT_EQ(summary.valid, 1) << a.name;
    EXPECT_EQ(summary.kind, a.kind) << a.name;
    EXPECT_EQ(summary.type, a.type) << a.name;
    EXPECT_EQ(summary.name, a.name);
  }
  // Only the four new records changed: timings and keys are as they were.
  // (The image names the word at +4 "type" and the one at +8 "kind", as
  // the service does.)
  devicetable::Image expected = InstallerTable();
  for (std::size_t n = 0; n < added.size(); ++n) {
    const int slot = static_cast<int>(n + 1);
    // Kind and type are crossed on purpose: ROUTER, added with kind 50 and type 51, is written
    // here as .type = 50 and .kind = 51.
    expected.SetDevice(slot, {.index = static_cast<std::uint16_t>(slot), .type = added[n].kind,
                              .kind = added[n].type, .segment = added[n].segment,
                              .name = added[n].name});
  }
  ExpectSameBytes(table, Bytes(expected), "after four adds");

  struct Refused {
    const char* why;
    std::vector<std::string> args;
    int exitCode;
  };
  // These values sit just past a limit: 48 name bytes are accepted above and 50 are not, segment
  // 64 follows the last valid index 63, and 65536 no longer fits in 16 bits. Malformed arguments
  // give 2; segment 3 is a valid number that is merely not in use, which gives 1.
  const std::vector<Refused> refused = {
      {"segment not in use", DeviceArguments("20", "3", "PC"), 1},
      {"segment out of range", DeviceArguments("20", "64", "PC"), 2},
      {"name of 50 bytes", DeviceArguments("20", "0", longest + "AB"), 2},
      {"no name", {"add-device", "--kind", "20", "--segment", "0"}, 2},
      {"kind 0", DeviceArguments("0", "0", "PC"), 2},
      {"kind not a number", DeviceArguments("HUB", "0", "PC"), 2},
      {"type too large", {"add-device", "--kind", "50", "--type", "65536", "--segment", "0", "--name", "PC"}, 2},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(hx5test::RunHx5data(r.args).exitCode, r.exitCode) << r.why;
  }
  {
    // While the service runs, its table is its own.
    hx5::NamedMutex service(hx5m::kServiceInstanceMutex);
    // The test holds the service's instance mutex itself, so the child finds it taken. Segment 0
    // is in use and slots are free, which leaves the mutex as the reason for exit code 1.
    ASSERT_TRUE(service.TryLock());
    EXPECT_EQ(hx5test::RunHx5data(DeviceArguments("20", "0", "PC")).exitCode, 1);
  }
  ExpectSameBytes(Table(), table, "after the refused adds");
}

TEST_F(Hx5dataDevices, AConnectedDeviceNeedsAFreeSlotAndTheServicesSegments) {
  // Before the service's first link to its UPS there are no segments.
  EXPECT_EQ(hx5test::RunHx5data(DeviceArguments("20", "0", "PC")).exitCode, 1);
  EXPECT_EQ(Table(), "") << "no table is made for a refused add";

  devicetable::Image full = InstallerTable();
  for (int n = 1; n < 64; ++n) {
    // These slots get a device record but no key, so the exit code 3 below shows that add-device
    // regards a slot as taken even when it has no key.
    full.SetDevice(n, {.index = static_cast<std::uint16_t>(n), .type = 20, .kind = 20, .name = "PC"});
  }
  temp.WriteHomeFile("HX5OBJ.DAT", Bytes(full));
  WriteScheduleOfThreeSegments(temp.home());
  EXPECT_EQ(hx5test::RunHx5data(DeviceArguments("20", "0", "PC")).exitCode, 3);
  ExpectSameBytes(Table(), Bytes(full), "full table");

  // A freed slot in the middle is taken first.
  full.FreeSlot(7);
  temp.WriteHomeFile("HX5OBJ.DAT", Bytes(full));
  const hx5test::Hx5dataResult run = hx5test::RunHx5data(DeviceArguments("50", "1", "HUB"));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "slot 7\n");
  // Slot 7 alone is rewritten in the expected image; its neighbours must keep their bytes.
  full.SetDevice(7, {.index = 7, .type = 50, .kind = 50, .segment = 1, .name = "HUB"});
  ExpectSameBytes(Table(), Bytes(full), "after filling slot 7");
}

}  // namespace
