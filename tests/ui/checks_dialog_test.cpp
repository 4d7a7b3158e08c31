// The checks as a program outside the product's table sees them: no
// caption, no settings file, so every check is made.
#include <QCoreApplication>
#include <QTimer>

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

// Each title ends with the running program's name in parentheses; the console's tests expect
// hx5console in the same place.
constexpr char kResourceTitle[] = "Halvo-NEX　ﾘｿｰｽﾁｪｯｸ(ui_tests)";
constexpr char kBrowserTitle[] = "Halvo-NEX IEﾊﾞｰｼﾞｮﾝﾁｪｯｸ(ui_tests)";

// Gives the same amount on each call; an empty optional means that the free memory is unknown.
class FixedMemory : public hx5ui::MemorySource {
 public:
  explicit FixedMemory(std::optional<std::uint64_t> kb) : kb_(kb) {}
  std::optional<std::uint64_t> FreeKb() override { return kb_; }

 private:
  std::optional<std::uint64_t> kb_;
};

// An empty version means that none could be found, which the check treats like one that is too
// old: the dialog appears.
class FixedBrowserVersion : public hx5ui::BrowserVersionSource {
 public:
  explicit FixedBrowserVersion(std::optional<std::string> version) : version_(std::move(version)) {}
  std::optional<std::string> Version() override { return version_; }

 private:
  std::optional<std::string> version_;
};

struct ShownBox {
  std::string caption;
  std::string text;
};

class RecordingMessageBoxes : public hx5ui::MessageBoxService {
 public:
  // The vector belongs to the caller and has to outlive this service, which is handed over to the
  // library while the test goes on reading the vector.
  explicit RecordingMessageBoxes(std::vector<ShownBox>* shown) : shown_(shown) {}
  void Warning(std::string_view caption, std::string_view text) override {
    // The views are copied, since they need not stay valid after the call returns.
    shown_->push_back({std::string(caption), std::string(text)});
  }

 private:
  std::vector<ShownBox>* shown_;
};

// Runs the event loop until something quits it (0), or gives 42 after
// waitMs.
int RunLoopBriefly(int waitMs = 300) {
  QTimer guard;
  guard.setSingleShot(true);
  // The guard dies with this function, so when something else ends the loop early, no late timeout
  // is left to end a later loop with 42.
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(42); });
  guard.start(waitMs);
  return QCoreApplication::exec();
}

// Services are installed through free functions and would stay in place after a test, so the
// destructor takes them out. Its body runs before the members are destroyed, which drops the
// service holding a pointer to boxes_ while boxes_ still exists.
class DialogChecks : public testing::Test {
 protected:
  DialogChecks() { hx5ui::SetMessageBoxService(std::make_unique<RecordingMessageBoxes>(&boxes_)); }
  ~DialogChecks() override {
    hx5ui::SetMemorySource(nullptr);
    hx5ui::SetBrowserVersionSource(nullptr);
    hx5ui::SetMessageBoxService(nullptr);
  }

  hx5test::TempRoot temp_;
  std::vector<ShownBox> boxes_;
};

enum class Leave { kConfirm, kCloseWindow };

// The result follows the tick alone: closing the window with the box ticked gives 1 just as
// confirming does, and confirming without it gives 0.
struct LeaveCase {
  bool ticked;
  Leave leave;
  int result;
};

TEST_F(DialogChecks, ResourceDialogGoesOnOnlyWithTheBoxTicked) {
  // 1,000 KB is below the 20,000 KB asked for at start (when 0), so the check has to show its
  // dialog.
  hx5ui::SetMemorySource(std::make_unique<FixedMemory>(1000));
  const LeaveCase cases[] = {
      {false, Leave::kConfirm, 0},
      {true, Leave::kConfirm, 1},
      {false, Leave::kCloseWindow, 0},
      {true, Leave::kCloseWindow, 1},
  };
  for (const LeaveCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "ticked " << c.ticked << (c.leave == Leave::kConfirm ? " confirm" : " close"));
    // The driver has to exist before the check is called, because the call returns only after the
    // handler has left the dialog.
    DialogDriver driver("2000", [&](QDialog& dialog) {
      EXPECT_EQ(hx5test::Cp932(dialog.windowTitle()), kResourceTitle);
      EXPECT_EQ(ControlText(dialog, "2001"),
                "ﾒﾓﾘ不足になる可能性があります。\n他のｱﾌﾟﾘｹｰｼｮﾝを終了させるか、を終了してください。\n");
      EXPECT_EQ(ControlText(dialog, "2000"), "今後、このﾀﾞｲｱﾛｸﾞを表示しない。");
      EXPECT_EQ(ControlText(dialog, "1"), "確認");
      SetChecked(dialog, "2000", c.ticked);
      if (c.leave == Leave::kConfirm) {
        Click(dialog, "1");
      } else {
        dialog.close();
      }
    });
    EXPECT_EQ(D_cm_ResourceCheck(0, 0, 0, false), c.result);
    // Without a dialog the expectations in the handler would not run, so the count also proves
    // that they did.
    EXPECT_EQ(driver.shown(), 1);
  }
}

