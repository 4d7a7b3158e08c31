/*
 * Exercises CIpcData as a flat byte form, as a record in memory and as the content of a file.
 * FlatForm builds flat input and Flattened turns a record back into bytes, which lets the tests
 * compare a whole record, header included, before and after a call. The data area starts at 4096
 * bytes and moves to a heap block of the exact size when more is needed. The file tests set the
 * path and the data length before ReadFile or WriteFile, since both calls take them from the
 * record.
 */
#include "common/ipc/ipc_data.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

// A flattened form of the given total size: bytes that differ from position
// to position, and the data length in the header when the form holds one.
std::vector<std::uint8_t> FlatForm(std::size_t size) {
  std::vector<std::uint8_t> flat(size);
  // Position 0 gives 3, position 1 gives 10, and the value wraps at 256. As 7 and 256 share no
  // factor, no value repeats within 256 positions, and a shifted or dropped byte shows up in a
  // comparison.
  for (std::size_t i = 0; i < size; ++i) flat[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // A form below 36 bytes has no complete header, and writing the length into it could run past
  // the vector.
  if (size >= CIpcData::kHeaderSize) {
    const auto length = static_cast<std::uint32_t>(size - CIpcData::kHeaderSize);
    std::memcpy(flat.data() + offsetof(IpcDataHeader, dataLength), &length, sizeof length);
  }
  return flat;
}

std::vector<std::uint8_t> Flattened(const CIpcData& record) {
  std::vector<std::uint8_t> flat(record.GetFlatSize());
  record.Flatten(flat.data());
  return flat;
}

// The length is set first because that can move the data area to another block; a pointer fetched
// earlier could be stale.
void Fill(CIpcData& record, std::uint32_t length, std::uint8_t byte) {
  record.SetDataLength(length);
  std::memset(record.Data(), byte, length);
}

std::string Bytes(std::size_t count, char byte) { return std::string(count, byte); }

struct RoundTripCase {
  std::size_t flatSize;
  std::size_t capacity;  // of the data area afterwards
};

class IpcDataRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(IpcDataRoundTrip, UnflattenThenFlattenGivesTheSameBytes) {
  const RoundTripCase& c = GetParam();
  const std::vector<std::uint8_t> flat = FlatForm(c.flatSize);
  CIpcData record;
  ASSERT_TRUE(record.Unflatten(flat.size(), flat.data()));
  EXPECT_EQ(record.DataLength(), c.flatSize - CIpcData::kHeaderSize);
  EXPECT_EQ(record.Capacity(), c.capacity);
  // The code is bytes 4 to 7, lowest first: 0x1F, 0x26, 0x2D and 0x34 make 0x342D261F. The last
  // byte is cast to unsigned because a shift by 24 could otherwise reach the sign bit of an int.
  EXPECT_EQ(record.Code(), flat[4] | flat[5] << 8 | flat[6] << 16 | static_cast<unsigned>(flat[7]) << 24);
  EXPECT_EQ(Flattened(record), flat);
}

// Less the 36 header bytes these are 0, 1, 4096, 4097 and 10000 bytes of data: an empty record,
// the smallest one, both sides of the starting capacity, and one far beyond it.
INSTANTIATE_TEST_SUITE_P(Sizes, IpcDataRoundTrip,
                         testing::Values(RoundTripCase{36, 4096}, RoundTripCase{37, 4096},
                                         RoundTripCase{4132, 4096}, RoundTripCase{4133, 4097},
                                         RoundTripCase{10036, 10000}),
                         [](const testing::TestParamInfo<RoundTripCase>& info) {
                           // The size makes the test names unique, and gtest accepts nothing but
                           // letters, digits and underscores in them.
                           return "Flat" + std::to_string(info.param.flatSize);
                         });

TEST(IpcData, UnflattenOfNothingKeepsTheRecord) {
  CIpcData record(7u);
  Fill(record, 10, 0x42);
  const std::vector<std::uint8_t> before = Flattened(record);
  // Size 0 is a success that changes nothing, and it is the case in which a null pointer may be
  // passed.
  EXPECT_TRUE(record.Unflatten(0, nullptr));
  EXPECT_EQ(Flattened(record), before);
}

TEST(IpcData, UnflattenRefusesFormsShorterThanTheHeader) {
  hx5test::TempRoot root;
  const std::vector<std::uint8_t> flat = FlatForm(35);
  // A new record for each size from 1 to 35 shows that a refusal leaves code, length and data as
  // they were, whatever the sizes tried before it.
  for (std::size_t size = 1; size < CIpcData::kHeaderSize; ++size) {
    CIpcData record(7u);
    Fill(record, 10, 0x42);
    const std::vector<std::uint8_t> before = Flattened(record);
    EXPECT_FALSE(record.Unflatten(size, flat.data())) << size;
    EXPECT_EQ(Flattened(record), before) << size;
  }
  const std::string log = root.DiagLogText();
  EXPECT_NE(log.find("ERROR CIpcData: flattened record of 35 bytes is shorter"), std::string::npos)
      << log;
}

TEST(IpcData, UnflattenReusesAHeapBlockThatFitsAndReplacesOneThatDoesNot) {
  CIpcData record;
  // 6000 bytes of data exceed the starting 4096, which puts the record on the heap from here on.
  const std::vector<std::uint8_t> big = FlatForm(36 + 6000);
  ASSERT_TRUE(record.Unflatten(big.size(), big.data()));
  const std::uint8_t* block = record.Data();
  ASSERT_EQ(record.Capacity(), 6000u);

  // 100 bytes would fit the starting area, yet the record stays in its heap block: capacity never
  // shrinks here. 6000 is the exact fit and must not allocate either.
  for (std::size_t dataSize : {5000u, 100u, 6000u}) {
    const std::vector<std::uint8_t> flat = FlatForm(36 + dataSize);
    ASSERT_TRUE(record.Unflatten(flat.size(), flat.data()));
    EXPECT_EQ(record.Data(), block) << dataSize;
    EXPECT_EQ(record.Capacity(), 6000u) << dataSize;
    EXPECT_EQ(Flattened(record), flat) << dataSize;
  }

  // The address is not compared after this step, as the allocator is free to put the larger block
  // anywhere.
  const std::vector<std::uint8_t> bigger = FlatForm(36 + 7000);
  ASSERT_TRUE(record.Unflatten(bigger.size(), bigger.data()));
  EXPECT_EQ(record.Capacity(), 7000u);
  EXPECT_EQ(Flattened(record), bigger);
}

TEST(IpcData, ConstructorsSetTheHeader) {
  const int wideCode = 0x1234;
  // The cast cuts 0x1234 to its low byte before the constructor is called, hence the code 0x34.
  CIpcData byteCode(static_cast<std::uint8_t>(wideCode));
  EXPECT_EQ(byteCode.Code(), 0x34u);

  CIpcData full(0x1234u, 0x8001u, 77u);
  EXPECT_EQ(full.Code(), 0x1234u);
  // Copies: a reference to a field of the packed header may be misaligned.
  EXPECT_EQ(std::uint32_t{full.Header().replyMessage}, 0x8001u);
  EXPECT_EQ(std::uint32_t{full.Header().replyTarget}, 77u);
  EXPECT_EQ(std::uint32_t{full.Header().replyState}, CIpcData::kNoReply);
  EXPECT_EQ(full.DataLength(), 0u);
  // With the state at kNoReply there is nobody to answer, and the call reports 0.
  EXPECT_EQ(full.ReplyIfRequested(), 0);
}

TEST(IpcData, SetDataLengthKeepsBytesWhenMovingToTheHeap) {
  CIpcData record;
  // 4096 bytes fill the starting area to its last byte, so that the next call has to move all of
  // it.
  Fill(record, 4096, 0x5A);
  record.SetDataLength(5000);
  EXPECT_EQ(record.Capacity(), 5000u);
  // The explicit length keeps the zero bytes in the string. The 904 bytes gained, 5000 less 4096,
  // must read as zero and not as leftovers of the heap.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.Data()), 5000),
            Bytes(4096, 0x5A) + Bytes(904, 0));
}

