// The access-code prompt as a window: shows a CAccessCodeDlg. Object names
// are the control ids: "205" the window, "2101" the edit (echoed as a
// password, at most 50 bytes of Shift-JIS), "1" OK, "2" Cancel, "7000"
// Help. While open it is in the register of open dialogs under its
// caption, so the frame's exit ends it as Cancel.
#pragma once

#include <QDialog>

#include <optional>
#include <string>

#include "console/dialogs/access_code_dialog.h"
#include "console/dialogs/open_dialogs.h"

class QLineEdit;

class AccessCodeDialogWidget : public QDialog {
 public:
  explicit AccessCodeDialogWidget(CAccessCodeDlg& dialog, QWidget* parent = nullptr);
  ~AccessCodeDialogWidget() override;

  CAccessCodeDlg& Dialog() { return dialog_; }
  // The frame's close request.
  void CloseDialog();

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void TakeText();
  void ClearEdit();

  CAccessCodeDlg& dialog_;
  QLineEdit* edit_ = nullptr;
  std::optional<hx5console::OpenDialogGuard> open_;
};

// Asks for the access code, modally. code: the text the edit starts with;
// on OK the text entered (the old contents wiped first). True on OK.
bool AskAccessCode(QWidget* parent, std::string& code);
