// Dialog 2000: the memory warning with its "do not show again" box.
// Object names are the control ids: "1" confirm, "2000" the box, "2001"
// the message.
#pragma once

#include <QDialog>

#include <string_view>

class QCheckBox;

namespace hx5ui {

class ResourceDialog : public QDialog {
 public:
  ResourceDialog(std::string_view title, std::string_view message);
  bool doNotShowAgain() const;

 private:
  QCheckBox* doNotShowAgain_ = nullptr;
};

}  // namespace hx5ui