struct QuietCase {
  std::optional<std::uint64_t> freeKb;
  int when;
  long fromKb;
  long toKb;
  bool general;
  int result;
};

TEST_F(DialogChecks, EnoughOrUnknownMemoryShowsNoDialog) {
  // 20,000 KB just meets the need at start. Growing from 1,000 to 5,000 KB takes 4,000, which
  // 4,001 exceeds. Shrinking from 3,000 to 2,000 needs nothing, so even 0 KB free will do. Unknown
  // memory refuses with 0 and still shows no dialog.
  const QuietCase cases[] = {
      {20000, 0, 0, 0, false, 1},
      {4001, 1, 1000, 5000, false, 1},
      {0, 1, 3000, 2000, false, 1},
      {std::nullopt, 0, 0, 0, false, 0},
      {std::nullopt, 1, 0, 0, true, 0},
  };
  for (const QuietCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "free " << c.freeKb.value_or(0) << " when " << c.when);
    hx5ui::SetMemorySource(std::make_unique<FixedMemory>(c.freeKb));
    // Rejects a dialog that should not appear, so a failure shows up in ran() instead of leaving
    // the test waiting.
    DialogDriver driver("2000", [](QDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(D_cm_ResourceCheck(c.when, c.fromKb, c.toKb, c.general), c.result);
    EXPECT_FALSE(driver.ran());
  }
}

TEST_F(DialogChecks, ResourceCheckWhileItsDialogIsOnScreenRefusesAtOnce) {
  hx5ui::SetMemorySource(std::make_unique<FixedMemory>(1000));
  // This and the next value fail the checks below, so a handler that does not run cannot pass for
  // a refusal.
  int nestedResult = -1;
  bool nestedDialog = true;
  DialogDriver driver("2000", [&](QDialog& outer) {
    DialogDriver nested("2000", [](QDialog& dialog) { dialog.reject(); }, &outer);
    // Called while the outer dialog is open, this second check gives 0 without a dialog of its
    // own, and the outer one can still be ticked and confirmed to give 1.
    nestedResult = D_cm_ResourceCheck(1, 0, 0, true);
    nestedDialog = nested.ran();
    SetChecked(outer, "2000", true);
    Click(outer, "1");
  });
  EXPECT_EQ(D_cm_ResourceCheck(1, 0, 0, true), 1);
  EXPECT_EQ(nestedResult, 0);
  EXPECT_FALSE(nestedDialog);
}

TEST_F(DialogChecks, Win9xCheckTellsResourcesAreMissingThenWarns) {
  for (const bool ticked : {false, true}) {
    SCOPED_TRACE(ticked ? "ticked" : "not ticked");
    // The fixture lasts for both rounds, so the box of the first would be counted again in the
    // second.
    boxes_.clear();
    DialogDriver driver("2000", [&](QDialog& dialog) {
      EXPECT_EQ(hx5test::Cp932(dialog.windowTitle()), kResourceTitle);
      EXPECT_EQ(ControlText(dialog, "2001"),
                "ﾒﾓﾘ不足のため、操作できません。\n他のｱﾌﾟﾘｹｰｼｮﾝを終了させるか、UPSTrellanを終了してください。\n");
      EXPECT_EQ(boxes_.size(), 1u) << "the message box comes first";
      SetChecked(dialog, "2000", ticked);
      Click(dialog, "1");
    });
    // The resources cannot be read, so the check warns even at start, and the tick alone settles
    // the result.
    EXPECT_EQ(D_cm_ResourceCheckW9X(0, 0, 0, 0), ticked ? 1 : 0);
    EXPECT_EQ(driver.shown(), 1);
    // ASSERT, since the next lines index the first box.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, "UPSTrellan");
    EXPECT_EQ(boxes_[0].text,
              "”RSRC32.dll”がみつからないため、ﾘｿｰｽのﾁｪｯｸが行えません。\n"
              "”RSRC32.dll”のｲﾝｽﾄｰﾙはHalvo-NEXﾕｰｻﾞｰｽﾞ･ｶﾞｲﾄﾞを参照してください。\n");
  }
}

TEST_F(DialogChecks, DefaultBrowserVersionPassesWithoutADialog) {
  DialogDriver driver("2002", [](QDialog& dialog) { dialog.reject(); });
  D_cm_IEVersionCheck();
  EXPECT_FALSE(driver.ran());
  // 42 means that the loop ran until its guard: the check asked for no exit.
  EXPECT_EQ(RunLoopBriefly(), 42);
}

enum class Choice { kContinue, kExit, kCloseWindow };

struct ChoiceCase {
  Choice choice;
  int loopResult;  // 0: the program was told to end
};

TEST_F(DialogChecks, OnlyExitInTheBrowserDialogEndsTheProgram) {
  hx5ui::SetBrowserVersionSource(std::make_unique<FixedBrowserVersion>("5.50.4134.600"));
  // 42 is the guard's timeout, so the program was left running. The box is ticked in each case,
  // which shows that the tick does not decide about ending.
  const ChoiceCase cases[] = {{Choice::kContinue, 42}, {Choice::kExit, 0}, {Choice::kCloseWindow, 42}};
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.choice));
    DialogDriver driver("2002", [&](QDialog& dialog) {
      EXPECT_EQ(hx5test::Cp932(dialog.windowTitle()), kBrowserTitle);
      EXPECT_EQ(ControlText(dialog, "2007"),
                "Internet Explorerのﾊﾞｰｼﾞｮﾝが5.5SP1以上でありません。\n"
                "Internet Explorerのﾊﾞｰｼﾞｮﾝを5.5SP1以上にしてください。\n"
                "なお、継続する場合は、の動作が不安定になることがあります。");
      EXPECT_EQ(ControlText(dialog, "2008"), "今後、このﾀﾞｲｱﾛｸﾞを表示しない。");
      EXPECT_EQ(ControlText(dialog, "1"), "継続");
      EXPECT_EQ(ControlText(dialog, "2"), "終了");
      SetChecked(dialog, "2008", true);
      if (c.choice == Choice::kContinue) Click(dialog, "1");
      if (c.choice == Choice::kExit) Click(dialog, "2");
      if (c.choice == Choice::kCloseWindow) dialog.close();
    });
    D_cm_IEVersionCheck();
    EXPECT_EQ(driver.shown(), 1);
    // Checked before the program's loop runs, the exit still arrives.
    EXPECT_EQ(RunLoopBriefly(), c.loopResult);
  }
}

