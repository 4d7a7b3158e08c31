// The checks as the console meets them: this program's file name is
// "hx5console", its main window is titled "UPSTrellan", and its choices go
// to HX5Console.ini in the program folder, beside the console's own
// settings. Links libhxaact_ui.so as the console does.
#include <QCursor>
#include <QWidget>

#include <regex>

#include <gtest/gtest.h>

#include "alertlib_ui/hxaact_ui.h"
#include "alertlib_ui/ui_services.h"
#include "support/temp_root.h"
#include "support/qt/dialog_driver.h"
#include "support/qt/qt_test_app.h"

namespace {

using hx5test::Click;
using hx5test::DialogDriver;
using hx5test::ControlText;
using hx5test::SetChecked;

// The console's own settings, which a recorded choice has to leave unchanged at the front of the
// file.
constexpr char kConsoleSettings[] = "[SETTING]\r\nInterval=5\r\n";
// Part of a regular expression, with the line end included, since the stamp holds the real time of
// the test run.
constexpr char kStampPattern[] = "STAMP=20[0-9]{2}/[01][0-9]/[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\r\n";

// Counts its calls in the fixture's int, so a test can prove that a remembered choice skips the
// measurement and not just the dialog.
class CountingMemory : public hx5ui::MemorySource {
 public:
  CountingMemory(std::uint64_t kb, int* asked) : kb_(kb), asked_(asked) {}
  std::optional<std::uint64_t> FreeKb() override {
    ++*asked_;
    return kb_;
  }

 private:
  std::uint64_t kb_;
  int* asked_;
};

class OldBrowser : public hx5ui::BrowserVersionSource {
 public:
  std::optional<std::string> Version() override { return "5.50.4134.600"; }
};

class NoMessageBoxes : public hx5ui::MessageBoxService {
 public:
  // A call is a failure by itself, so the fixture's tests also check that no message box appears.
  void Warning(std::string_view, std::string_view) override { ADD_FAILURE() << "unexpected message box"; }
};

// Sets the scene before each test: a settings file, a shown main window the checks can find by its
// title, and 1,000 KB free, which is too little for the memory requests below. The destructor body
// removes the services before the members go, as the memory source holds a pointer to
// memoryAsked_.
class ConsoleChecks : public testing::Test {
 protected:
  ConsoleChecks() {
    temp_.WriteHomeFile("HX5Console.ini", kConsoleSettings);
    hx5ui::SetMemorySource(std::make_unique<CountingMemory>(1000, &memoryAsked_));
    hx5ui::SetMessageBoxService(std::make_unique<NoMessageBoxes>());
    mainWindow_.setWindowTitle("UPSTrellan");
    mainWindow_.show();
  }
  ~ConsoleChecks() override {
    hx5ui::SetMemorySource(nullptr);
    hx5ui::SetBrowserVersionSource(nullptr);
    hx5ui::SetMessageBoxService(nullptr);
  }

  std::string Settings() const { return hx5test::ReadFileText(temp_.home() + "HX5Console.ini"); }

