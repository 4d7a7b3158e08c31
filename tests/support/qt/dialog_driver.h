// Plays the user in a modal dialog: polls from inside the modal loop that
// the code under test runs, and acts on the dialog with the given object
// name once it shows. Any later dialog of that name is rejected and
// counted, so a wrong extra dialog fails the test instead of hanging it.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <string>

namespace hx5test {

class DialogDriver {
 public:
  // ignored: a dialog already on screen that is not to be touched.
  DialogDriver(const char* objectName, std::function<void(QDialog&)> action, const QDialog* ignored = nullptr);

  int shown() const { return shown_; }  // dialogs of that name seen so far
  bool ran() const { return shown_ > 0; }

 private:
  void Poll();

  QString objectName_;
  std::function<void(QDialog&)> action_;
  const QDialog* ignored_;
  QPointer<QDialog> current_;
  int shown_ = 0;
  QTimer timer_;
};

// The controls of a dialog, by their control id.
std::string ControlText(const QDialog& dialog, const char* id);  // label, button or check box
void SetChecked(const QDialog& dialog, const char* id, bool checked);
void Click(const QDialog& dialog, const char* id);

}  // namespace hx5test
