// The progress window offscreen: its controls by id, its texts in Qt's
// Unicode, the operator's keys and button, and its close timer.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "console/dialogs/progress.h"
#include "console/dialogs/qt_font.h"
#include "console/dialogs/qt_progress.h"
#include "support/qt/qt_test_app.h"

namespace {

// Puts the progress window on top of a CProgressDlg and checks that the two stay in step. The
// tests mostly act on the dialog object, as the frame does, and then read the Qt controls by id;
// clicks and keys go the other way, from the widget to the owner's callbacks. One counter records
// requests to cancel and the other records that the window ended, so the tests can tell an
// operator's wish from a real end. The widget is declared last because it is built from the dialog
// object and the frame, and its callbacks count in the fixture.
class ProgressWindow : public testing::Test {
 protected:
  ProgressWindow()
      : widget_(dialog_, [this] { ++cancelAsked_; }, [this] { ++ended_; }, &frame_) {
    frame_.show();
  }

  template <typename T>
  T* Control(const char* id) {
    return widget_.findChild<T*>(QString::fromLatin1(id));
  }

  // A key as the operator gives it: to Cancel, the window's only control
  // that takes the focus; what it leaves goes on to the window.
  void Press(int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(Control<QPushButton>("2"), &press);
  }

  QWidget frame_;
  CProgressDlg dialog_;
  int cancelAsked_ = 0;
  int ended_ = 0;
  ProgressDialogWidget widget_;
};

TEST_F(ProgressWindow, OpensWindowModalWithoutALoopOfItsOwnAndShowsItsControlsInUnicode) {
  widget_.Open(false);  // returns at once: no nested loop
  EXPECT_TRUE(widget_.isVisible());
  // Modal to its own frame only, so other top-level windows of the application stay usable.
  EXPECT_EQ(widget_.windowModality(), Qt::WindowModal);
  EXPECT_EQ(widget_.windowTitle(), QStringLiteral(u"ﾃﾞｰﾀ転送中..."));
  ASSERT_NE(Control<QLabel>("2021"), nullptr);
  ASSERT_NE(Control<QLabel>("2022"), nullptr);
  ASSERT_NE(Control<QProgressBar>("1043"), nullptr);
  ASSERT_NE(Control<QPushButton>("2"), nullptr);
  EXPECT_EQ(Control<QLabel>("2021")->text(), QStringLiteral(u"現在、処理中です..."));
  EXPECT_EQ(Control<QLabel>("2022")->text(), QString());
  EXPECT_EQ(Control<QPushButton>("2")->text(), QStringLiteral(u"ｷｬﾝｾﾙ"));
  EXPECT_EQ(Control<QProgressBar>("1043")->maximum(), 10);
  EXPECT_EQ(Control<QProgressBar>("1043")->value(), 0);
  EXPECT_EQ(widget_.font().family(), QStringLiteral("IPAGothic"));
}

TEST_F(ProgressWindow, TheFramesChangesShowAtOnce) {
  widget_.Open(false);
  dialog_.OnProgressText("UPSｸﾞﾙｰﾌﾟ管理情報取得中...");
  dialog_.SetRetryLine("通信ﾀｲﾑｱｳﾄまで約12秒...");
  dialog_.SetRange(0, 25);
  dialog_.OnPageTick(1);
  dialog_.OnPageTick(1);
  dialog_.OnEnableCancel(0);
  EXPECT_EQ(Control<QLabel>("2021")->text(), QStringLiteral(u"UPSｸﾞﾙｰﾌﾟ管理情報取得中..."));
  // The label holds Unicode and the dialog object holds code page 932 bytes. Converting the label
  // back shows that nothing was lost on the way.
  EXPECT_EQ(hx5test::Cp932(Control<QLabel>("2021")->text()), dialog_.ShownText());
  EXPECT_EQ(Control<QLabel>("2022")->text(), QStringLiteral(u"通信ﾀｲﾑｱｳﾄまで約12秒..."));
  EXPECT_EQ(Control<QProgressBar>("1043")->maximum(), 25);
  // Two ticks from an empty bar give 2. The range was widened first, and the position was still 0
  // then.
  EXPECT_EQ(Control<QProgressBar>("1043")->value(), 2);
  EXPECT_FALSE(Control<QPushButton>("2")->isEnabled());
}

TEST_F(ProgressWindow, CancelAndEscAskTheOwnerAndTheWindowStaysEnterDoesNothing) {
  widget_.Open(false);
  Control<QPushButton>("2")->click();
  EXPECT_EQ(cancelAsked_, 1);
  Press(Qt::Key_Escape);
  EXPECT_EQ(cancelAsked_, 2);
  // In a Qt dialog, Enter normally presses the default button. Here it must not reach Cancel, so
  // the count stays at 2.
  Press(Qt::Key_Return);
  Press(Qt::Key_Enter);
  EXPECT_EQ(cancelAsked_, 2);
  EXPECT_TRUE(widget_.isVisible());
  EXPECT_TRUE(dialog_.IsOpen());
  EXPECT_EQ(ended_, 0);
}

TEST_F(ProgressWindow, TheFramesCancelEndsItAndTellsTheOwner) {
  widget_.Open(false);
  // The frame's own cancel ends the window without asking the owner, which would otherwise be
  // asked to do what it has just done.
  dialog_.OnCancelProgress();
  EXPECT_FALSE(widget_.isVisible());
  EXPECT_EQ(ended_, 1);
  EXPECT_EQ(cancelAsked_, 0);
}

TEST_F(ProgressWindow, TheCloseTimerRunsOnTheWindowAndItsTickClosesIt) {
  widget_.Open(false);
  dialog_.FillBar();
  dialog_.StartCloseTimer(7777, 250);
  // The Qt timer belongs to the widget, while the dialog object only keeps the timer's id,
  // interval and running state. Both sides are checked here, before and after the tick.
  QTimer& timer = widget_.CloseTimer();
  EXPECT_TRUE(timer.isActive());
  EXPECT_EQ(timer.interval(), 250);
  // The tick itself, without waiting for it.
  ASSERT_TRUE(QMetaObject::invokeMethod(&timer, "timeout"));
  EXPECT_FALSE(widget_.isVisible());
  EXPECT_FALSE(timer.isActive());
  EXPECT_FALSE(dialog_.CloseTimerRunning());
  EXPECT_EQ(ended_, 1);
}

TEST_F(ProgressWindow, AStartedAgainCloseTimerTakesTheNewIntervalAndAKilledOneStops) {
  widget_.Open(false);
  dialog_.StartCloseTimer(7777, 250);
  // Starting it again replaces the interval of the running timer, so 250 gives way to 1000 and one
  // timer remains.
  dialog_.StartCloseTimer(7777, 1000);
  EXPECT_TRUE(widget_.CloseTimer().isActive());
  EXPECT_EQ(widget_.CloseTimer().interval(), 1000);
  dialog_.KillCloseTimer();
  EXPECT_FALSE(widget_.CloseTimer().isActive());
  // Killing the timer cancels the automatic close only; the window itself stays until something
  // else ends it.
  EXPECT_TRUE(widget_.isVisible());
}

TEST_F(ProgressWindow, WhileTheFrameEndsTheProductNameIsTheTitleAndCancelIsHidden) {
  widget_.Open(true);
  EXPECT_EQ(widget_.windowTitle(), QStringLiteral(u"UPSTrellan"));
  // isVisibleTo asks whether the button itself is hidden, whatever the state of the windows above
  // it.
  EXPECT_FALSE(Control<QPushButton>("2")->isVisibleTo(&widget_));
  Press(Qt::Key_Escape);  // still the operator's cancel: the frame decides
  EXPECT_EQ(cancelAsked_, 1);
}

TEST_F(ProgressWindow, ASecondWindowAfterTheFirstEndedHasCancelEnabledAndShown) {
  widget_.Open(true);
  // The first window leaves Cancel both hidden, by opening with true, and disabled, by this
  // message. The same widget is then opened again, so each of the two has to be undone by the
  // second Open.
  dialog_.OnEnableCancel(0);
  dialog_.OnCloseDialog();
  widget_.Open(false);
  EXPECT_TRUE(Control<QPushButton>("2")->isEnabled());
  EXPECT_TRUE(Control<QPushButton>("2")->isVisibleTo(&widget_));
  EXPECT_EQ(widget_.windowTitle(), QStringLiteral(u"ﾃﾞｰﾀ転送中..."));
}

TEST(ConsoleFont, TheWindowsFacesMapToTheIpaFonts) {
  EXPECT_EQ(console_font::QtFamily("ＭＳ ゴシック"), QStringLiteral("IPAGothic"));
  EXPECT_EQ(console_font::QtFamily("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"));
  // A face without a mapping is passed through unchanged, so fonts already known to the system can
  // be named directly.
  EXPECT_EQ(console_font::QtFamily("DejaVu Sans"), QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(console_font::ConsoleFont().pixelSize(), 12);
}

}  // namespace
