// The progress dialog's state without a window: how its bar steps, what a
// new window starts with, who may switch Cancel, and what ends it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/dialogs/progress.h"

namespace {

// Drives CProgressDlg directly through the handlers its window and frame would call, then reads
// the state back. Steps, text and the Cancel flag are set on the object and taken up by Open;
// ticks, texts and range changes then act on the open dialog until a cancel, a close or the close
// timer ends it. Handlers answer 1 when the dialog is open and 0 when it is closed, and the tests
// use that to tell a handled message from an ignored one. The same object is opened again in
// several tests to show what survives from one window to the next.
constexpr unsigned kOneSecondTimer = 1;
// A tick with this id does not wrap a full bar: ten ordinary ticks and two of these leave the
// position at 10, where an eleventh ordinary tick would put it at 0.
constexpr unsigned kFinishingTimer = 5555;

// The fields are applied in the order they stand: the first ticks, then the hold flag, then the
// remaining ticks.
struct StepCase {
  const char* name;
  int steps;
  std::vector<unsigned> ticksBeforeHold;
  bool holdAtEnd;
  std::vector<unsigned> ticksAfterHold;
  int expectedPos;
};

std::vector<unsigned> Ticks(int count, unsigned timerId) { return std::vector<unsigned>(count, timerId); }

std::vector<unsigned> Join(std::vector<unsigned> a, const std::vector<unsigned>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// With 10 steps the bar has eleven positions, 0 to 10, and the tick after the full bar goes to 0,
// not 1. So tick 10 gives 10, tick 11 gives 0 and tick 13 gives 2. Holding matters only at the
// end: four ticks, then the hold, then two more give 6.
const StepCase kStepCases[] = {
    {"TenTicksFillTheBar", 10, Ticks(10, kOneSecondTimer), false, {}, 10},
    {"TheEleventhStartsAgainAtZero", 10, Ticks(11, kOneSecondTimer), false, {}, 0},
    {"AfterTheRestartItMovesOn", 10, Ticks(13, kOneSecondTimer), false, {}, 2},
    {"HoldAtEndKeepsItFull", 10, Ticks(10, kOneSecondTimer), true, Ticks(3, kOneSecondTimer), 10},
    {"HoldAtEndStillStepsBelowTheEnd", 10, Ticks(4, kOneSecondTimer), true, Ticks(2, kOneSecondTimer), 6},
    {"TheFinishingTimerKeepsItFull", 10, Join(Ticks(10, kOneSecondTimer), Ticks(2, kFinishingTimer)), false, {}, 10},
    {"TheFinishingTimerStepsBelowTheEnd", 10, Ticks(3, kFinishingTimer), false, {}, 3},
    {"APageTickCountsAsAnyOther", 10, Ticks(11, 0), false, {}, 0},
    {"TheFramesNumberOfStepsIsTheEnd", 25, Ticks(25, kOneSecondTimer), false, Ticks(0, 0), 25},
};

class ProgressSteps : public testing::TestWithParam<StepCase> {};

TEST_P(ProgressSteps, BarPosition) {
  const StepCase& c = GetParam();
  CProgressDlg dialog;
  // The steps have to be set before Open, which takes the bar's upper end from them.
  dialog.SetSteps(c.steps);
  dialog.Open(false);
  for (unsigned id : c.ticksBeforeHold) EXPECT_EQ(dialog.OnPageTick(id), 1);
  // Set after Open, because opening clears the flag and a hold set earlier would be lost.
  dialog.SetHoldAtEnd(c.holdAtEnd);
  for (unsigned id : c.ticksAfterHold) EXPECT_EQ(dialog.OnPageTick(id), 1);
  EXPECT_EQ(dialog.Bar().pos, c.expectedPos);
  EXPECT_EQ(dialog.Bar().high, c.steps);
}

// The case name becomes part of the test name, so it has to be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, ProgressSteps, testing::ValuesIn(kStepCases),
                         [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST(ProgressOpening, ANewWindowShowsTheTransferCaptionTheTextAndAnEmptyBar) {
  CProgressDlg dialog;
  EXPECT_EQ(dialog.Steps(), 10);
  EXPECT_EQ(dialog.Text(), "現在、処理中です...");
  // Set before Open on purpose, so that the check below proves that opening clears it.
  dialog.SetHoldAtEnd(true);
  dialog.Open(false);
  EXPECT_TRUE(dialog.IsOpen());
  EXPECT_EQ(dialog.Caption(), "ﾃﾞｰﾀ転送中...");
  EXPECT_EQ(dialog.ShownText(), "現在、処理中です...");
  EXPECT_EQ(dialog.RetryLine(), "");
  EXPECT_FALSE(dialog.HoldAtEnd());
  EXPECT_EQ(dialog.Bar().low, 0);
  EXPECT_EQ(dialog.Bar().high, 10);
  EXPECT_EQ(dialog.Bar().pos, 0);
  EXPECT_EQ(dialog.Bar().step, 1);
  EXPECT_TRUE(dialog.CancelButtonEnabled());
  EXPECT_TRUE(dialog.CancelButtonVisible());
  EXPECT_FALSE(dialog.CloseTimerRunning());
}

TEST(ProgressOpening, ReopenedItForgetsTheLastWindowsRetryLineTextAndPosition) {
  CProgressDlg dialog;
  dialog.Open(false);
  dialog.SetRetryLine("通信ﾀｲﾑｱｳﾄまで約30秒...");
  dialog.OnProgressText("UPSｸﾞﾙｰﾌﾟ管理情報取得中...");
  dialog.OnPageTick(kOneSecondTimer);
  dialog.OnCancelProgress();
  // Steps and text set between two windows belong to the next one. What was sent to the open
  // window, its retry line, progress text and position, must not carry over.
  dialog.SetSteps(25);
  dialog.SetText("送信！");
  dialog.Open(false);
  EXPECT_EQ(dialog.RetryLine(), "");
  EXPECT_EQ(dialog.ShownText(), "送信！");
  EXPECT_EQ(dialog.Bar().high, 25);
  EXPECT_EQ(dialog.Bar().pos, 0);
}

TEST(ProgressOpening, ANegativeNumberOfStepsLeavesTheNewBarsOwnRange) {
  CProgressDlg dialog;
  // A negative count is not applied as a range, so the bar keeps 0 to 100. Zero is not covered
  // here.
  dialog.SetSteps(-1);
  dialog.Open(false);
  EXPECT_EQ(dialog.Bar().low, 0);
  EXPECT_EQ(dialog.Bar().high, 100);
  EXPECT_EQ(dialog.Bar().pos, 0);
}

TEST(ProgressOpening, WhileTheFrameEndsItCarriesTheProductNameAndNoCancel) {
  CProgressDlg dialog;
  dialog.Open(true);
  EXPECT_EQ(dialog.Caption(), "UPSTrellan");
  EXPECT_FALSE(dialog.CancelButtonVisible());
}

TEST(ProgressText, ANullTextLeavesTheShownOneAndAClosedDialogAnswersZero) {
  CProgressDlg dialog;
  EXPECT_EQ(dialog.OnProgressText("A"), 0);
  dialog.Open(false);
  EXPECT_EQ(dialog.OnProgressText("ﾃﾞｰﾀ取得中"), 1);
  // The answer is still 1: it tells that the dialog was open, not that the text changed.
  EXPECT_EQ(dialog.OnProgressText(nullptr), 1);
  EXPECT_EQ(dialog.ShownText(), "ﾃﾞｰﾀ取得中");
  EXPECT_EQ(dialog.Text(), "現在、処理中です...");  // the frame's own text stays for the next window
}

TEST(ProgressCancel, DisabledStaysDisabledUntilEnabledAndANewDialogStartsEnabled) {
  CProgressDlg dialog;
  dialog.Open(false);
  EXPECT_EQ(dialog.OnEnableCancel(0), 1);
  EXPECT_FALSE(dialog.CancelButtonEnabled());
  // A tick, a new text and a new range each refresh the window, and none of them may switch Cancel
  // back on.
  dialog.OnPageTick(kOneSecondTimer);
  dialog.OnProgressText("x");
  dialog.SetRange(0, 7);
  EXPECT_FALSE(dialog.CancelButtonEnabled());
  dialog.OnEnableCancel(1);
  EXPECT_TRUE(dialog.CancelButtonEnabled());

  // The window ends with Cancel disabled, so the enabled button below has to come from the new
  // opening.
  dialog.OnEnableCancel(0);
  dialog.OnCancelProgress();
  dialog.Open(false);
  EXPECT_TRUE(dialog.CancelButtonEnabled());
}

TEST(ProgressCancel, WithTheFlagClearTheFramesCallsLeaveTheButtonUntilTheDialogEnds) {
  CProgressDlg dialog;
  // With this flag clear the button starts disabled, and an enable message is answered with 1 yet
  // changes nothing. Ending the dialog sets the flag again, so the restriction lasts for one
  // window.
  dialog.SetCancelEnabledFlag(false);
  dialog.Open(false);
  EXPECT_FALSE(dialog.CancelButtonEnabled());
  EXPECT_EQ(dialog.OnEnableCancel(1), 1);
  EXPECT_FALSE(dialog.CancelButtonEnabled());
  dialog.OnCloseDialog();
  EXPECT_TRUE(dialog.CancelEnabledFlag());
  dialog.Open(false);
  EXPECT_TRUE(dialog.CancelButtonEnabled());
}

TEST(ProgressCancel, TheOperatorsCancelAsksTheFrameOnceAndTheDialogStaysOpen) {
  CProgressDlg dialog;
  int asked = 0;
  int ended = 0;
  dialog.SetCancelAskedHandler([&] { ++asked; });
  // Being asked to cancel and having ended are reported through separate callbacks. The operator's
  // cancel is only a request; the frame ends the dialog later through OnCancelProgress or
  // OnCloseDialog.
  dialog.SetView([] {}, [&] { ++ended; });
  dialog.OnCancel();  // no window yet: nobody to ask
  EXPECT_EQ(asked, 0);
  dialog.Open(false);
  dialog.OnCancel();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(dialog.IsOpen());
  dialog.OnOk();
  EXPECT_TRUE(dialog.IsOpen());
}

struct EndingCase {
  const char* name;
  int (*end)(CProgressDlg&);  // the handler's answer; the timer has none
};

// The lambdas capture nothing and so convert to plain function pointers. The timer handler gives
// no answer, so its row supplies 1 through the comma operator to fit the shared check.
const EndingCase kEndings[] = {
    {"CancelProgress", [](CProgressDlg& d) { return d.OnCancelProgress(); }},
    {"CloseDialog", [](CProgressDlg& d) { return d.OnCloseDialog(); }},
    {"CloseTimer", [](CProgressDlg& d) { return d.OnCloseTimer(), 1; }},
};

class ProgressEnding : public testing::TestWithParam<EndingCase> {};

TEST_P(ProgressEnding, EndsOnceWithoutAskingTheFrameAndStopsTheCloseTimer) {
  CProgressDlg dialog;
  int asked = 0;
  int ended = 0;
  dialog.SetCancelAskedHandler([&] { ++asked; });
  dialog.SetView([] {}, [&] { ++ended; });
  dialog.Open(false);
  // The timer is started so that each way of ending can be seen to stop it, the two that do not
  // come from the timer included.
  dialog.StartCloseTimer(7777, 250);
  EXPECT_TRUE(dialog.CloseTimerRunning());
  EXPECT_EQ(dialog.CloseTimerId(), 7777u);
  EXPECT_EQ(dialog.CloseTimerIntervalMs(), 250);
  EXPECT_EQ(GetParam().end(dialog), 1);
  EXPECT_FALSE(dialog.IsOpen());
  EXPECT_FALSE(dialog.CloseTimerRunning());
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(asked, 0);
  // A second end of a closed dialog does nothing.
  GetParam().end(dialog);
  EXPECT_EQ(ended, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressEnding, testing::ValuesIn(kEndings),
                         [](const testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

TEST(ProgressClosed, MessagesToAClosedDialogAnswerZeroAndChangeNothing) {
  CProgressDlg dialog;
  EXPECT_EQ(dialog.OnPageTick(kOneSecondTimer), 0);
  EXPECT_EQ(dialog.OnEnableCancel(0), 0);
  EXPECT_EQ(dialog.OnCancelProgress(), 0);
  // Without an open window the request is dropped, so no timer is left running for a later window.
  dialog.StartCloseTimer(7777, 250);
  EXPECT_FALSE(dialog.CloseTimerRunning());
  EXPECT_EQ(dialog.Bar().pos, 0);
}

TEST(ProgressBar, TheFramesRangeAndPositionStayWithinTheRangeAndFillGoesToTheEnd) {
  CProgressDlg dialog;
  dialog.Open(false);
  dialog.SetRange(0, 5);
  // Positions outside the range are pulled to the nearest end: 9 becomes 5 and -3 becomes 0.
  dialog.SetPos(9);
  EXPECT_EQ(dialog.Bar().pos, 5);
  dialog.SetPos(-3);
  EXPECT_EQ(dialog.Bar().pos, 0);
  dialog.SetRange(0, 25);
  dialog.FillBar();
  EXPECT_EQ(dialog.Bar().pos, 25);
  // Narrowing the range moves the position as well: the bar stands at 25 and is pulled back to the
  // new end, 7.
  dialog.SetRange(0, 7);
  EXPECT_EQ(dialog.Bar().pos, 7);
}

}  // namespace
