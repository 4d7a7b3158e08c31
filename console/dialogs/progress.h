// CProgressDlg: what the progress window shows while the frame waits for
// the reply to a request with progress display: a bar, a text, a retry
// line and a Cancel button. The frame drives it entirely by calls (the
// message handlers below answer 1 as the window messages do); a window
// (ProgressDialogWidget) only shows this state and forwards the operator.
//
// The window is modal to the frame but runs no loop of its own: the frame
// keeps receiving, counting ticks and sending while it is open.
#pragma once

#include <functional>
#include <string>

// The progress bar as the frame sees it: range, position and step.
struct ProgressBarState {
  int low = 0;
  int high = 100;
  int pos = 0;
  int step = 10;

  void SetRange(int newLow, int newHigh);
  void SetPos(int newPos);  // kept within the range
  void StepIt();            // past the end it starts again from the low end
};

class CProgressDlg {
 public:
  static constexpr int kDefaultSteps = 10;
  // The frame's one-shot finishing timer: a step it sends keeps a full bar full.
  static constexpr unsigned kFinishingTimerId = 5555;
  static constexpr char kDefaultText[] = "現在、処理中です...";

  CProgressDlg();

  // The frame: told when the operator asks to cancel.
  void SetCancelAskedHandler(std::function<void()> cancelAsked);
  // The window showing the dialog: told after every change, and once when
  // the dialog ends.
  void SetView(std::function<void()> changed, std::function<void()> ended);

  // Set by the frame, before opening or while open.
  void SetSteps(int steps) { steps_ = steps; }
  int Steps() const { return steps_; }
  void SetText(std::string text) { text_ = std::move(text); }
  const std::string& Text() const { return text_; }
  void SetHoldAtEnd(bool hold) { holdAtEnd_ = hold; }
  bool HoldAtEnd() const { return holdAtEnd_; }
  // While clear, the frame's enable and disable calls leave Cancel alone.
  // Set again whenever a dialog ends, so the next one starts with Cancel.
  void SetCancelEnabledFlag(bool enabled) { cancelEnabledFlag_ = enabled; }
  bool CancelEnabledFlag() const { return cancelEnabledFlag_; }

  // A new window. While the frame sends its end notice, the dialog carries
  // the product name and no Cancel button.
  void Open(bool frameEnding);
  bool IsOpen() const { return open_; }

  // Messages from the frame (and pages). A closed dialog answers 0.
  int OnProgressText(const char* text);  // NULL is ignored
  int OnPageTick(unsigned timerId);
  int OnEnableCancel(int enable);
  int OnCancelProgress();  // ends the dialog without telling the frame
  int OnCloseDialog();     // the same, when the frame closes its dialogs
  void OnCloseTimer();     // ends the dialog and kills its close timer

  // The operator.
  void OnCancel();  // Cancel button or Esc: asks the frame, stays open
  void OnOk() {}    // Enter: the dialog has no default action

  // The frame's direct hold on the controls and on the close timer.
  void SetRange(int low, int high);
  void SetPos(int pos);
  void SetStep(int step);
  void FillBar() { SetPos(bar_.high); }
  void SetShownText(std::string text);  // the text line, as a page sets it directly
  void SetRetryLine(std::string text);
  void StartCloseTimer(unsigned id, int intervalMs);
  void KillCloseTimer();

  // What the window shows.
  const std::string& Caption() const { return caption_; }
  const std::string& ShownText() const { return shownText_; }
  const std::string& RetryLine() const { return retryLine_; }
  const ProgressBarState& Bar() const { return bar_; }
  bool CancelButtonEnabled() const { return cancelButtonEnabled_; }
  bool CancelButtonVisible() const { return cancelButtonVisible_; }
  unsigned CloseTimerId() const { return closeTimerId_; }
  bool CloseTimerRunning() const { return closeTimerRunning_; }
  int CloseTimerIntervalMs() const { return closeTimerIntervalMs_; }
  // Counts the starts: a start while running begins the interval anew.
  unsigned CloseTimerStarts() const { return closeTimerStarts_; }

 private:
  void End();
  void Changed();

  std::function<void()> cancelAsked_;
  std::function<void()> viewChanged_;
  std::function<void()> viewEnded_;

  int steps_ = kDefaultSteps;
  std::string text_ = kDefaultText;
  bool holdAtEnd_ = false;
  bool cancelEnabledFlag_ = true;

  bool open_ = false;
  std::string caption_;
  std::string shownText_;
  std::string retryLine_;
  ProgressBarState bar_;
  bool cancelButtonEnabled_ = true;
  bool cancelButtonVisible_ = true;
  unsigned closeTimerId_ = 0;
  bool closeTimerRunning_ = false;
  int closeTimerIntervalMs_ = 0;
  unsigned closeTimerStarts_ = 0;
};
