// The data files as the service takes them at start: a missing file made
// with its defaults, a damaged one kept as ".bad" and replaced, one that
// cannot be read left alone, and entries that their fields cannot hold
// refused with one line per file and the file left as it is.
#include "common/records/data_file_load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/model_data.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "support/device_table_image.h"
#include "support/temp_root.h"

namespace {

using hx5::records::DataFileLoad;
using hx5::records::LoadDataBlock;

// Reads the low byte first whatever the byte order of the host: 0x00 followed by 0xFF gives
// 0xFF00.
std::uint16_t U16(const std::uint8_t* bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
void PutU16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}
// Stores the low byte first, four bytes from at; the string must already be long enough, since
// nothing is appended.
void PutU32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Counts occurrences of part, so "\n" gives the number of lines. The search resumes one character
// after each match and would count overlapping ones.
int CountLines(const std::string& log, const std::string& part) {
  int count = 0;
  for (std::size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// One kind of block: how to make it, load it, and tell its defaults.
struct BlockKind {
  // The blocks are of different classes, so load makes the object itself and hands it out through
  // the base pointer for the other members to look at.
  const char* file;
  std::size_t size;
  std::function<DataFileLoad(std::unique_ptr<CIpcData>&)> load;
  std::function<bool(const CIpcData&)> holdsDefaults;
};

// LoadDataBlock is called on the concrete class, before the block becomes a CIpcData. out is set
// whatever the outcome, because the tests look at the defaults after a failed load as well.
template <typename Block>
std::function<DataFileLoad(std::unique_ptr<CIpcData>&)> Loader() {
  return [](std::unique_ptr<CIpcData>& out) {
    auto block = std::make_unique<Block>();
    const DataFileLoad outcome = LoadDataBlock(*block);
    out = std::move(block);
    return outcome;
  };
}

// Looks at the data length in use, not at the room the buffer may have.
bool AllZero(const CIpcData& block) {
  const std::uint8_t* d = block.Data();
  return std::all_of(d, d + block.DataLength(), [](std::uint8_t b) { return b == 0; });
}

const BlockKind kBlocks[] = {
    {"HX5Status.MFG", CHx5mModelData::kDataLength, Loader<CHx5mModelData>(), AllZero},
    {"HX5SEG.DAT", CSegmentData::kDataLength, Loader<CSegmentData>(), AllZero},
    {"HX5OBJ.DAT", CLoadObject::kDataLength, Loader<CLoadObject>(),
     [](const CIpcData& block) {
       // An empty device table is not all zeros, so it is compared with a freshly built image.
       const devicetable::Image image;  // every slot free
       return std::memcmp(block.Data(), image.bytes().data(), devicetable::kSize) == 0;
     }},
    {"HX5GROUP.DAT", CHx5mGroupData::kDataLength, Loader<CHx5mGroupData>(),
     [](const CIpcData& block) {
       // A new group record is zero except for the two bytes at 1500, which are left out here and
       // checked as one value below.
       for (std::size_t i = 0; i < block.DataLength(); ++i) {
         const bool marker = i == 1500 || i == 1501;
         if (!marker && block.Data()[i] != 0) return false;
       }
       return U16(block.Data(), 1500) == 0xFF00;  // a new record
     }},
};

class DataFileLoadTest : public testing::Test {
 protected:
  DataFileLoadTest() { ResetSystemInfoCache(); }
  ~DataFileLoadTest() override { ResetSystemInfoCache(); }

  std::string Path(const char* file) const { return root_.home() + file; }
  // Empties the log on disk, so the line counts of each step start from nothing.
  void ClearLog() const { hx5test::WriteFileText(root_.diagLogPath(), ""); }

  hx5test::TempRoot root_;
};

TEST_F(DataFileLoadTest, AMissingFileIsMadeWithItsDefaultsAndOneInfoLine) {
  for (const BlockKind& kind : kBlocks) {
    SCOPED_TRACE(kind.file);
    ClearLog();
    std::unique_ptr<CIpcData> block;
    EXPECT_EQ(kind.load(block), DataFileLoad::kCreated);
    // The defaults must be in memory as well as on disk, since the service goes on with this block
    // and does not read it again.
    EXPECT_TRUE(kind.holdsDefaults(*block));
    EXPECT_EQ(std::filesystem::file_size(Path(kind.file)), kind.size);
    const std::string log = root_.DiagLogText();
    EXPECT_EQ(CountLines(log, "\n"), 1) << log;
    EXPECT_NE(log.find(std::string(" INFO ") + kind.file + ": not found; created with its defaults"),
              std::string::npos)
        << log;

    // The next start reads what was made, silently.
    ClearLog();
    // A second load that returns kRead proves that the file just made is whole and passes the
    // entry checks, which would otherwise add a line.
    EXPECT_EQ(kind.load(block), DataFileLoad::kRead);
    EXPECT_TRUE(kind.holdsDefaults(*block));
    EXPECT_EQ(root_.DiagLogText(), "");
  }
}

// Nothing of the torn file stays in the block, although it was full of 0x5A. HX5Status.CFG is
// treated differently: its Load keeps the leading bytes.
TEST_F(DataFileLoadTest, ADamagedFileIsKeptAsBadAndReplacedByTheDefaults) {
  for (const BlockKind& kind : kBlocks) {
    // An empty file counts as damaged and not as missing, and a single absent byte is enough to
    // refuse the file.
    for (const std::size_t size : {std::size_t{0}, std::size_t{10}, kind.size - 1}) {
      SCOPED_TRACE(std::string(kind.file) + " of " + std::to_string(size) + " bytes");
      const std::string torn(size, '\x5A');
      hx5test::WriteFileText(Path(kind.file), torn);
      // There is one generation of .bad: the copy from an earlier damage must give way to the
      // newest.
      hx5test::WriteFileText(Path(kind.file) + ".bad", "an older generation");
      ClearLog();
      std::unique_ptr<CIpcData> block;
      EXPECT_EQ(kind.load(block), DataFileLoad::kReplaced);
      EXPECT_TRUE(kind.holdsDefaults(*block));
      EXPECT_EQ(hx5test::ReadFileText(Path(kind.file) + ".bad"), torn);
      EXPECT_EQ(std::filesystem::file_size(Path(kind.file)), kind.size);
      const std::string log = root_.DiagLogText();
      EXPECT_EQ(CountLines(log, "\n"), 1) << log;
      EXPECT_NE(log.find(std::string(" ERROR ") + kind.file + ": damaged file (" +
                         std::to_string(size) + " of " + std::to_string(kind.size) +
                         " bytes) kept as " + Path(kind.file) + ".bad"),
                std::string::npos)
          << log;
      // The replacement has to be whole, or each start would find damage again and push the first
      // .bad out.
      EXPECT_EQ(kind.load(block), DataFileLoad::kRead);
    }
    std::filesystem::remove(Path(kind.file));
    std::filesystem::remove(Path(kind.file) + ".bad");
  }
}

TEST_F(DataFileLoadTest, AFileThatCannotBeReadIsAnErrorAndLeftAlone) {
  for (const BlockKind& kind : kBlocks) {
    SCOPED_TRACE(kind.file);
    // A directory under the file's name exists but cannot be read as a file, even with full
    // rights, so it is neither missing nor short.
    std::filesystem::create_directory(Path(kind.file));
    ClearLog();
    std::unique_ptr<CIpcData> block;
    EXPECT_EQ(kind.load(block), DataFileLoad::kUnreadable);
    // The service still gets usable defaults in memory; they are not written, since the contents
    // on disk may yet be recovered.
    EXPECT_TRUE(kind.holdsDefaults(*block));
    EXPECT_TRUE(std::filesystem::is_directory(Path(kind.file)));
    const std::string log = root_.DiagLogText();
    EXPECT_NE(log.find(" ERROR "), std::string::npos) << log;
    EXPECT_NE(log.find(kind.file), std::string::npos) << log;
    // An INFO line would mean that the file had been taken for missing and made anew.
    EXPECT_EQ(log.find(" INFO "), std::string::npos) << log;
    std::filesystem::remove(Path(kind.file));
  }
}

// Whole files with impossible entries among possible ones.
struct Refusal {
  // damage edits a zero-filled buffer of the given size, loadAndCheck loads the resulting file and
  // looks at single entries, and named lists what the one log line must contain.
  const char* file;
  std::size_t size;
  std::function<void(std::string&)> damage;
  std::function<void(std::unique_ptr<CIpcData>&)> loadAndCheck;
  std::vector<const char*> named;  // in the line
};

TEST_F(DataFileLoadTest, ImpossibleEntriesAreRefusedWithOneLinePerFileAndTheFileKept) {
  const Refusal refusals[] = {
      {"HX5OBJ.DAT", devicetable::kSize,
       [](std::string& bytes) {
         // Slot 1 fails by its segment (200) and slot 3 by its index (300). Segment 0xFFFF in slot
         // 4 means no segment and is allowed, so two entries are refused.
         devicetable::Image image;
         image.SetDevice(0, {.index = 0, .kind = 12, .segment = 0, .name = "controller"});
         image.SetDevice(1, {.index = 1, .segment = 200, .name = "far segment"});
         image.SetDevice(2, {.index = 2, .segment = 3, .name = "member"});
         image.SetDevice(3, {.index = 300, .segment = 1, .name = "bad index"});
         image.SetDevice(4, {.index = 4, .segment = 0xFFFF, .name = "removed segment"});
         image.SetDevice(5, {.index = 0xFFFF, .inUse = 0, .segment = 999});  // free: not looked at
         image.SetKey(1, "key 1", true);
         image.SetKey(2, "key 2", true);
         // Replaces the zero buffer completely, so the slots not set above are free ones as the
         // image defines them.
         bytes.assign(image.bytes().begin(), image.bytes().end());
       },
       [](std::unique_ptr<CIpcData>& out) {
         auto table = std::make_unique<CLoadObject>();
         EXPECT_EQ(LoadDataBlock(*table), DataFileLoad::kRead);
         EXPECT_TRUE(table->IsDeviceInUse(0));
         EXPECT_FALSE(table->IsDeviceInUse(1));
         // Refusing a device frees its slot: the index becomes 0xFFFF and the in-use state is
         // cleared, and its key goes with it. Key 2 stays because its device does.
         EXPECT_EQ(table->GetDeviceIndex(1), 0xFFFF);
         EXPECT_FALSE(table->IsKeyInUse(1)) << "a refused device is not registered";
         EXPECT_TRUE(table->IsDeviceInUse(2));
         EXPECT_EQ(table->GetDeviceSegment(2), 3);
         EXPECT_TRUE(table->IsKeyInUse(2));
         EXPECT_FALSE(table->IsDeviceInUse(3));
         EXPECT_TRUE(table->IsDeviceInUse(4));
         EXPECT_EQ(table->GetDeviceName(4), "removed segment");
         out = std::move(table);
       },
       {"2 impossible entries refused", "device slot 1 (index 1, load segment 200)",
        "device slot 3 (index 300, load segment 1)"}},
      {"HX5GROUP.DAT", CHx5mGroupData::kDataLength,
       [](std::string& bytes) {
         // 64 is the highest count accepted, so 65 is the first that is refused.
         PutU16(bytes, 1544, 65);  // registered devices
         auto slot = [&](int s, std::uint16_t number, std::uint16_t inUse,
                         std::uint16_t position) {
           // Slots are eight bytes apart from 2176: number, in-use flag and position, then two
           // bytes not used here.
           PutU16(bytes, 2176 + 8 * s, number);
           PutU16(bytes, 2176 + 8 * s + 2, inUse);
           PutU16(bytes, 2176 + 8 * s + 4, position);
         };
         // All slots are first given the form of a free one, with position 0xFFFF; the zero buffer
         // alone would leave position 0.
         for (int s = 0; s < 64; ++s) slot(s, 0, 0, 0xFFFF);
         slot(0, 0, 1, 0);
         // Each bad slot breaks one rule: slot 1 the segment number (70), slot 3 the in-use flag
         // (2), slot 4 the position (64, one past the last). With the count that makes the four
         // entries in the log line.
         slot(1, 70, 1, 1);
         slot(2, 2, 1, 2);
         slot(3, 3, 2, 3);
         slot(4, 4, 1, 64);
         slot(5, 90, 0, 0xFFFF);  // free: not looked at
         std::memcpy(bytes.data() + 1508, "group one", 9);
       },
       [](std::unique_ptr<CIpcData>& out) {
         auto group = std::make_unique<CHx5mGroupData>();
         EXPECT_EQ(LoadDataBlock(*group), DataFileLoad::kRead);
         const std::uint8_t* d = group->Data();
         // An impossible count falls to 0 and is not cut to 64, because nothing tells how many
         // devices were really meant.
         EXPECT_EQ(group->GetRegisteredDeviceCount(), 0);
         for (int s : {0, 2}) EXPECT_EQ(U16(d, 2176 + 8 * s + 2), 1) << "slot " << s;
         // A refused slot takes exactly the form of a free one: number 0, not in use, position
         // 0xFFFF.
         for (int s : {1, 3, 4}) {
           EXPECT_EQ(U16(d, 2176 + 8 * s), 0) << "slot " << s;
           EXPECT_EQ(U16(d, 2176 + 8 * s + 2), 0) << "slot " << s;
           EXPECT_EQ(U16(d, 2176 + 8 * s + 4), 0xFFFF) << "slot " << s;
         }
         EXPECT_EQ(U16(d, 2176 + 8 * 5), 90) << "a free slot is left as it is";
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 1508)), "group one");
         out = std::move(group);
       },
       {"4 impossible entries refused", "registered-device count 65",
        "segment slot 1 (in use 1, segment 70, position 1)",
        "segment slot 3 (in use 2, segment 3, position 3)",
        "segment slot 4 (in use 1, segment 4, position 64)"}},
      {"HX5SEG.DAT", CSegmentData::kDataLength,
       [](std::string& bytes) {
         auto entry = [&](int s, std::uint16_t index, std::uint16_t inUse,
                          std::uint16_t number) {
           // Entries are 52 bytes apart, with index, in-use flag and segment number in their first
           // six bytes. 64 of them fill 3328 bytes, where the calendars begin.
           PutU16(bytes, 52 * s, index);
           PutU16(bytes, 52 * s + 2, inUse);
           PutU16(bytes, 52 * s + 4, number);
         };
         entry(0, 0, 1, 0);
         entry(1, 1, 1, 77);
         entry(2, 2, 1, 2);
         entry(3, 0xFFFF, 1, 3);
         // Pending devices are pairs of flag and device number, four bytes apart from offset 12.
         // Device 5 would be possible in itself, but it goes with its refused entry and is not
         // counted on its own.
         PutU16(bytes, 52 * 1 + 12, 1);  // pending device of the refused entry
         PutU16(bytes, 52 * 1 + 14, 5);
         PutU16(bytes, 52 * 2 + 12, 1);  // pending device 70
         PutU16(bytes, 52 * 2 + 14, 70);
         PutU16(bytes, 52 * 2 + 16, 1);  // pending device 6: kept
         PutU16(bytes, 52 * 2 + 18, 6);
         // Calendars are 10252 bytes apart and byte 3 holds the start month. Month 13 is refused
         // and month 4 is kept, which shows that one bad calendar leaves the others alone.
         bytes[3328 + 10252 * 2 + 3] = 13;  // calendar start month
         bytes[3328 + 10252 * 0 + 3] = 4;
         // Switch states are four bytes each from 730780, so segment 2 is at 730788. 9 is not a
         // state, while 2 is kSwitchedOff and must come through.
         PutU32(bytes, 730780 + 4 * 2, 9);  // switch state
         PutU32(bytes, 730780 + 4 * 0, 2);
         bytes[730460] = 30;  // power-failure delay of segment 0: carried
       },
       [](std::unique_ptr<CIpcData>& out) {
         auto schedule = std::make_unique<CSegmentData>();
         EXPECT_EQ(LoadDataBlock(*schedule), DataFileLoad::kRead);
         // This is not the number of entries in use: entries 0 and 2 both stay, yet the count is
         // 1.
         EXPECT_EQ(schedule->GetSegmentCount(), 1) << "entry 1 refused";
         const std::uint8_t* d = schedule->Data();
         EXPECT_EQ(U16(d, 52 * 1), 0xFFFF);
         EXPECT_EQ(U16(d, 52 * 1 + 12), 0) << "no segment to move its device to";
         EXPECT_EQ(U16(d, 52 * 1 + 14), 0xFFFF);
         EXPECT_EQ(U16(d, 52 * 2 + 2), 1);
         // A bad pending device costs just its own pair. Entry 2 stays in use, and the good pair
         // for device 6 stays in the second place and does not move up.
         EXPECT_EQ(U16(d, 52 * 2 + 12), 0);
         EXPECT_EQ(U16(d, 52 * 2 + 14), 0xFFFF);
         EXPECT_EQ(U16(d, 52 * 2 + 16), 1);
         EXPECT_EQ(U16(d, 52 * 2 + 18), 6);
         EXPECT_EQ(U16(d, 52 * 3 + 2), 0);
         // A refused calendar is left with month 0, and a refused switch state becomes
         // kSwitchNone, so neither can act on the segment.
         EXPECT_EQ(schedule->GetCalendar(2)[3], 0) << "no schedule";
         EXPECT_EQ(schedule->GetCalendar(0)[3], 4);
         EXPECT_EQ(schedule->GetSwitchState(2), CSegmentData::kSwitchNone);
         EXPECT_EQ(schedule->GetSwitchState(0), CSegmentData::kSwitchedOff);
         EXPECT_EQ(schedule->GetPowerFailDelay(0), 30);
         out = std::move(schedule);
       },
       {"5 impossible entries refused", "segment entry 1 (index 1, segment 77)",
        "segment entry 2 pending device 70", "segment entry 3 (index 65535, segment 3)",
        "calendar 2 (start month 13)", "switch state of segment 2 (9)"}},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.file);
    std::string bytes(refusal.size, '\0');
    refusal.damage(bytes);
    hx5test::WriteFileText(Path(refusal.file), bytes);
    ClearLog();
    std::unique_ptr<CIpcData> block;
    refusal.loadAndCheck(block);
    // Refusals change the block in memory alone, so the entries can still be looked at and mended
    // in the file.
    EXPECT_EQ(hx5test::ReadFileText(Path(refusal.file)), bytes) << "not rewritten on a guess";
    EXPECT_FALSE(std::filesystem::exists(Path(refusal.file) + ".bad"));
    const std::string log = root_.DiagLogText();
    // Several refusals in one file share a single line, so a badly broken file cannot flood the
    // log.
    EXPECT_EQ(CountLines(log, "\n"), 1) << log;
    EXPECT_NE(log.find(std::string(" ERROR ") + refusal.file + ": "), std::string::npos) << log;
    for (const char* part : refusal.named) EXPECT_NE(log.find(part), std::string::npos) << log;
  }
}

