// Dialog 2002: the browser-version warning. Object names are the control
// ids: "1" continue, "2" exit, "2007" the message, "2008" the box.
// Closing the window counts as continue.
#pragma once

#include <QDialog>

#include <string_view>

class QCheckBox;

namespace hx5ui {

class BrowserDialog : public QDialog {
 public:
  static constexpr int kExit = 2;  // result when the user chose "終了"

  BrowserDialog(std::string_view title, std::string_view message);
  bool doNotShowAgain() const;
  bool exitChosen() const { return result() == kExit; }

 private:
  QCheckBox* doNotShowAgain_ = nullptr;
};

}  // namespace hx5ui
