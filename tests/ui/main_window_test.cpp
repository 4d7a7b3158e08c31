/*
 * Checks the guard that disables the program's main window for a while, and the search for a
 * visible window by title. MainWindowDisabled finds a window by its caption, disables it when
 * constructed and puts its former state back when destroyed, so its lifetime is the time of the
 * lock. A hidden window is disabled too, but FindVisibleWindow does not find it.
 */
#include <QWidget>

#include <memory>

#include <gtest/gtest.h>

#include "alertlib_ui/qt_text.h"
#include "alertlib_ui/qt_windows.h"

namespace {

struct LockCase {
  const char* caption;
  bool enabledBefore;
  bool visible;
  bool disabledDuring;
};

TEST(MainWindowDisabled, DisablesTheCaptionedWindowAndRestoresItsState) {
  const LockCase cases[] = {
      {"UPSTrellan", true, true, true},
      {"UPSTrellan", true, false, true},
      {"UPSTrellan", false, true, true},
      {"UPSKelpieTrellan", true, true, false},
      {"", true, true, false},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "caption \"" << c.caption << "\" enabled " << c.enabledBefore << " visible "
                                    << c.visible);
    QWidget window;
    window.setWindowTitle("UPSTrellan");
    window.setEnabled(c.enabledBefore);
    window.setVisible(c.visible);
    {
      hx5ui::MainWindowDisabled disabled(c.caption);
      EXPECT_EQ(!window.isEnabled(), c.disabledDuring || !c.enabledBefore);
    }
    // A window disabled beforehand has to stay disabled, so the guard may not simply enable it at
    // the end.
    EXPECT_EQ(window.isEnabled(), c.enabledBefore);
  }
}

TEST(MainWindowDisabled, WindowClosedMeanwhileIsNoFault) {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("UPSTrellan");
  window->show();
  // reset() below deletes the widget while this guard still holds, so its destructor meets a
  // window that is gone.
  hx5ui::MainWindowDisabled disabled("UPSTrellan");
  EXPECT_FALSE(window->isEnabled());
  window.reset();
}

TEST(MainWindowDisabled, OnlyVisibleWindowsCountAsOnScreen) {
  QWidget window;
  window.setWindowTitle(hx5ui::QtText("Halvo-NEX　ﾘｿｰｽﾁｪｯｸ(ui_tests)"));
  EXPECT_EQ(hx5ui::FindVisibleWindow("Halvo-NEX　ﾘｿｰｽﾁｪｯｸ(ui_tests)"), nullptr);
  window.show();
  EXPECT_EQ(hx5ui::FindVisibleWindow("Halvo-NEX　ﾘｿｰｽﾁｪｯｸ(ui_tests)"), &window);
  EXPECT_EQ(hx5ui::FindVisibleWindow("Halvo-NEX　ﾘｿｰｽﾁｪｯｸ(hx5console)"), nullptr);
}

}  // namespace