// A file longer than its record is read from its start; one line says so,
// once however often it is read, and a write keeps the bytes beyond.
TEST_F(DataFileLoadTest, ALongFileIsToldOnceReadFromItsStartAndKeepsItsTail) {
  struct Long {
    const char* file;
    std::size_t size;
    std::function<void()> read;
    std::function<bool()> write;
  };
  // Shared by the loader cases: each read puts a new block here, and write then uses the latest
  // one. It must outlive the lambdas that refer to it.
  std::unique_ptr<CIpcData> block;
  auto config = std::make_unique<CHx5mConfigData>();
  std::vector<Long> cases;
  for (const BlockKind& kind : kBlocks) {
    // kind refers to an element of the static kBlocks array, so the captured reference stays good
    // after the loop. ASSERT_EQ needs a function without a return value, and its failure ends just
    // this lambda.
    cases.push_back({kind.file, kind.size, [&block, &kind] { ASSERT_EQ(kind.load(block), DataFileLoad::kRead); },
                     [&block] { return block->WriteFile(); }});
  }
  cases.push_back({"HX5Status.CFG", CHx5mConfigData::kLength, [&config] { ASSERT_TRUE(config->Load(nullptr)); },
                   [&config] { return config->WriteFile(); }});
  const std::string tail = "TAIL OF A LATER VERSION";
  for (const Long& c : cases) {
    SCOPED_TRACE(c.file);
    std::string bytes(c.size, '\0');
    // A sparse pattern for the records whose contents raise no complaint. The other three files
    // get a valid form below, since an impossible entry would add a second log line.
    for (std::size_t i = 0; i < bytes.size(); i += 97) bytes[i] = static_cast<char>(i / 97);
    // A record the file's start holds, whole, then more.
    if (std::string(c.file) == "HX5OBJ.DAT") {
      const devicetable::Image image;
      bytes.assign(image.bytes().begin(), image.bytes().end());
    } else if (std::string(c.file) == "HX5GROUP.DAT" || std::string(c.file) == "HX5SEG.DAT") {
      bytes.assign(c.size, '\0');
    }
    const std::string stored = bytes + tail;
    hx5test::WriteFileText(Path(c.file), stored);
    ClearLog();

    c.read();
    // For the four blocks each read makes a new object, so the memory of having told the length
    // cannot live in the block. Two reads must still give one line.
    c.read();
    std::string log = root_.DiagLogText();
    EXPECT_EQ(CountLines(log, "\n"), 1) << log;
    EXPECT_NE(log.find(std::string(" WARNING ") + c.file + ": " + std::to_string(stored.size()) + " bytes, " +
                       std::to_string(tail.size()) + " more than its record of " + std::to_string(c.size)),
              std::string::npos)
        << log;
    // Reading alone must not shorten the file or rewrite it.
    EXPECT_EQ(hx5test::ReadFileText(Path(c.file)), stored);

    // The block holds no more than the record, so the write has to fetch the bytes beyond it from
    // the file on disk.
    ASSERT_TRUE(c.write());
    const std::string written = hx5test::ReadFileText(Path(c.file));
    ASSERT_EQ(written.size(), stored.size());
    EXPECT_EQ(written.substr(c.size), tail);

    // Whole again, then long again: told again.
    hx5test::WriteFileText(Path(c.file), written.substr(0, c.size));
    // Reading the file at its proper length clears the memory of the warning, so the longer file
    // put back next is news again.
    c.read();
    hx5test::WriteFileText(Path(c.file), written);
    c.read();
    log = root_.DiagLogText();
    // The log was not cleared since the first reads: one line from then and one from the last read
    // make two.
    EXPECT_EQ(CountLines(log, "\n"), 2) << log;
    std::filesystem::remove(Path(c.file));
  }
}

