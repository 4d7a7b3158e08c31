/*
 * Checks that D_cm_ScreenSaverStop moves the cursor sideways and raises the given window, unless
 * the query reports that no screen saver is active. A query that gives no answer counts as active.
 * Most tests install their own query to fix the answer, and an event filter on the window counts
 * the raises.
 */
#include <QCursor>
#include <QEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include "alertlib_ui/hxaact_ui.h"
#include "alertlib_ui/ui_services.h"

namespace {

class FixedAnswer : public hx5ui::ScreenSaverQuery {
 public:
  explicit FixedAnswer(std::optional<bool> answer) : answer_(answer) {}
  std::optional<bool> Active() override { return answer_; }

 private:
  std::optional<bool> answer_;
};

// Counts how often the window was brought to the front.
class RaiseCounter : public QObject {
 public:
  int raised = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ZOrderChange) ++raised;
    // False lets the event go on to the window, so counting changes nothing.
    return false;
  }
};

class ScreenSaverStop : public testing::Test {
 protected:
  ScreenSaverStop() {
    window_.setWindowTitle("UPSTrellan");
    window_.show();
    // Installed after show(), so that showing the window is not counted. raises_ is destroyed
    // before window_, and Qt drops a filter object that is destroyed.
    window_.installEventFilter(&raises_);
  }
  ~ScreenSaverStop() override { hx5ui::SetScreenSaverQuery(nullptr); }

  QWidget window_;
  RaiseCounter raises_;
};

struct StopCase {
  std::optional<bool> active;  // nullopt: the desktop cannot be asked
  int x;
  int expectedX;
};

TEST_F(ScreenSaverStop, WakesARunningOrUnknownSaverAndLeavesAnIdleDesktopAlone) {
  // Below 10 the cursor goes 10 to the right, from 10 on it goes 10 to the left: 9 becomes 19 and
  // 10 becomes 0, so x does not turn negative.
  const StopCase cases[] = {
      {std::nullopt, 5, 15}, {std::nullopt, 10, 0}, {true, 9, 19}, {true, 300, 290}, {false, 5, 5}, {false, 10, 10},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "active " << (c.active ? (*c.active ? "yes" : "no") : "unknown") << " x " << c.x);
    hx5ui::SetScreenSaverQuery(std::make_unique<FixedAnswer>(c.active));
    QCursor::setPos(c.x, 40);
    raises_.raised = 0;
    D_cm_ScreenSaverStop(&window_);
    EXPECT_EQ(QCursor::pos(), QPoint(c.expectedX, 40));
    // An empty optional does not equal false, so the unknown case expects a raise like the active
    // one.
    EXPECT_EQ(raises_.raised, c.active == false ? 0 : 1);
  }
}

TEST_F(ScreenSaverStop, SessionBusThatCannotBeReachedCountsAsRunning) {
  hx5ui::SetScreenSaverQuery(nullptr);  // the real query; the test bus address leads nowhere
  QCursor::setPos(10, 7);
  D_cm_ScreenSaverStop(&window_);
  EXPECT_EQ(QCursor::pos(), QPoint(0, 7));
  EXPECT_EQ(raises_.raised, 1);
}

TEST_F(ScreenSaverStop, WithoutAWindowOnlyTheCursorMoves) {
  hx5ui::SetScreenSaverQuery(std::make_unique<FixedAnswer>(true));
  QCursor::setPos(5, 5);
  D_cm_ScreenSaverStop(nullptr);
  EXPECT_EQ(QCursor::pos(), QPoint(15, 5));
  EXPECT_EQ(raises_.raised, 0);
}

}  // namespace