TEST(IpcData, CopyFromTakesPathHeaderAndDataAndGrows) {
  CIpcData source(9u, 10u, 11u);
  source.SetFilePath("/some/where.dat");
  Fill(source, 5000, 0x77);
  // A different last byte exposes a copy that stops early, which a uniform fill might hide.
  source.Data()[4999] = 0x01;

  CIpcData copy;
  copy.CopyFrom(source);
  EXPECT_EQ(copy.FilePath(), source.FilePath());
  EXPECT_EQ(std::memcmp(&copy.Header(), &source.Header(), CIpcData::kHeaderSize), 0);
  EXPECT_EQ(Flattened(copy), Flattened(source));
  EXPECT_TRUE(copy.IsEqual(source));
}

// The comparison runs over the length of the record it is called on, which makes it asymmetric: 8
// bytes against 12 can be equal while 12 against 8 cannot.
TEST(IpcData, IsEqualComparesThisRecordsLength) {
  CIpcData mine, other;
  Fill(mine, 8, 0x10);
  Fill(other, 12, 0x10);
  EXPECT_TRUE(mine.IsEqual(other));    // other's extra bytes do not count
  EXPECT_FALSE(other.IsEqual(mine));   // mine holds fewer bytes
  mine.Data()[7] = 0x11;
  EXPECT_FALSE(mine.IsEqual(other));
}

