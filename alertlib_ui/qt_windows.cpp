/*
 * Finds the program's top-level widgets by exact title and keeps the main window disabled while a
 * dialog is open. Searches give null off the application's thread, so the guard then does nothing.
 */
#include "alertlib_ui/qt_windows.h"

#include <QApplication>
#include <QThread>

#include "alertlib_ui/qt_text.h"

namespace hx5ui {

namespace {

QWidget* FindWindow(const QString& title, bool visibleOnly) {
  if (!CanShowWidgets()) return nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->windowTitle() == title && (!visibleOnly || widget->isVisible())) return widget;
  }
  return nullptr;
}

}  // namespace

// The cast is null without an application and for a plain QCoreApplication; it comes first so that
// thread() is not called on null.
bool CanShowWidgets() {
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
         QThread::currentThread() == QCoreApplication::instance()->thread();
}

QWidget* FindVisibleWindow(std::string_view title) { return FindWindow(QtText(title), true); }

MainWindowDisabled::MainWindowDisabled(std::string_view caption) {
  if (caption.empty()) return;
  const QString title = QtText(caption);
  // A visible window wins over a hidden one of the same title.
  QWidget* window = FindWindow(title, true);
  if (window == nullptr) window = FindWindow(title, false);
  // One that is disabled already stays so afterwards.
  if (window == nullptr || !window->isEnabled()) return;
  window_ = window;
  window_->setEnabled(false);
}

MainWindowDisabled::~MainWindowDisabled() {
  // The QPointer is null when no window was disabled or when it was destroyed meanwhile.
  if (window_) window_->setEnabled(true);
}

}  // namespace hx5ui