// The highest values allowed, set beside the refusals above: 63 for devices, segments and
// positions, 64 for the device count, 12 for the month and 4 for the switch state. A check one too
// strict would fail here.
TEST_F(DataFileLoadTest, PossibleFilesAreTakenWithoutALine) {
  devicetable::Image image;
  image.SetDevice(0, {.index = 0, .kind = 12, .segment = 63});
  // Slot 1 holds index 63, so an index need not equal its slot, and 0xFFFF again passes as no
  // segment.
  image.SetDevice(1, {.index = 63, .segment = 0xFFFF});
  hx5test::WriteFileText(Path("HX5OBJ.DAT"), std::string(image.bytes().begin(), image.bytes().end()));
  std::string group(CHx5mGroupData::kDataLength, '\0');
  PutU16(group, 1544, 64);
  // The last slot, 63, is the one in use, so the check has to reach the end of the table without
  // going past it.
  PutU16(group, 2176 + 8 * 63, 63);
  PutU16(group, 2176 + 8 * 63 + 2, 1);
  PutU16(group, 2176 + 8 * 63 + 4, 63);
  hx5test::WriteFileText(Path("HX5GROUP.DAT"), group);
  std::string schedule(CSegmentData::kDataLength, '\0');
  PutU16(schedule, 52 * 63, 63);
  PutU16(schedule, 52 * 63 + 2, 1);
  PutU16(schedule, 52 * 63 + 4, 63);
  // A pending device in the last entry, with the highest device number allowed.
  PutU16(schedule, 52 * 63 + 12, 1);
  PutU16(schedule, 52 * 63 + 14, 63);
  schedule[3328 + 10252 * 63 + 3] = 12;
  PutU32(schedule, 730780 + 4 * 63, 4);
  hx5test::WriteFileText(Path("HX5SEG.DAT"), schedule);
  ClearLog();

  CLoadObject table;
  CHx5mGroupData groupRecord;
  auto segments = std::make_unique<CSegmentData>();
  EXPECT_EQ(LoadDataBlock(table), DataFileLoad::kRead);
  EXPECT_EQ(LoadDataBlock(groupRecord), DataFileLoad::kRead);
  EXPECT_EQ(LoadDataBlock(*segments), DataFileLoad::kRead);
  // Each block must equal its file byte for byte, because the entry checks may not tidy values
  // that are possible.
  EXPECT_EQ(std::memcmp(table.Data(), image.bytes().data(), devicetable::kSize), 0);
  EXPECT_EQ(std::memcmp(groupRecord.Data(), group.data(), group.size()), 0);
  EXPECT_EQ(std::memcmp(segments->Data(), schedule.data(), schedule.size()), 0);
  EXPECT_EQ(root_.DiagLogText(), "");
}

}  // namespace