TEST(IpcData, CopyDataTakesLengthAndBytesButNotTheHeader) {
  CIpcData source(5u), target(6u);
  Fill(source, 20, 0x33);
  Fill(target, 100, 0x44);
  // The return value is the number of bytes taken. The target shrinks from 100 to 20 bytes, and
  // its own code 6 survives.
  EXPECT_EQ(target.CopyData(source), 20u);
  EXPECT_EQ(target.Code(), 6u);
  EXPECT_EQ(target.DataLength(), 20u);
  EXPECT_TRUE(target.IsEqual(source));
  EXPECT_EQ(target.GetFirstDataInt(), 0x33333333u);
}

class IpcDataFile : public testing::Test {
 protected:
  // No separator is inserted, so home() has to end with one for the name to land inside that
  // folder.
  std::string PathOf(const std::string& name) const { return root_.home() + name; }
  hx5test::TempRoot root_;
};

TEST_F(IpcDataFile, WriteThenReadGivesTheData) {
  CIpcData written, read;
  written.SetFilePath(PathOf("record.dat"));
  read.SetFilePath(PathOf("record.dat"));
  Fill(written, 300, 0x00);
  // The values run from 0 to 255 and start again at 0 for the last 44 bytes, which sends every
  // byte value through the file.
  for (int i = 0; i < 300; ++i) written.Data()[i] = static_cast<std::uint8_t>(i);
  // ReadFile reads as much as the record's length asks for, so the length must match beforehand.
  // The 0xFF fill differs from the written pattern and shows whether the file was really read.
  Fill(read, 300, 0xFF);

  ASSERT_TRUE(written.WriteFile());
  ASSERT_TRUE(read.ReadFile());
  EXPECT_TRUE(read.IsEqual(written));
}

TEST_F(IpcDataFile, WriteKeepsTheBytesBeyondTheRecord) {
  const std::string path = PathOf("longer.dat");
  // The file is twice as long as the record: a write that truncated it would lose the 100 bytes of
  // 't'.
  hx5test::WriteFileText(path, Bytes(100, 'o') + Bytes(100, 't'));
  CIpcData record;
  record.SetFilePath(path);
  Fill(record, 100, 'n');
  ASSERT_TRUE(record.WriteFile());
  EXPECT_EQ(hx5test::ReadFileText(path), Bytes(100, 'n') + Bytes(100, 't'));
}

