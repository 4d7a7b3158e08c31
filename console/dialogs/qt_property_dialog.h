// The property box as a window: shows a CPropertyDlg. Object names are the
// control ids: "397" the window, "1046", "1047", "1048", "1051", "1052"
// the texts, "1" OK. While open it is in the register of open dialogs
// under its caption, so the frame's exit closes it.
#pragma once

#include <QDialog>

#include <optional>

#include "console/dialogs/open_dialogs.h"
#include "console/dialogs/property_dialog.h"

class PropertyDialogWidget : public QDialog {
 public:
  explicit PropertyDialogWidget(const PropertyTexts& texts, QWidget* parent = nullptr);

  const CPropertyDlg& Dialog() const { return dialog_; }
  // The frame's close request.
  void CloseDialog() { reject(); }

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  CPropertyDlg dialog_;
  std::optional<hx5console::OpenDialogGuard> open_;
};

// Shows the property box over parent, modally, until OK.
void ShowPropertyBox(QWidget* parent, const PropertyTexts& texts);
