/*
 * Sets the channel's progress values in the dialog state before its widget opens over the frame.
 */
#include "console/shell/progress_view.h"

#include "console/dialogs/qt_progress.h"

namespace hx5console {

ProgressView::ProgressView(CProgressDlg& dialog, QWidget* frame, std::function<void()> cancelAsked,
                           std::function<bool()> frameEnding)
    : dialog_(dialog),
      widget_(new ProgressDialogWidget(dialog, std::move(cancelAsked), [] {}, frame)),
      frameEnding_(std::move(frameEnding)) {}

ProgressView::~ProgressView() = default;  // the frame owns the widget

void ProgressView::Open(int steps, const std::string& text) {
  dialog_.SetSteps(steps);
  dialog_.SetText(text);
  // frameEnding_ is asked at each opening, so the widget gets the answer of that moment, not the
  // one at construction.
  widget_->Open(frameEnding_());
}

void ProgressView::SetRange(int total) {
  dialog_.SetRange(0, total);
  dialog_.SetStep(1);
}

}  // namespace hx5console
