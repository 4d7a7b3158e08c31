// The frame's splitters: locked, a drag on a bar moves nothing and the bar
// shows no split cursor; unlocked, the bar moves as any splitter's does.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSplitterHandle>

#include <gtest/gtest.h>

#include "console/views/lock_splitter.h"
#include "support/qt/qt_test_app.h"

namespace {

using hx5console::CLockSplitterWnd;

// Plays a left-button drag on a splitter's bar with synthetic mouse events and compares the pane
// sizes and the bar's cursor with the lock on and off. Drag sends press, move and release straight
// to the handle, so the results can be read as soon as it returns. The second test covers the
// other order, with the lock set before any bar exists.
void Drag(QWidget* bar, int dx, int dy) {
  const QPoint from = bar->rect().center();
  const QPoint to = from + QPoint(dx, dy);
  QMouseEvent press(QEvent::MouseButtonPress, from, bar->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // Qt's convention for a move: no button caused the event, while the left one is listed as held.
  QMouseEvent move(QEvent::MouseMove, to, bar->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, to, bar->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(bar, &press);
  QApplication::sendEvent(bar, &move);
  QApplication::sendEvent(bar, &release);
}

TEST(LockSplitter, ALockedBarDoesNotMove) {
  struct Case {
    Qt::Orientation orientation;
    int dx, dy;
    Qt::CursorShape unlockedCursor;
  } cases[] = {{Qt::Horizontal, 60, 0, Qt::SplitHCursor}, {Qt::Vertical, 0, 60, Qt::SplitVCursor}};
  for (const Case& c : cases) {
    CLockSplitterWnd splitter(c.orientation);
    EXPECT_FALSE(splitter.IsLocked());
    splitter.addWidget(new QLabel("left"));
    splitter.addWidget(new QLabel("right"));
    splitter.resize(400, 400);
    splitter.setSizes({150, 240});
    splitter.show();
    // Lets the shown splitter finish its layout, so that the sizes taken next are a steady
    // baseline.
    QApplication::processEvents();
    const QList<int> sizes = splitter.sizes();
    EXPECT_EQ(splitter.handle(1)->cursor().shape(), c.unlockedCursor);

    splitter.SetLocked(true);
    EXPECT_EQ(splitter.handle(1)->cursor().shape(), Qt::ArrowCursor);
    Drag(splitter.handle(1), c.dx, c.dy);
    EXPECT_EQ(splitter.sizes(), sizes) << c.orientation;

    splitter.SetLocked(false);
    EXPECT_EQ(splitter.handle(1)->cursor().shape(), c.unlockedCursor);
    Drag(splitter.handle(1), c.dx, c.dy);
    // The same 60-pixel drag must now change the sizes; this shows that the lock, not a drag that
    // missed, kept them before.
    EXPECT_NE(splitter.sizes(), sizes) << c.orientation;
  }
}

TEST(LockSplitter, BarsAddedWhileLockedAreLockedToo) {
  CLockSplitterWnd splitter(Qt::Vertical);
  // No handle exists yet, so the lock has to be remembered and applied as widgets bring their
  // bars.
  splitter.SetLocked(true);
  splitter.addWidget(new QLabel("top"));
  splitter.addWidget(new QLabel("bottom"));
  EXPECT_EQ(splitter.handle(1)->cursor().shape(), Qt::ArrowCursor);
}

}  // namespace