  hx5test::TempRoot temp_;
  int memoryAsked_ = 0;
  QWidget mainWindow_;
};

TEST_F(ConsoleChecks, ShortOfMemoryTheUserMayGoOnAndIsNotAskedAgain) {
  bool mainWindowDisabled = false;
  DialogDriver driver("2000", [&](QDialog& dialog) {
    EXPECT_EQ(hx5test::Cp932(dialog.windowTitle()), "Halvo-NEX　ﾘｿｰｽﾁｪｯｸ(hx5console)");
    EXPECT_EQ(ControlText(dialog, "2001"), "ﾒﾓﾘ不足のため、起動できません。\n他のｱﾌﾟﾘｹｰｼｮﾝを終了させた後、再起動してください。");
    // Read inside the handler, because the window is enabled again by the time the check returns.
    mainWindowDisabled = !mainWindow_.isEnabled();
    SetChecked(dialog, "2000", true);
    Click(dialog, "1");
  });
  // In general operation hx5console needs more than 2,300 KB, so 1,000 brings up the dialog.
  EXPECT_EQ(D_cm_ResourceCheck(1, 0, 0, true), 1);
  EXPECT_EQ(driver.shown(), 1);
  EXPECT_TRUE(mainWindowDisabled);
  EXPECT_TRUE(mainWindow_.isEnabled());
  // regex_match has to cover the whole file, so a second section or a changed setting would fail.
  const std::regex expected(std::string("\\[SETTING\\]\r\nInterval=5\r\n\r\n\\[CHK_RESOURCE_DIALOG\\]\r\n") +
                            kStampPattern + "RESOURCE_SHOW_DIALOG=1\r\n");
  EXPECT_TRUE(std::regex_match(Settings(), expected)) << Settings();

  // From now on both resource checks go on without asking or looking.
  memoryAsked_ = 0;
  DialogDriver again("2000", [](QDialog& dialog) { dialog.reject(); });
  EXPECT_EQ(D_cm_ResourceCheck(1, 0, 0, true), 1);
  // Obeys the same recorded choice as the check before. Without it, this check would show its
  // message box first, which NoMessageBoxes turns into a failure.
  EXPECT_EQ(D_cm_ResourceCheckW9X(1, 0, 0, 0), 1);
  EXPECT_FALSE(again.ran());
  // The count was set back to 0 after the first check, so 0 here means that the settings file
  // alone decided.
  EXPECT_EQ(memoryAsked_, 0);
}

TEST_F(ConsoleChecks, LeavingWithoutTheBoxRefusesAndAsksAgain) {
  // Two rounds show that a recorded 0 keeps the dialog coming: a growth of 8,000 KB against 1,000
  // free warns each time.
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    DialogDriver driver("2000", [](QDialog& dialog) { Click(dialog, "1"); });
    EXPECT_EQ(D_cm_ResourceCheck(1, 1000, 9000, false), 0);
    EXPECT_EQ(driver.shown(), 1);
  }
  // The second choice replaced the first one's lines.
  const std::regex expected(std::string("\\[SETTING\\]\r\nInterval=5\r\n\r\n\\[CHK_RESOURCE_DIALOG\\]\r\n") +
                            kStampPattern + "RESOURCE_SHOW_DIALOG=0\r\n");
  EXPECT_TRUE(std::regex_match(Settings(), expected)) << Settings();
}

TEST_F(ConsoleChecks, BrowserChoiceIsKeptBesideTheOthers) {
  hx5ui::SetBrowserVersionSource(std::make_unique<OldBrowser>());
  bool mainWindowDisabled = false;
  DialogDriver driver("2002", [&](QDialog& dialog) {
    EXPECT_EQ(hx5test::Cp932(dialog.windowTitle()), "Halvo-NEX IEﾊﾞｰｼﾞｮﾝﾁｪｯｸ(hx5console)");
    // The main window's caption is put into the sentence; in a program without a caption that
    // place in the text stays empty.
    EXPECT_NE(ControlText(dialog, "2007").find("UPSTrellanの動作が不安定になることがあります。"), std::string::npos);
    mainWindowDisabled = !mainWindow_.isEnabled();
    SetChecked(dialog, "2008", true);
    Click(dialog, "1");
  });
  D_cm_IEVersionCheck();
  EXPECT_EQ(driver.shown(), 1);
  EXPECT_TRUE(mainWindowDisabled);
  EXPECT_TRUE(mainWindow_.isEnabled());
  // The browser choice has its own section and key, so both checks can keep their answers in one
  // file.
  const std::regex expected(std::string("\\[SETTING\\]\r\nInterval=5\r\n\r\n\\[CHK_IE_VERSION_DIALOG\\]\r\n") +
                            kStampPattern + "IE_VERSION_SHOW_DIALOG=1\r\n");
  EXPECT_TRUE(std::regex_match(Settings(), expected)) << Settings();

  // The old version is still installed, so it is the recorded choice that keeps the dialog away.
  DialogDriver again("2002", [](QDialog& dialog) { dialog.reject(); });
  D_cm_IEVersionCheck();
  EXPECT_FALSE(again.ran());
}

TEST_F(ConsoleChecks, ScreenSaverStopWithTheSessionBusUnreachableMovesTheCursor) {
  const struct {
    int x;
    int expectedX;
  } cases[] = {{5, 15}, {10, 0}};
  // The fixture installs no query, so the real one is asked and, with no bus to reach, counts as
  // running. From 5 the cursor moves right by 10, from 10 it moves left by 10.
  for (const auto& c : cases) {
    QCursor::setPos(c.x, 100);
    D_cm_ScreenSaverStop(&mainWindow_);
    EXPECT_EQ(QCursor::pos(), QPoint(c.expectedX, 100)) << "from x " << c.x;
  }
}

}  // namespace
