// The progress dialog as the request channel drives it: its state in
// CProgressDlg, shown by the window-modal ProgressDialogWidget.
#pragma once

#include <functional>
#include <string>

#include "console/channel/progress_view.h"
#include "console/dialogs/progress.h"

class ProgressDialogWidget;
class QWidget;

namespace hx5console {

class ProgressView : public channel::IProgressView {
 public:
  // StartCloseTimer hands this id to the dialog with every start; the caller chooses only the
  // interval.
  static constexpr unsigned kCloseTimerId = 7777;

  // cancelAsked: the operator's Cancel; frameEnding: the end notice is out.
  ProgressView(CProgressDlg& dialog, QWidget* frame, std::function<void()> cancelAsked,
               std::function<bool()> frameEnding);
  ~ProgressView() override;

  bool IsRunning() const override { return dialog_.IsOpen(); }
  void Open(int steps, const std::string& text) override;
  void SetText(const std::string& text) override { dialog_.OnProgressText(text.c_str()); }
  void SetRange(int total) override;
  void SetPosition(int position) override { dialog_.SetPos(position); }
  // The interface carries timer ids as int and the dialog takes them unsigned, hence the cast.
  void Step(int timerId) override { dialog_.OnPageTick(static_cast<unsigned>(timerId)); }
  void FillToEnd() override { dialog_.FillBar(); }
  void SetHoldAtEnd(bool hold) override { dialog_.SetHoldAtEnd(hold); }
  void EnableCancel(bool enable) override { dialog_.OnEnableCancel(enable ? 1 : 0); }
  void SetRetryLine(const std::string& text) override { dialog_.SetRetryLine(text); }
  void StartCloseTimer(int intervalMs) override { dialog_.StartCloseTimer(kCloseTimerId, intervalMs); }
  void KillCloseTimer() override { dialog_.KillCloseTimer(); }
  void Close() override { dialog_.OnCancelProgress(); }

  ProgressDialogWidget& Widget() { return *widget_; }

 private:
  // Held by reference, and the widget is built on the same object, so the dialog state must
  // outlive this view.
  CProgressDlg& dialog_;
  // A plain pointer that the destructor leaves alone; once the frame has deleted the widget,
  // Widget() must not be used.
  ProgressDialogWidget* widget_;
  // Must hold a callable: Open() calls it without a check, and an empty std::function throws
  // std::bad_function_call.
  std::function<bool()> frameEnding_;
};

}  // namespace hx5console
