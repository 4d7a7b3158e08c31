/*
 * Shows a warning in a blocking QMessageBox, or logs it where no widget can be made.
 */
#include "alertlib_ui/qt_message_box.h"

#include <QMessageBox>

#include "alertlib_ui/qt_text.h"
#include "alertlib_ui/qt_windows.h"
#include "platform/diag_log.h"

namespace hx5ui {

void QtMessageBoxService::Warning(std::string_view caption, std::string_view text) {
  if (!CanShowWidgets()) {
    // The views need not end in a null character, so their lengths go along.
    hx5::DiagLogf(hx5::Severity::kWarning, "%.*s: %.*s", static_cast<int>(caption.size()), caption.data(),
                  static_cast<int>(text.size()), text.data());
    return;
  }
  QMessageBox::warning(nullptr, QtText(caption), QtText(text));
}

}  // namespace hx5ui
