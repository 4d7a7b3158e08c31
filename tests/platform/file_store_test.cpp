#include "platform/file_store.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

namespace fs = std::filesystem;
using hx5::filestore::Status;
using hx5::filestore::Tail;

class FileStoreTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return temp_.base() + name; }

  Status Rewrite(const std::string& path, const std::string& bytes, Tail tail = Tail::kDiscard,
                 unsigned mode = 0644) {
    return hx5::filestore::Rewrite(path, bytes.data(), bytes.size(), tail, mode);
  }

  // Names in the folder, hidden temporaries included.
  std::vector<std::string> Entries(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  static unsigned ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
  }

  hx5test::TempRoot temp_;
};

TEST_F(FileStoreTest, RewriteTailKeepOrDiscard) {
  struct Case {
    Tail tail;
    const char* expected;
  };
  for (const Case& c : {Case{Tail::kKeep, "abcDEFGHIJ"}, Case{Tail::kDiscard, "abc"}}) {
    const std::string path = Path("data.dat");
    hx5test::WriteFileText(path, "ABCDEFGHIJ");
    ASSERT_EQ(Rewrite(path, "abc", c.tail), Status::kOk);
    EXPECT_EQ(hx5test::ReadFileText(path), c.expected);
  }
}

TEST_F(FileStoreTest, RewriteLongerThanOldFileWithKeep) {
  const std::string path = Path("data.dat");
  hx5test::WriteFileText(path, "AB");
  ASSERT_EQ(Rewrite(path, "abcdef", Tail::kKeep), Status::kOk);
  EXPECT_EQ(hx5test::ReadFileText(path), "abcdef");
}

TEST_F(FileStoreTest, RewriteCreatesNewFileWithModeAndLeavesNoTemporary) {
  const std::string folder = Path("store");
  fs::create_directories(folder);
  const std::string path = folder + "/new.dat";
  ASSERT_EQ(Rewrite(path, "payload", Tail::kKeep, 0600), Status::kOk);
  ASSERT_EQ(Rewrite(path, "again", Tail::kDiscard), Status::kOk);
  EXPECT_EQ(hx5test::ReadFileText(path), "again");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"new.dat"});
}

TEST_F(FileStoreTest, RewriteKeepsPermissionOfExistingFile) {
  const std::string path = Path("data.dat");
  hx5test::WriteFileText(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(Rewrite(path, "new", Tail::kDiscard, 0666), Status::kOk);
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_EQ(hx5test::ReadFileText(path), "new");
}

TEST_F(FileStoreTest, RootRewritingAnotherUsersFileKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can own another user's file";
  const std::string path = Path("data.dat");
  hx5test::WriteFileText(path, "old");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(Rewrite(path, "new"), Status::kOk);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}

TEST_F(FileStoreTest, RewriteIntoMissingFolderIsPathNotFound) {
  EXPECT_EQ(Rewrite(Path("missing/data.dat"), "x"), Status::kPathNotFound);
  EXPECT_FALSE(fs::exists(Path("missing")));
}

TEST_F(FileStoreTest, UnwritableFolderIsAccessDeniedAndKeepsOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  const std::string folder = Path("locked");
  fs::create_directories(folder);
  hx5test::WriteFileText(folder + "/data.dat", "old");
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  EXPECT_EQ(Rewrite(folder + "/data.dat", "new"), Status::kAccessDenied);
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(hx5test::ReadFileText(folder + "/data.dat"), "old");
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"data.dat"});
}

TEST_F(FileStoreTest, WriteErrorLeavesOldFileAndNoTemporary) {
  const std::string folder = Path("store");
  fs::create_directories(folder);
  const std::string path = folder + "/data.dat";
  hx5test::WriteFileText(path, "old");

  // A file size limit makes the write fail half-way, for root too.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const sighandler_t savedHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const Status status = Rewrite(path, std::string(4096, 'n'));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, savedHandler);

  EXPECT_EQ(status, Status::kFailed);
  EXPECT_EQ(hx5test::ReadFileText(path), "old");
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"data.dat"});
}

TEST_F(FileStoreTest, RewriteOverAFolderFailsAndCleansUp) {
  const std::string folder = Path("box");
  fs::create_directories(folder + "/inner");
  EXPECT_EQ(Rewrite(folder + "/inner", "x"), Status::kFailed);
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"inner"});
}

TEST_F(FileStoreTest, ErrorsMapToStatus) {
  struct Case {
    std::string path;
    Status expected;
  };
  const std::vector<Case> cases = {
      {Path("none.dat"), Status::kFileNotFound},
      {Path("nofolder/none.dat"), Status::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string contents;
    char buffer[4];
    std::size_t got = 99;
    EXPECT_EQ(hx5::filestore::ReadAll(c.path, &contents), c.expected);
    EXPECT_EQ(hx5::filestore::ReadAt(c.path, 0, buffer, sizeof buffer, &got), c.expected);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(hx5::filestore::Delete(c.path), c.expected);
  }
  EXPECT_EQ(hx5::filestore::Append(Path("nofolder/a.dat"), "x", 1), Status::kPathNotFound);
  EXPECT_STREQ(hx5::filestore::StatusText(Status::kPathNotFound), "path not found");
  EXPECT_STREQ(hx5::filestore::StatusText(Status::kFileNotFound), "file not found");
}

TEST_F(FileStoreTest, AppendCreatesThenExtends) {
  const std::string path = Path("log.dat");
  ASSERT_EQ(hx5::filestore::Append(path, "abc", 3), Status::kOk);
  ASSERT_EQ(hx5::filestore::Append(path, "de", 2), Status::kOk);
  std::string contents;
  ASSERT_EQ(hx5::filestore::ReadAll(path, &contents), Status::kOk);
  EXPECT_EQ(contents, "abcde");
}

TEST_F(FileStoreTest, ReadAtReturnsFewerBytesAtEnd) {
  const std::string path = Path("data.dat");
  hx5test::WriteFileText(path, "0123456789");
  struct Case {
    std::uint64_t offset;
    std::size_t size;
    std::string expected;
  };
  for (const Case& c : {Case{2, 3, "234"}, Case{8, 5, "89"}, Case{10, 4, ""}, Case{50, 4, ""}}) {
    char buffer[8] = {};
    std::size_t got = 99;
    ASSERT_EQ(hx5::filestore::ReadAt(path, c.offset, buffer, c.size, &got), Status::kOk);
    EXPECT_EQ(std::string(buffer, got), c.expected) << "offset " << c.offset;
  }
}

TEST_F(FileStoreTest, ReadAllOfBinaryAndDelete) {
  const std::string path = Path("bin.dat");
  const std::string bytes("a\0b\r\n\xff", 6);
  ASSERT_EQ(Rewrite(path, bytes), Status::kOk);
  std::string contents;
  ASSERT_EQ(hx5::filestore::ReadAll(path, &contents), Status::kOk);
  EXPECT_EQ(contents, bytes);
  EXPECT_EQ(hx5::filestore::Delete(path), Status::kOk);
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
