// The program's own top-level windows, found by title: the dialog already
// on screen, and the main window that stays disabled while a dialog shows.
#pragma once

#include <QPointer>
#include <QWidget>

#include <string_view>

namespace hx5ui {

// Widgets can be made here: a QApplication exists and this is its thread.
bool CanShowWidgets();

// A visible top-level widget with this title (Shift-JIS), or null.
QWidget* FindVisibleWindow(std::string_view title);

// Disables the top-level widget titled caption for its own life and then
// gives it back the state it had. An empty caption names no window.
class MainWindowDisabled {
 public:
  explicit MainWindowDisabled(std::string_view caption);
  ~MainWindowDisabled();
  MainWindowDisabled(const MainWindowDisabled&) = delete;
  MainWindowDisabled& operator=(const MainWindowDisabled&) = delete;

 private:
  QPointer<QWidget> window_;
};

}  // namespace hx5ui
