// The log opener: the explanation of each shell result, when the box is
// shown and what it says, and the monthly files found without case.
#include "console/dialogs/shell_opener.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_names.h"
#include "support/temp_root.h"

namespace {

using hx5console::CShellOpener;
using hx5console::ShellErrorText;
using hx5console::ShellOpenerServices;

// The rows around the edge matter most: 32 still has a text of its own and 33 has none. Zero
// counts as a failure, and results without an entry, such as 4 or -1, share the unknown text.
TEST(ShellErrorText, ExplainsEveryFailureAndNoSuccess) {
  struct Case {
    int result;
    // Null marks a success, for which no text may come back.
    const char* text;
  };
  const char* const unknown = "不明なｴﾗｰが発生しました。";
  const Case cases[] = {
      {0, "ﾒﾓﾘまたはﾘｿｰｽが不足しています。"},
      {2, "指定されたﾌｧｲﾙが見つかりませんでした。"},
      {3, "指定されたﾊﾟｽが見つかりませんでした。"},
      {5, "ｵﾍﾟﾚｰｼｮﾝｼｽﾃﾑが、指定されたﾌｧｲﾙへのｱｸｾｽを拒否しました。"},
      {8, "操作を完了するのに十分なﾒﾓﾘがありません。 "},
      {11, ".exe ﾌｧｲﾙが無効です。Win32 の .exe ではないか、.exe ｲﾒｰｼﾞ内にｴﾗｰがあります。"},
      {26, "共有違反が発生しました。"},
      {27, "ﾌｧｲﾙ名の関連付けが不完全または無効です。"},
      {28, "要求がﾀｲﾑｱｳﾄしたので、DDE ﾄﾗﾝｻﾞｸｼｮﾝを完了できませんでした。"},
      {29, "DDE ﾄﾗﾝｻﾞｸｼｮﾝが失敗しました。"},
      {30, "ほかの DDE ﾄﾗﾝｻﾞｸｼｮﾝが現在処理中なので、DDE ﾄﾗﾝｻﾞｸｼｮﾝを完了できませんでした。"},
      {31, "指定されたﾌｧｲﾙ拡張子に関連付けられたｱﾌﾟﾘｹｰｼｮﾝがありません。"},
      {32, "指定されたﾀﾞｲﾅﾐｯｸﾘﾝｸﾗｲﾌﾞﾗﾘ（DLL）が見つかりませんでした。"},
      {1, unknown},
      {4, unknown},
      {25, unknown},
      {-1, unknown},
      {33, nullptr},
      {42, nullptr},
  };
  for (const Case& c : cases) {
    const char* text = ShellErrorText(c.result);
    if (c.text == nullptr) {
      EXPECT_EQ(text, nullptr) << c.result;
    } else {
      // A missing text ends the whole test here, so the comparison below has a string to read.
      ASSERT_NE(text, nullptr) << c.result;
      EXPECT_STREQ(text, c.text) << c.result;
    }
  }
}

// Replaces the opener's process-wide services with recorders, so no test using them shows a box or
// starts a program.
class ShellOpenerTest : public testing::Test {
 protected:
  ShellOpenerTest() {
    // SetServices hands back the services it replaces. The lambdas hold this fixture's address, so
    // the destructor must put the old ones back before the members go.
    saved_ = CShellOpener::SetServices(ShellOpenerServices{
        [this](const std::string& text, const std::string& caption) { boxes_.push_back(caption + "|" + text); },
        [this](const std::string& path) {
          opened_.push_back(path);
          // Read at the time of the call, so a test can change the result after the services are
          // installed.
          return result_;
        }});
  }
  ~ShellOpenerTest() override { CShellOpener::SetServices(saved_); }

