// The register of open dialogs: what the exit closes and how, and dialogs
// that leave the register while being closed.
#include "console/dialogs/open_dialogs.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/dialogs/captions.h"

namespace {

using hx5console::OpenDialogGuard;
using hx5console::OpenDialogKind;
using hx5console::OpenDialogs;

// A dialog that leaves the register when it is closed, as a window does.
struct FakeDialog {
  // The close callback captures this, so a FakeDialog has to stay at one address while it is
  // registered. The guard is created in the body, once the title and the log it will use are in
  // place.
  FakeDialog(OpenDialogs& dialogs, std::string title, OpenDialogKind kind, std::vector<std::string>& closed)
      : title(title), closedLog(closed) {
    guard.emplace(title, kind, [this] { Close(); }, dialogs);
  }
  // Dropping the guard here takes the entry out of the register while the register is still in the
  // middle of closing dialogs, so its pass has to cope with entries vanishing under it.
  void Close() {
    closedLog.push_back(title);
    guard.reset();
  }
  std::string title;
  std::vector<std::string>& closedLog;
  // Optional so that the dialog can leave the register while the object itself lives on.
  std::optional<OpenDialogGuard> guard;
};

TEST(OpenDialogsTest, ExitEndsTheProductsMessageBoxesAndEachKnownDialog) {
  OpenDialogs dialogs;
  std::vector<std::string> closed;
  // Held by pointer because growth of the vector must not move a dialog whose callback refers to
  // it.
  std::vector<std::unique_ptr<FakeDialog>> open;
  auto add = [&](const char* title, OpenDialogKind kind) {
    open.push_back(std::make_unique<FakeDialog>(dialogs, title, kind, closed));
  };
  add(console_caption::kProductName, OpenDialogKind::kMessageBox);
  add(console_caption::kProperty, OpenDialogKind::kDialog);
  add(console_caption::kProductNameBlank, OpenDialogKind::kDialog);
  add(console_caption::kProductName, OpenDialogKind::kMessageBox);
  add("other box", OpenDialogKind::kMessageBox);
  add("UPM管理情報修正", OpenDialogKind::kDialog);
  ASSERT_EQ(dialogs.Count(), 6u);

  dialogs.CloseForExit();
  // Message boxes with the product name go first, both of them. The dialogs follow in the order of
  // the exit's title list, not in the order they were opened: the property dialog was added before
  // the blank-ended title but closes after it.
  const std::vector<std::string> expected = {console_caption::kProductName, console_caption::kProductName,
                                             console_caption::kProductNameBlank, console_caption::kProperty};
  EXPECT_EQ(closed, expected);
  // What remains is the message box with another title and the dialog whose title the exit does
  // not list.
  EXPECT_EQ(dialogs.Count(), 2u);
  EXPECT_TRUE(dialogs.IsOpen("other box"));
  EXPECT_FALSE(dialogs.IsOpen(console_caption::kProperty));
}

TEST(OpenDialogsTest, ClosesByTitleAndKind) {
  OpenDialogs dialogs;
  std::vector<std::string> closed;
  int boxCloses = 0, firstCloses = 0, secondCloses = 0;
  // These callbacks only count and leave their guards in place, so the entries stay registered
  // after being asked. The counters are declared before the guards and so outlive them.
  const OpenDialogGuard box(console_caption::kAbout, OpenDialogKind::kMessageBox, [&] { ++boxCloses; }, dialogs);
  const OpenDialogGuard first(console_caption::kAbout, OpenDialogKind::kDialog, [&] { ++firstCloses; }, dialogs);
  const OpenDialogGuard second(console_caption::kAbout, OpenDialogKind::kDialog, [&] { ++secondCloses; }, dialogs);

  // A dialog is asked, the latest of its title; message boxes are left.
  EXPECT_TRUE(dialogs.CloseDialog(console_caption::kAbout));
  EXPECT_EQ(secondCloses, 1);
  EXPECT_EQ(firstCloses, 0);
  EXPECT_EQ(boxCloses, 0);
  EXPECT_FALSE(dialogs.CloseDialog(console_caption::kProgress));

  // The answer is the number of boxes asked. The two dialogs share the title but are of the other
  // kind, so their sum stays at the 1 from before.
  EXPECT_EQ(dialogs.CloseMessageBoxes(console_caption::kAbout), 1);
  EXPECT_EQ(boxCloses, 1);
  EXPECT_EQ(firstCloses + secondCloses, 1);
}

TEST(OpenDialogsTest, AGuardLeavesWhenItGoes) {
  OpenDialogs& console = OpenDialogs::Console();
  // The console's register is shared by the whole process, so the test measures against the count
  // it finds instead of expecting zero. A guard given no register joins this one.
  const std::size_t before = console.Count();
  {
    const OpenDialogGuard guard("hx5 test dialog", OpenDialogKind::kDialog, [] {});
    EXPECT_TRUE(console.IsOpen("hx5 test dialog"));
    EXPECT_EQ(console.Count(), before + 1);
  }
  EXPECT_FALSE(console.IsOpen("hx5 test dialog"));
  EXPECT_EQ(console.Count(), before);
}

TEST(OpenDialogsTest, TheExitKnowsTheConsolesDialogTitles) {
  // The order is part of the check, since the exit closes dialogs in it. The trailing blank in the
  // third title matters too: without it the text would be the plain product name.
  const std::vector<std::string> expected = {
      "ﾃﾞｰﾀ転送中...",   "UPSTrellan のﾊﾞｰｼﾞｮﾝ情報",    "UPSTrellan ",
      "通信ﾎﾟｰﾄの設定",  "UPSTrellan のﾌﾟﾛﾊﾟﾃｨ",        "設備管理情報設定ｳｨｻﾞｰﾄﾞ",
      "UPSﾄﾞﾒｲﾝ構成情報設定ｳｨｻﾞｰﾄﾞ"};
  EXPECT_EQ(hx5console::ExitDialogTitles(), expected);
}

}  // namespace
