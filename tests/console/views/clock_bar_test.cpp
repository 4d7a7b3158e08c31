// The clock: the local time as hh:mm:ss, read only when the bar paints,
// on the button face in the clock's font.
#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QPalette>

#include <gtest/gtest.h>

#include <ctime>

#include "console/views/clock_bar.h"
#include "support/qt/qt_test_app.h"

namespace {

using hx5console::CClockBar;

// Goes through mktime, so the result shows the given hour in whatever time zone the test runs.
// Months count from 0, so 5 is June, and -1 lets the library work out daylight saving time for
// that day.
std::time_t LocalTime(int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 5;
  local.tm_mday = 15;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

TEST(ClockBar, TextIsTheLocalTime) {
  struct Case {
    int hour, minute, second;
    // 9, 5, 3 checks that each field is padded to two digits.
    const char* text;
  } cases[] = {{0, 0, 0, "00:00:00"}, {9, 5, 3, "09:05:03"}, {23, 59, 59, "23:59:59"}, {12, 30, 7, "12:30:07"}};
  for (const Case& c : cases) EXPECT_EQ(CClockBar::ClockText(LocalTime(c.hour, c.minute, c.second)), c.text);
}

TEST(ClockBar, FontAndTimer) {
  const QFont font = CClockBar::ClockFont();
  EXPECT_EQ(font.family(), QStringLiteral("IPAPGothic"));
  EXPECT_EQ(font.pointSize(), 9);
  CClockBar clock;
  EXPECT_EQ(clock.font(), font);
  EXPECT_TRUE(clock.RepaintTimer().isActive());
  EXPECT_EQ(clock.RepaintTimer().interval(), CClockBar::kRepaintMs);
}

// Draws a clock whose time source returns t and counts its calls in reads. The source holds a
// reference to reads, which is fine because the clock ends with this function.
QImage Render(std::time_t t, int& reads) {
  reads = 0;
  CClockBar clock(nullptr, [t, &reads] {
    ++reads;
    return t;
  });
  clock.resize(80, 24);
  QApplication::processEvents();
  EXPECT_EQ(reads, 0);  // nothing read outside painting
  // The clock was never shown, so grab() is what makes it paint and read the time.
  return clock.grab().toImage();
}

TEST(ClockBar, DrawsTheSourcesTimeOnTheButtonFace) {
  int reads = 0;
  const QImage noon = Render(LocalTime(12, 0, 0), reads);
  // A grab may paint more than once, so the count has no upper bound.
  EXPECT_GE(reads, 1);
  const QImage late = Render(LocalTime(23, 48, 51), reads);
  EXPECT_GE(reads, 1);
  EXPECT_NE(noon, late);

  const QColor face = CClockBar().palette().color(QPalette::Button);
  // In an 80 by 24 picture the last pixel is at 79, 23.
  for (const QPoint corner : {QPoint(0, 0), QPoint(79, 0), QPoint(0, 23), QPoint(79, 23)}) {
    EXPECT_EQ(noon.pixelColor(corner), face) << corner.x() << "," << corner.y();
  }
  int inked = 0;
  for (int y = 0; y < noon.height(); ++y) {
    for (int x = 0; x < noon.width(); ++x) inked += noon.pixelColor(x, y) != face ? 1 : 0;
  }
  // Requires some text to be drawn without tying the test to exact glyph shapes.
  EXPECT_GT(inked, 20);
}

}  // namespace
