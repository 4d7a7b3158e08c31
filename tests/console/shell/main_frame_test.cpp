// The main window without a service: its title, size and panes, the
// commands of its menus and toolbar, the modes it offers before and after
// the access code, the property box's texts, and a picture of the window
// in each mode for a reviewer.
#include "console/shell/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenuBar>
#include <QPixmap>
#include <QToolBar>

#include <gtest/gtest.h>

#include <memory>

#include "console/channel/channel_fakes.h"
#include "console/data/mng_holders.h"
#include "console/dialogs/help.h"
#include "console/shell/scripted_dialogs.h"
#include "console/views/fixture_mirror.h"
#include "console/views/lock_splitter.h"
#include "console/views/status_bar.h"
#include "support/qt/qt_test_app.h"

namespace {

using namespace hx5console;

// Each test gets a fresh frame built on fakes it can script and read back: the dialogs play the
// operator, and the timers, progress and addresses stand in for the real ones. The configuration
// comes from the process-wide live mirror, and a test that needs the tree filled calls Reload()
// first.
class MainFrameTest : public testing::Test {
 protected:
  MainFrameTest() {
    // The live mirror outlives the test, so it is filled before the frame is built, and the
    // destructor puts an empty one back for the next test.
    hx5test::GroupA().StoreInto(LiveMngData());
    FrameParts parts;
    parts.addresses = channeltest::FakeAddresses();
    parts.dialogs = &dialogs_;
    parts.timers = &timers_;
    parts.progress = &progress_;
    frame_ = std::make_unique<CMainFrame>(parts);
    frame_->show();
    QCoreApplication::processEvents();
  }
  ~MainFrameTest() override {
    // The frame goes before the mirror is emptied, so it never sees its data change while being
    // torn down.
    frame_.reset();
    LiveMngData().CopyFrom(CMngData());
  }
  void Reload() {
    // Stands in for the service's reload notice. The second pass over the events runs what the
    // first one queued and left.
    frame_->Tree().ConfigReloaded(113);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }

  // The frame gets plain pointers to these three, so they stay declared above frame_ and are
  // destroyed after it.
  hx5test::ScriptedDialogs dialogs_;
  channeltest::FakeTimers timers_;
  channeltest::FakeProgress progress_;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(MainFrameTest, TheWindowItsPanesAndItsCommands) {
  EXPECT_EQ(hx5test::Cp932(frame_->windowTitle()), "UPSTrellan");
  EXPECT_EQ(frame_->minimumSize(), QSize(800, 600));
  // The tree's pane keeps what the right column leaves; the bars stay put.
  auto* outer = dynamic_cast<CLockSplitterWnd*>(frame_->centralWidget());
  ASSERT_NE(outer, nullptr);
  EXPECT_TRUE(outer->IsLocked());
  frame_->resize(1000, 700);
  QCoreApplication::processEvents();
  // At a width of 1000 the right column takes 540, which leaves the tree 460, give or take the
  // splitter handle and two pixels.
  EXPECT_NEAR(outer->sizes().front(), 1000 - 540, outer->handleWidth() + 2);
  for (int id : {kCmdAccessCode, kCmdReconnect, kCmdProperty, kCmdExit, kCmdMenuModeDisplay, kCmdMenuModeSetting,
                 kCmdMenuModeControl, kCmdHelpIndex, kCmdAbout}) {
    EXPECT_NE(frame_->CommandAction(id), nullptr) << id;
  }
  // The access code's toolbar button is there but hidden.
  auto* hidden = frame_->findChild<QToolBar*>()->findChild<QAction*>(QString::number(kCmdToolAccessCode));
  // The action is looked up by its object name, the command number in decimal.
  ASSERT_NE(hidden, nullptr);
  EXPECT_FALSE(hidden->isVisible());
  EXPECT_EQ(frame_->StatusBar().PaneText(CConsoleStatusBar::kPaneMode), "ﾓｰﾄﾞ：表示");

  frame_->OnCommand(kCmdHelpIndex);
  ASSERT_EQ(dialogs_.helps.size(), 1u);
  // The pair holds the help context first and the help command second.
  EXPECT_EQ(dialogs_.helps[0], std::make_pair(unsigned{kHelpFinderData}, kHelpFinder));
  frame_->OnCommand(kCmdAbout);
  EXPECT_EQ(dialogs_.abouts, 1);
  frame_->OnCommand(kCmdProperty);
  ASSERT_EQ(dialogs_.properties.size(), 1u);
  EXPECT_EQ(dialogs_.properties[0].consoleVersion, "UPSTrellan Ver 2.86");
}

TEST_F(MainFrameTest, SettingAndControlWaitForTheTreeAndTheAccessCode) {
  EXPECT_TRUE(frame_->ModeCommandEnabled(kModeDisplay));
  EXPECT_FALSE(frame_->ModeCommandEnabled(kModeSetting));
  Reload();
  ASSERT_TRUE(frame_->Tree().HasItems());
  // Loaded, but not authorised: the commands do nothing.
  EXPECT_FALSE(frame_->ModeCommandEnabled(kModeSetting));
  // Calling OnCommand directly goes past the disabled menu entry, so this tests the check behind
  // the command and not just the greyed action.
  frame_->OnCommand(kCmdModeSetting);
  QCoreApplication::processEvents();
  EXPECT_EQ(frame_->Mode(), kModeDisplay);
  EXPECT_FALSE(frame_->CommandAction(kCmdMenuModeSetting)->isEnabled());
  EXPECT_TRUE(frame_->CommandAction(kCmdMenuModeDisplay)->isChecked());
}

TEST_F(MainFrameTest, ClosingWithoutDataAsksAndEndsWithoutTheNotice) {
  dialogs_.answerOk = false;
  frame_->close();
  EXPECT_TRUE(frame_->isVisible());
  ASSERT_EQ(dialogs_.questions.size(), 1u);
  EXPECT_EQ(dialogs_.questions[0], "UPSTrellanを終了しますか？");
  dialogs_.answerOk = true;
  frame_->close();
  EXPECT_FALSE(frame_->isVisible());
  EXPECT_EQ(dialogs_.questions.size(), 2u);
  // Only a lower bound: two attempts to close must each be able to account for one call, and
  // further calls do no harm.
  EXPECT_GE(dialogs_.closes, 2);
}

TEST_F(MainFrameTest, PicturesOfTheWindowInEachMode) {
  const QString dir = hx5test::RenderingsDir();
  if (dir.isEmpty()) GTEST_SKIP() << "neither HX5_RENDERINGS_DIR nor HX5_BIN_DIR is set";
  ASSERT_TRUE(QDir().mkpath(dir));
  Reload();
  const char* names[] = {"window_display.png", "window_setting.png", "window_control.png"};
  // The mode is also the index into names, so the file names must stay in the order of the mode
  // values.
  for (int mode = kModeDisplay; mode <= kModeControl; ++mode) {
    // The mode is set on the views themselves, since without an access code the command for the
    // setting mode does nothing.
    frame_->TabView().SetMode(mode);
    frame_->StatusBar().SetMode(mode);
    QCoreApplication::processEvents();
    const QPixmap picture = frame_->grab();
    EXPECT_EQ(picture.size(), frame_->size());
    EXPECT_TRUE(picture.save(dir + "/" + names[mode])) << names[mode];
  }
}

}  // namespace
