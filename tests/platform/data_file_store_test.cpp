/*
 * Checks appending to, reading and deleting data files through the D_cm_ calls, against real files
 * in a temporary home. A test usually puts a file there, makes the call, then compares the status
 * code with what is left on disk or in the buffer. The status tells a missing file from a missing
 * folder and from a refused argument. gtest builds a new fixture for each test, so no file carries
 * over from one to the next.
 */
#include "platform/data_file_store.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

class DataFileStoreTest : public testing::Test {
 protected:
  // Adds no separator, so home() has to end in one.
  std::string Path(const std::string& relative) const { return temp_.home() + relative; }
  std::uint8_t Append(const std::string& path, const std::string& bytes) {
    // One item as long as the whole string, at offset 0 from the end: a plain append.
    return D_cm_StoreFileData(path.c_str(), bytes.data(), 0, hx5::kFromEnd, 1,
                              static_cast<std::uint32_t>(bytes.size()));
  }

  hx5test::TempRoot temp_;
};

TEST_F(DataFileStoreTest, AppendsAndCreatesTheFileButNotItsFolder) {
  const std::string path = Path("LOGS/a.dat");
  EXPECT_EQ(Append(path, "12345678"), hx5::kDataFilePathNotFound);
  EXPECT_FALSE(std::filesystem::exists(Path("LOGS")));

  std::filesystem::create_directories(Path("LOGS"));
  EXPECT_EQ(Append(path, "12345678"), hx5::kDataFileOk);
  EXPECT_EQ(Append(path, "abcdefgh"), hx5::kDataFileOk);
  EXPECT_EQ(hx5test::ReadFileText(path), "12345678abcdefgh");
}

TEST_F(DataFileStoreTest, TakesBackslashPathsInAnyCase) {
  hx5test::WriteFileText(Path("PWRLOG/200412pr.log"), "old");
  // Folder and file name both differ in case from those on disk. The text "oldnew" shows that the
  // existing file was extended and no second one was made beside it.
  EXPECT_EQ(Append(temp_.home() + "pwrlog\\200412PR.LOG", "new"), hx5::kDataFileOk);
  EXPECT_EQ(hx5test::ReadFileText(Path("PWRLOG/200412pr.log")), "oldnew");
}

TEST_F(DataFileStoreTest, ReadsWholeItemsFromAByteOffset) {
  // A power log: a 4-byte header, then three 48-byte records.
  std::string file = "HEAD";
  for (char c : {'A', 'B', 'C'}) file += std::string(48, c);
  const std::string path = Path("log.dat");
  hx5test::WriteFileText(path, file);

  struct Case {
    long offset;
    std::uint32_t count, size;
    std::uint32_t items;
    std::string bytes;  // the start of the buffer
  };
  // The file is 4 + 3 * 48 = 148 bytes. Offset 52 leaves 96, so 2 of the 6 items asked for arrive.
  // Offset 140 leaves 8: they reach the buffer, but the count stays 0. Reading at or past the end
  // is no error.
  const Case cases[] = {
      {4 + 48 * 1, 6, 48, 2, std::string(48, 'B') + std::string(48, 'C')},  // records after the header
      {4, 1, 48, 1, std::string(48, 'A')},
      {4 + 48 * 3, 6, 48, 0, ""},                                          // just past the last
      {10, 16384, 1, static_cast<std::uint32_t>(file.size() - 10), file.substr(10)},
      {4 + 48 * 2 + 40, 2, 48, 0, std::string(8, 'C')},                    // a part item is not counted
      {1000, 16384, 1, 0, ""},
  };
  for (const Case& c : cases) {
    std::string buffer(static_cast<std::size_t>(c.count) * c.size, '\0');
    // A value no case expects, so a call that leaves the count unset is noticed.
    std::uint32_t items = 99;
    EXPECT_EQ(D_cm_GetFileData(path.c_str(), buffer.data(), c.offset, hx5::kFromStart, c.count,
                               c.size, &items),
              hx5::kDataFileOk)
        << c.offset;
    EXPECT_EQ(items, c.items) << c.offset;
    EXPECT_EQ(buffer.substr(0, c.bytes.size()), c.bytes) << c.offset;
  }
}

TEST_F(DataFileStoreTest, ReportsMissingFilesAndFolders) {
  char buffer[16];
  std::uint32_t items = 99;
  EXPECT_EQ(D_cm_GetFileData(Path("none.dat").c_str(), buffer, 0, hx5::kFromStart, 1, 16, &items),
            hx5::kDataFileNotFound);
  // The count is set to 0 on failure too, replacing the 99.
  EXPECT_EQ(items, 0u);
  EXPECT_EQ(D_cm_GetFileData(Path("NODIR/x.dat").c_str(), buffer, 0, hx5::kFromStart, 1, 16,
                             &items),
            hx5::kDataFilePathNotFound);
  EXPECT_EQ(D_cm_DeleteFile(Path("NODIR/x.dat").c_str()), hx5::kDataFilePathNotFound);
}

TEST_F(DataFileStoreTest, DeleteAnswersZeroOnlyWhenItRemovedTheFile) {
  const std::string path = Path("month.dat");
  hx5test::WriteFileText(path, "data");
  EXPECT_EQ(D_cm_DeleteFile(path.c_str()), hx5::kDataFileOk);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(D_cm_DeleteFile(path.c_str()), hx5::kDataFileNotFound);
}

TEST_F(DataFileStoreTest, RefusesPositionsItDoesNotOfferAndKeepsTheFile) {
  const std::string path = Path("keep.dat");
  hx5test::WriteFileText(path, "keep");
  char buffer[4];
  // Storing works at offset 0 from the end and nowhere else; reading needs an offset of 0 or more
  // from the start.
  EXPECT_EQ(D_cm_StoreFileData(path.c_str(), "x", 2, hx5::kFromStart, 1, 1),
            hx5::kDataFileBadArgument);
  EXPECT_EQ(D_cm_StoreFileData(path.c_str(), "x", -1, hx5::kFromEnd, 1, 1),
            hx5::kDataFileBadArgument);
  EXPECT_EQ(D_cm_GetFileData(path.c_str(), buffer, 0, hx5::kFromEnd, 1, 4, nullptr),
            hx5::kDataFileBadArgument);
  EXPECT_EQ(D_cm_GetFileData(path.c_str(), buffer, -4, hx5::kFromStart, 1, 4, nullptr),
            hx5::kDataFileBadArgument);
  EXPECT_EQ(D_cm_StoreFileData(nullptr, "x", 0, hx5::kFromEnd, 1, 1), hx5::kDataFileBadArgument);
  EXPECT_EQ(hx5test::ReadFileText(path), "keep");
  EXPECT_NE(temp_.DiagLogText().find("only appending"), std::string::npos);
}

}  // namespace
