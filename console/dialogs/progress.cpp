/*
 * Holds the state of the progress window and tells a view about it through two callbacks. Settings
 * such as the steps and the text wait in their own fields until Open copies them into what is
 * shown. While the dialog is open, messages change that state and report through Changed; End
 * closes it and calls the ended callback. Messages to a closed dialog are answered with 0.
 */
#include "console/dialogs/progress.h"

#include <algorithm>
#include <utility>

#include "console/dialogs/captions.h"

void ProgressBarState::SetRange(int newLow, int newHigh) {
  low = newLow;
  high = newHigh;
  // Setting the old position again pulls it into the new range.
  SetPos(pos);
}

// std::clamp needs low <= high, so a reversed range is caught first and gives low.
void ProgressBarState::SetPos(int newPos) { pos = high < low ? low : std::clamp(newPos, low, high); }

void ProgressBarState::StepIt() {
  if (high <= low) return;
  pos += step;
  // Wraps by the overshoot: with range 0 to 10, position 9 and step 3, 12 becomes 0 + 12 % 10 = 2.
  // Landing exactly on high does not wrap, so a full bar can be seen.
  if (pos > high) pos = low + (pos - low) % (high - low);
  // Reached with a negative step, which stops at low instead of wrapping.
  if (pos < low) pos = low;
}

CProgressDlg::CProgressDlg() = default;

void CProgressDlg::SetCancelAskedHandler(std::function<void()> cancelAsked) { cancelAsked_ = std::move(cancelAsked); }

void CProgressDlg::SetView(std::function<void()> changed, std::function<void()> ended) {
  viewChanged_ = std::move(changed);
  viewEnded_ = std::move(ended);
}

void CProgressDlg::Open(bool frameEnding) {
  open_ = true;
  caption_ = frameEnding ? console_caption::kProductName : console_caption::kProgress;
  holdAtEnd_ = false;
  bar_ = ProgressBarState{};  // a new window's bar
  // A negative step count keeps the default range of 0 to 100.
  if (steps_ >= 0) bar_.SetRange(0, steps_);
  bar_.SetPos(0);
  bar_.step = 1;
  shownText_ = text_;
  retryLine_.clear();
  cancelButtonEnabled_ = cancelEnabledFlag_;
  cancelButtonVisible_ = !frameEnding;
  closeTimerRunning_ = false;
  Changed();
}

int CProgressDlg::OnProgressText(const char* text) {
  if (!open_) return 0;
  if (text != nullptr) {
    shownText_ = text;
    Changed();
  }
  return 1;
}

int CProgressDlg::OnPageTick(unsigned timerId) {
  if (!open_) return 0;
  // With 10 steps, ten ticks fill the bar and the eleventh empties it, unless that tick is the
  // finishing timer's or the bar is held at its end.
  if (bar_.pos < steps_) {
    bar_.StepIt();
  } else if (timerId != kFinishingTimerId && !holdAtEnd_) {
    // A long wait: the bar runs again so the operator sees it is alive.
    bar_.SetPos(0);
  }
  Changed();
  return 1;
}

int CProgressDlg::OnEnableCancel(int enable) {
  if (!open_) return 0;
  if (cancelEnabledFlag_) {
    cancelButtonEnabled_ = enable != 0;
    Changed();
  }
  return 1;
}

int CProgressDlg::OnCancelProgress() {
  if (!open_) return 0;
  End();
  return 1;
}

int CProgressDlg::OnCloseDialog() { return OnCancelProgress(); }

void CProgressDlg::OnCloseTimer() {
  if (open_) End();
}

void CProgressDlg::OnCancel() {
  if (open_ && cancelAsked_) cancelAsked_();
}

void CProgressDlg::SetRange(int low, int high) {
  bar_.SetRange(low, high);
  Changed();
}

void CProgressDlg::SetPos(int pos) {
  bar_.SetPos(pos);
  Changed();
}

void CProgressDlg::SetStep(int step) { bar_.step = step; }

void CProgressDlg::SetShownText(std::string text) {
  shownText_ = std::move(text);
  Changed();
}

void CProgressDlg::SetRetryLine(std::string text) {
  retryLine_ = std::move(text);
  Changed();
}

void CProgressDlg::StartCloseTimer(unsigned id, int intervalMs) {
  if (!open_) return;  // a timer lives on its window
  closeTimerId_ = id;
  closeTimerIntervalMs_ = intervalMs;
  closeTimerRunning_ = true;
  // The count lets a view notice a restart, which leaves closeTimerRunning_ true as before.
  ++closeTimerStarts_;
  Changed();
}

void CProgressDlg::KillCloseTimer() {
  if (!closeTimerRunning_) return;
  closeTimerRunning_ = false;
  Changed();
}

void CProgressDlg::End() {
  // Cleared before the callback runs, so a message arriving from inside it finds the dialog closed
  // and cannot end it twice.
  open_ = false;
  closeTimerRunning_ = false;
  cancelEnabledFlag_ = true;
  if (viewEnded_) viewEnded_();
}

void CProgressDlg::Changed() {
  // Setters used before Open still change the state but notify nobody; Open itself reports once
  // everything is set.
  if (open_ && viewChanged_) viewChanged_();
}
