/*
 * Carries out the frame's dialog requests with Qt windows parented to the frame. SetFrame has to
 * come first: until then ShowMessage does nothing. AskOkCancel waits for its answer, while
 * messages and the about box return at once.
 */
#include "console/shell/qt_frame_dialogs.h"

#include <QMessageBox>
#include <QPointer>

#include "alertlib_ui/hxaact_ui.h"
#include "alertlib_ui/qt_text.h"
#include "console/channel/message_service.h"
#include "console/data/mng_holders.h"
#include "console/dialogs/captions.h"
#include "console/dialogs/help.h"
#include "console/dialogs/open_dialogs.h"
#include "console/dialogs/qt_access_code_dialog.h"
#include "console/dialogs/qt_property_dialog.h"
#include "console/shell/qt_about_box.h"

namespace hx5console {

void QtFrameDialogs::SetFrame(QWidget* frame) {
  frame_ = frame;
  messages_ = std::make_unique<QtMessageService>(frame);
}

void QtFrameDialogs::ShowMessage(const std::string& text, unsigned style) {
  if (messages_) messages_->ShowMessage(text, console_caption::kProductName, style);
}

bool QtFrameDialogs::AskOkCancel(const std::string& text) {
  QMessageBox box(QMessageBox::Warning, hx5ui::QtText(console_caption::kProductName), hx5ui::QtText(text),
                  QMessageBox::Ok | QMessageBox::Cancel, frame_);
  QPointer<QMessageBox> shown(&box);
  // exec() runs its own event loop, so the closure can be called while the question is up;
  // rejecting the box makes the answer false. The QPointer turns null once the box is gone.
  OpenDialogGuard registered(console_caption::kProductName, OpenDialogKind::kMessageBox,
                             [shown] { if (shown) shown->reject(); });
  return box.exec() == QMessageBox::Ok;
}

bool QtFrameDialogs::AskAccessCode(std::string& code) { return ::AskAccessCode(frame_, code); }

// The namespace is needed: a bare ShowHelp would find this method and recurse without end.
void QtFrameDialogs::ShowHelp(unsigned context, unsigned command) { hx5console::ShowHelp(context, command); }

void QtFrameDialogs::ShowProperty(const PropertyTexts& texts) { ::ShowPropertyBox(frame_, texts); }

void QtFrameDialogs::ShowAbout() { ShowAboutBox(frame_, LiveMngData()); }

void QtFrameDialogs::CloseDialogs() {
  // Closes message boxes under the frame by their product title; the next call covers dialogs
  // registered with OpenDialogs.
  if (messages_) messages_->CloseProductDialogs();
  OpenDialogs::Console().CloseForExit();
}

void QtFrameDialogs::StopScreenSaver() { D_cm_ScreenSaverStop(frame_); }

}  // namespace hx5console