TEST_F(IpcDataFile, ShortFileFillsTheStartAndWarns) {
  const std::string path = PathOf("short.dat");
  hx5test::WriteFileText(path, Bytes(40, 'f'));
  CIpcData record;
  record.SetFilePath(path);
  Fill(record, 100, 'r');

  // A short file still counts as read. 40 bytes come from it, the other 60 keep what the record
  // held, and the shortfall is reported in the log alone.
  EXPECT_TRUE(record.ReadFile());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.Data()), 100),
            Bytes(40, 'f') + Bytes(60, 'r'));
  const std::string log = root_.DiagLogText();
  EXPECT_NE(log.find("WARNING CIpcData: " + path + " holds 40 bytes, record expects 100"),
            std::string::npos)
      << log;
}

TEST_F(IpcDataFile, MissingFolderFailsAndIsLogged) {
  const std::string path = PathOf("no-such-folder/record.dat");
  CIpcData record;
  record.SetFilePath(path);
  Fill(record, 10, 0x42);

  EXPECT_FALSE(record.WriteFile());
  EXPECT_FALSE(record.ReadFile());
  // A failed read must leave the data alone: four bytes of 0x42 still read as 0x42424242.
  EXPECT_EQ(record.GetFirstDataInt(), 0x42424242u);
  EXPECT_FALSE(std::filesystem::exists(path));
  const std::string log = root_.DiagLogText();
  EXPECT_NE(log.find("ERROR " + path + ": cannot be written: path not found"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR CIpcData: cannot read " + path), std::string::npos) << log;
}

TEST_F(IpcDataFile, RecordWithoutPathFails) {
  CIpcData record;
  Fill(record, 10, 0x42);
  EXPECT_FALSE(record.WriteFile());
  EXPECT_FALSE(record.ReadFile());
}

TEST_F(IpcDataFile, BackslashPathReachesTheNativeFile) {
  std::filesystem::create_directories(PathOf("sub"));
  CIpcData record;
  // Both separators are mixed in one path here, and the backslash must not become part of a file
  // name.
  record.SetFilePath(root_.home() + "sub\\rec.dat");
  Fill(record, 4, 'w');
  ASSERT_TRUE(record.WriteFile());
  EXPECT_EQ(hx5test::ReadFileText(PathOf("sub/rec.dat")), "wwww");
}

TEST_F(IpcDataFile, ExistingFileIsFoundWhateverTheCaseOfItsName) {
  hx5test::WriteFileText(PathOf("HX5Group.dat"), "old!");
  CIpcData record;
  record.SetFilePath(PathOf("HX5GROUP.DAT"));
  Fill(record, 4, 'x');
  ASSERT_TRUE(record.ReadFile());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.Data()), 4), "old!");
  Fill(record, 4, 'n');
  ASSERT_TRUE(record.WriteFile());
  EXPECT_EQ(hx5test::ReadFileText(PathOf("HX5Group.dat")), "nnnn");
  // The write must go to the file found under the other spelling; a second file beside it would
  // split the data.
  EXPECT_FALSE(std::filesystem::exists(PathOf("HX5GROUP.DAT")));
}

TEST_F(IpcDataFile, NewFileGetsTheRecordsModeAndAnOldFileKeepsItsOwn) {
  struct Case {
    const char* name;
    unsigned recordMode;  // 0: the default
    int existingMode;     // -1: no file yet
    unsigned expected;
  };
  const Case cases[] = {
      {"default.dat", 0, -1, 0644},
      {"private.dat", 0600, -1, 0600},
      {"kept.dat", 0600, 0664, 0664},
  };
  for (const Case& c : cases) {
    const std::string path = PathOf(c.name);
    if (c.existingMode >= 0) {
      hx5test::WriteFileText(path, "old");
      // chmod sets the bits exactly, whereas the mode given when a file is created is reduced by
      // the umask.
      ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.existingMode)), 0);
    }
    CIpcData record;
    record.SetFilePath(path);
    if (c.recordMode != 0) record.SetNewFileMode(c.recordMode);
    Fill(record, 4, 'w');
    ASSERT_TRUE(record.WriteFile()) << c.name;
    // The keyword is needed because stat is also the name of the function called next.
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << c.name;
    // The mask drops the file type, which shares st_mode with the permission bits.
    EXPECT_EQ(st.st_mode & 07777, c.expected) << c.name;
  }
}

}  // namespace
