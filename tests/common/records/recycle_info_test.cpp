/*
 * Checks how CHx5mRecycleInfo reads and updates HX5RCYCL.DAT, an INI-style text file with one
 * section. Reading falls back to defaults instead of failing, while a write that cannot be done is
 * reported to the caller. Each test puts a file, or a folder of the same name, into a temporary
 * home folder, runs the record and then looks at getters, file text and diagnostic log.
 */
#include "common/records/recycle_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/system_info.h"
#include "support/temp_root.h"

namespace {

class RecycleInfoTest : public testing::Test {
 protected:
  RecycleInfoTest() { ResetSystemInfoCache(); }
  ~RecycleInfoTest() override { ResetSystemInfoCache(); }
  hx5test::TempRoot root_;
};

// The file as the uninstaller leaves it (CR LF, Shift-JIS comments).
const char kUninstalled[] =
    ";**********************************************************\r\n"
    "; 再利用管理情報\r\n"
    ";**********************************************************\r\n"
    "\r\n"
    "[RecycleFileInfo]\r\n"
    "\r\n"
    ";構成情報ファイルの利用状態\r\n"
    "ManagementFileStatus=Uninstall\r\n"
    "\r\n"
    ";アンインストール時間\r\n"
    "UninstallTime=1767225599\r\n"
    "\r\n"
    ";ＵＰＳ名称\r\n"
    "UPSName=HX-1500\r\n";

TEST_F(RecycleInfoTest, ReadsTheUninstallersFile) {
  root_.WriteHomeFile("hx5rcycl.dat", kUninstalled);
  CHx5mRecycleInfo info;
  EXPECT_TRUE(info.ReadFile());
  EXPECT_EQ(info.GetManagementFileStatus(), "Uninstall");
  EXPECT_EQ(info.GetUpsName(), "HX-1500");
  EXPECT_EQ(info.GetUninstallTime(), 1767225599u);
}

TEST_F(RecycleInfoTest, DefaultsWhenTheFileDoesNotSay) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file; "/": a folder in its place
    bool logged;
  };
  // An empty section is logged just like a missing one. A section that holds some other key counts
  // as found, so the status is defaulted without a log entry.
  const Case cases[] = {
      {"NoFile", nullptr, false},
      {"NoSection", "[Other]\r\nManagementFileStatus=Install\r\n", true},
      {"EmptySection", "[RecycleFileInfo]\r\n", true},
      {"Unreadable", "/", true},
      {"SectionWithoutStatus", "[RecycleFileInfo]\r\nUPSName=X\r\n", false},
  };
  for (const Case& c : cases) {
    // Each case has its own root, so a log entry from one case cannot satisfy the next. The folder
    // changes with it, which is why the cache is reset inside the loop.
    hx5test::TempRoot root;
    ResetSystemInfoCache();
    if (c.file != nullptr && std::string_view(c.file) == "/") {
      // A folder under the file's name exists but cannot be read as a file, which must be logged,
      // unlike a missing file.
      std::filesystem::create_directory(root.home() + "HX5RCYCL.DAT");
    } else if (c.file != nullptr) {
      root.WriteHomeFile("HX5RCYCL.DAT", c.file);
    }
    CHx5mRecycleInfo info;
    // Shows that ReadFile sets the default itself: a leftover "stale" would mean the old status
    // survived the read.
    info.SetManagementFileStatus("stale");
    EXPECT_TRUE(info.ReadFile()) << c.name;
    EXPECT_EQ(info.GetManagementFileStatus(), "Execute") << c.name;
    EXPECT_EQ(info.GetUninstallTime(), 0u) << c.name;
    // Compares both ways, so an entry that should not be there fails the case too.
    EXPECT_EQ(root.DiagLogText().find("HX5RCYCL.DAT") != std::string::npos, c.logged)
        << c.name << ": " << root.DiagLogText();
  }
  ResetSystemInfoCache();
}

TEST_F(RecycleInfoTest, WritesTheStatusAndACommentWhenThereIsOne) {
  root_.WriteHomeFile("HX5RCYCL.DAT", kUninstalled);
  CHx5mRecycleInfo info;
  ASSERT_TRUE(info.ReadFile());
  info.SetManagementFileStatus("NonExecute");
  ASSERT_TRUE(info.WriteFile());
  std::string text = hx5test::ReadFileText(root_.home() + "HX5RCYCL.DAT");
  EXPECT_NE(text.find("ManagementFileStatus=NonExecute\r\n"), std::string::npos) << text;
  // No comment text has been set yet, so the key must be left out rather than written empty.
  EXPECT_EQ(text.find("Comment"), std::string::npos) << text;
  // The name and the comment lines were not changed, so they must come through the write.
  EXPECT_NE(text.find("UPSName=HX-1500\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("; 再利用管理情報"), std::string::npos);

  info.SetComment("UPS changed");
  ASSERT_TRUE(info.WriteFile());
  text = hx5test::ReadFileText(root_.home() + "HX5RCYCL.DAT");
  EXPECT_NE(text.find("Comment=UPS changed"), std::string::npos) << text;
}

TEST_F(RecycleInfoTest, FailedWriteIsReported) {
  // The folder takes the file's place, so the write has nothing it can open.
  std::filesystem::create_directory(root_.home() + "HX5RCYCL.DAT");
  CHx5mRecycleInfo info;
  info.SetManagementFileStatus("Execute");
  EXPECT_FALSE(info.WriteFile());
  EXPECT_NE(root_.DiagLogText().find("HX5RCYCL.DAT"), std::string::npos) << root_.DiagLogText();
}

}  // namespace