TEST_F(DialogChecks, ExitFromInsideTheRunningLoopEndsIt) {
  hx5ui::SetBrowserVersionSource(std::make_unique<FixedBrowserVersion>(std::nullopt));
  DialogDriver driver("2002", [](QDialog& dialog) { Click(dialog, "2"); });
  // Starts the check from inside the loop, where the exit has to end the loop already running
  // rather than one still to come. The 10,000 ms are only an upper limit; a lost exit would end in
  // 42.
  QTimer::singleShot(0, [] { D_cm_IEVersionCheck(); });
  EXPECT_EQ(RunLoopBriefly(10000), 0);
  EXPECT_EQ(driver.shown(), 1);
}

TEST_F(DialogChecks, BrowserCheckWhileItsDialogIsOnScreenReturnsAtOnce) {
  hx5ui::SetBrowserVersionSource(std::make_unique<FixedBrowserVersion>("5.0"));
  // Starts as true, so only a nested check that ran without a dialog can make the test pass.
  bool nestedDialog = true;
  DialogDriver driver("2002", [&](QDialog& outer) {
    DialogDriver nested("2002", [](QDialog& dialog) { dialog.reject(); }, &outer);
    D_cm_IEVersionCheck();
    nestedDialog = nested.ran();
    Click(outer, "1");
  });
  D_cm_IEVersionCheck();
  EXPECT_EQ(driver.shown(), 1);
  EXPECT_FALSE(nestedDialog);
}

}  // namespace