  hx5test::TempRoot temp_;
  ShellOpenerServices saved_;
  // The lowest result without an error text, so a test that leaves it alone sees a success.
  int result_ = 33;
  std::vector<std::string> opened_;
  // Caption and text are joined by a bar, so one comparison checks both.
  std::vector<std::string> boxes_;
};

// The flag decides only about the box: result 2 is returned and the path is opened once with
// either value.
TEST_F(ShellOpenerTest, ExplainsAFailureOnlyWhenAsked) {
  struct Case {
    int result;
    bool showErrors;
    std::vector<std::string> boxes;
  };
  const std::string path = temp_.home() + "SETLOG/CBOOT/202401.CSV";
  const Case cases[] = {
      {33, true, {}},
      {42, true, {}},
      {2, true, {"UPSTrellan|" + path + "\n\n指定されたﾌｧｲﾙが見つかりませんでした。"}},
      {31, true, {"UPSTrellan|" + path + "\n\n指定されたﾌｧｲﾙ拡張子に関連付けられたｱﾌﾟﾘｹｰｼｮﾝがありません。"}},
      {1, true, {"UPSTrellan|" + path + "\n\n不明なｴﾗｰが発生しました。"}},
      {2, false, {}},
      {31, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.result << (c.showErrors ? " shown" : " quiet"));
    // The records outlive a row and would otherwise carry its calls into the next.
    boxes_.clear();
    opened_.clear();
    result_ = c.result;
    EXPECT_EQ(CShellOpener().OpenLogFile(path, c.showErrors), c.result);
    EXPECT_EQ(opened_, std::vector<std::string>{path});
    EXPECT_EQ(boxes_, c.boxes);
  }
}

TEST_F(ShellOpenerTest, FindsTheMonthlyFileWhateverItsCase) {
  // Neither file is spelled like the path asked for: folders and extension differ in case, each in
  // another mixture.
  temp_.WriteHomeFile("setlog/cboot/202401.csv", "x");
  temp_.WriteHomeFile("setlog/CTest/202412.Csv", "x");
  struct Case {
    const char* folder;
    int year, month;
    // Both are relative to the home folder: the path MonthlyLogPath builds, and the one the opener
    // must receive.
    std::string asked, opened;
  };
  const Case cases[] = {
      {hx5::files::kShutdownControlLogFolder, 2024, 1, "SETLOG/CBOOT/202401.CSV", "setlog/cboot/202401.csv"},
      {hx5::files::kSelfTestControlLogFolder, 2024, 12, "SETLOG/CTEST/202412.CSV", "setlog/CTest/202412.Csv"},
      // a month without records: the path as written
      {hx5::files::kSelfTestControlLogFolder, 2025, 3, "SETLOG/CTEST/202503.CSV", "setlog/CTest/202503.CSV"},
      {hx5::files::kAlertSetupLogFolder, 2025, 3, "SETLOG/SCUSTOM/202503.CSV", "setlog/SCUSTOM/202503.CSV"},
  };
  for (const Case& c : cases) {
    const std::string path = hx5console::MonthlyLogPath(c.folder, c.year, c.month);
    EXPECT_EQ(path, temp_.home() + c.asked);
    opened_.clear();
    CShellOpener().OpenLogFile(path, false);
    // Parts found on disk take the disk's spelling and the rest stays as asked: with only setlog
    // present, SETLOG/SCUSTOM/202503.CSV becomes setlog/SCUSTOM/202503.CSV.
    EXPECT_EQ(opened_, std::vector<std::string>{temp_.home() + c.opened}) << c.asked;
  }
}

TEST_F(ShellOpenerTest, AMissingMonthIsExplainedWithoutStartingAnything) {
  // The returned recorders are dropped on purpose: saved_ still holds the services from before the
  // fixture, and those are what the destructor restores.
  CShellOpener::SetServices(ShellOpenerServices{
      [this](const std::string& text, const std::string& caption) { boxes_.push_back(caption + "|" + text); },
      nullptr});  // the desktop's own opener
  const std::string path = hx5console::MonthlyLogPath(hx5::files::kShutdownControlLogFolder, 2024, 2);
  // January exists and February is asked for, so the folder is found and only the file is missing,
  // which gives result 2.
  temp_.WriteHomeFile("SETLOG/CBOOT/202401.CSV", "x");
  EXPECT_EQ(CShellOpener().OpenLogFile(path, true), 2);
  EXPECT_EQ(boxes_, std::vector<std::string>{"UPSTrellan|" + path + "\n\n指定されたﾌｧｲﾙが見つかりませんでした。"});
}

}  // namespace
