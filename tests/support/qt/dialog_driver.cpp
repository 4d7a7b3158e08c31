/*
 * Acts on modal dialogs from a 5 ms timer, which fires because the dialog's own event loop runs
 * timers too. Each poll looks through the top-level widgets for a visible dialog of the wanted
 * name and handles at most one. The helpers below find controls by object name and fail the test
 * when one is absent.
 */
#include "support/qt/dialog_driver.h"

#include <QApplication>
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "support/qt/qt_test_app.h"

namespace hx5test {

DialogDriver::DialogDriver(const char* objectName, std::function<void(QDialog&)> action, const QDialog* ignored)
    : objectName_(QString::fromLatin1(objectName)), action_(std::move(action)), ignored_(ignored) {
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start(5);
}

void DialogDriver::Poll() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (dialog == nullptr || dialog == ignored_ || dialog == current_ || !dialog->isVisible() ||
        dialog->objectName() != objectName_) {
      continue;
    }
    // Set before the action runs: an action that spins an event loop lets the timer poll again,
    // and the same dialog must not be taken for a second one.
    current_ = dialog;
    if (++shown_ > 1) {
      ADD_FAILURE() << "dialog " << objectName_.toStdString() << " shown again";
      dialog->reject();
      return;
    }
    action_(*dialog);
    // The QPointer turns null if the action deleted the dialog, so it is tested before use.
    if (current_ && current_->isVisible()) {
      ADD_FAILURE() << "dialog " << objectName_.toStdString() << " still open after the action";
      current_->reject();
    }
    return;
  }
}

std::string ControlText(const QDialog& dialog, const char* id) {
  const QString name = QString::fromLatin1(id);
  if (const auto* label = dialog.findChild<QLabel*>(name)) return Cp932(label->text());
  if (const auto* button = dialog.findChild<QAbstractButton*>(name)) return Cp932(button->text());
  ADD_FAILURE() << "no control " << id;
  return {};
}

void SetChecked(const QDialog& dialog, const char* id, bool checked) {
  auto* box = dialog.findChild<QCheckBox*>(QString::fromLatin1(id));
  ASSERT_NE(box, nullptr) << "no check box " << id;
  box->setChecked(checked);
}

void Click(const QDialog& dialog, const char* id) {
  auto* button = dialog.findChild<QPushButton*>(QString::fromLatin1(id));
  ASSERT_NE(button, nullptr) << "no button " << id;
  button->click();
}

}  // namespace hx5test
