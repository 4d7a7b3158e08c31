/*
 * Checks how base folders are found and how paths written with backslashes and in any case are
 * mapped to what exists on disk. HX5_ROOT and HX5_HOME decide the base folders, with fixed
 * fallbacks when unset. The NativePath tests create files below a temporary home and compare the
 * result with their real spelling. The double-byte tests rely on literals being compiled as
 * Shift-JIS.
 */
#include "platform/locations.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

namespace fs = std::filesystem;

TEST(LocationsTest, RootDirFollowsEnvironmentAndEndsWithSlash) {
  hx5test::TempRoot temp;
  EXPECT_EQ(hx5::RootDir(), temp.root());
  EXPECT_EQ(hx5::RootPath("etc/services"), temp.root() + "etc/services");

  setenv("HX5_ROOT", "/srv/x", 1);
  EXPECT_EQ(hx5::RootDir(), "/srv/x/");
  // The leading slash of the argument is dropped, so an absolute path still lands below the root
  // and no double slash appears.
  EXPECT_EQ(hx5::RootPath("/etc/services"), "/srv/x/etc/services");

  unsetenv("HX5_ROOT");
  EXPECT_EQ(hx5::RootDir(), "/");
}

TEST(LocationsTest, ProgramDirIsHomeElseTheExecutableFolder) {
  hx5test::TempRoot temp;
  EXPECT_EQ(hx5::ProgramDir(), temp.home());

  setenv("HX5_HOME", "/opt/halvo-nex/hx5uc", 1);
  EXPECT_EQ(hx5::ProgramDir(), "/opt/halvo-nex/hx5uc/");

  unsetenv("HX5_HOME");
  // The fallback is the folder of the running test binary; adding 1 to the slash's position keeps
  // the slash in the result.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(hx5::ProgramDir(), exe.substr(0, exe.rfind('/') + 1));
}

struct NativePathCase {
  const char* input;     // relative to the temp home
  const char* expected;  // relative to the temp home
};

// Existing below the home: "iiflog/A.LOG", "Data/x.dat", and the same name
// in two spellings ("dup", "DUP").
class NativePathTest : public testing::TestWithParam<NativePathCase> {
 protected:
  // Runs again for each case. "dup" and "DUP" are two files only on a case-sensitive file system,
  // which the "Dup" case depends on.
  void SetUp() override {
    temp_.WriteHomeFile("iiflog/A.LOG", "");
    temp_.WriteHomeFile("Data/x.dat", "");
    temp_.WriteHomeFile("dup", "");
    temp_.WriteHomeFile("DUP", "");
  }
  hx5test::TempRoot temp_;
};

TEST_P(NativePathTest, ResolvesSeparatorsAndCase) {
  const NativePathCase& c = GetParam();
  EXPECT_EQ(hx5::NativePath(temp_.home() + c.input), temp_.home() + c.expected);
}

// Besides case, the list covers separators: a doubled backslash becomes one slash, and a trailing
// one stays as a trailing slash.
INSTANTIATE_TEST_SUITE_P(
    Cases, NativePathTest,
    testing::Values(
        NativePathCase{"iiflog\\A.LOG", "iiflog/A.LOG"},
        NativePathCase{"IIFLOG\\a.log", "iiflog/A.LOG"},
        NativePathCase{"data\\X.DAT", "Data/x.dat"},
        NativePathCase{"Data\\\\x.dat", "Data/x.dat"},
        // The file is missing: the folder is found, the name stays.
        NativePathCase{"IIFLOG\\New.log", "iiflog/New.log"},
        // Everything after the first missing part stays as written.
        NativePathCase{"NoSuch\\IIFLOG\\A.LOG", "NoSuch/IIFLOG/A.LOG"},
        // Two entries match without case: no guess.
        NativePathCase{"Dup", "Dup"},
        NativePathCase{"iiflog\\", "iiflog/"}));

TEST(NativePathDoubleByteTest, TrailBackslashStaysSeparatorsTurn) {
  // "ソ" and "表" end with 0x5C in Shift-JIS.
  const std::string input = "ソ\\表\\x";
  // Pins the literal's bytes, so a build with another source encoding fails here and not in the
  // path check. Of the four 0x5C bytes only the third and sixth bytes of the string are
  // separators; the other two end a character.
  ASSERT_EQ(input, "\x83\x5C\x5C\x95\x5C\x5Cx");
  EXPECT_EQ(hx5::NativePath(input), "\x83\x5C/\x95\x5C/x");
}

TEST(NativePathDoubleByteTest, FindsDoubleByteFolderWithTrailBackslash) {
  hx5test::TempRoot temp;
  const std::string folder = temp.home() + "ソ表";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  hx5test::WriteFileText(folder + "/Log.txt", "");
  // Both parts must work together: the folder name is kept whole despite its 0x5C bytes, and
  // LOG.TXT is then matched to Log.txt inside it.
  EXPECT_EQ(hx5::NativePath(temp.home() + "ソ表\\LOG.TXT"), folder + "/Log.txt");
}

TEST(MakeDirectoriesTest, CreatesMissingParentsWithMode) {
  hx5test::TempRoot temp;
  const std::string path = temp.base() + "a/b/c";
  ASSERT_TRUE(hx5::MakeDirectories(path, 0700));
  EXPECT_TRUE(fs::is_directory(path));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Existing folders are fine.
  EXPECT_TRUE(hx5::MakeDirectories(path + "/"));
}

TEST(MakeDirectoriesTest, FailsWhereAFileBlocksThePath) {
  hx5test::TempRoot temp;
  hx5test::WriteFileText(temp.base() + "file", "x");
  // "file" exists but is no folder, so nothing can be created below it.
  EXPECT_FALSE(hx5::MakeDirectories(temp.base() + "file/sub"));
  EXPECT_FALSE(hx5::MakeDirectories(""));
}

}  // namespace
