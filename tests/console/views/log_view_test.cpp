// The console's log: newest line first, pictures by level, at most 100
// lines, and a column as wide as the longest line's Shift-JIS bytes.
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <string>

#include "console/dialogs/qt_font.h"
#include "console/views/log_view.h"
#include "support/qt/qt_test_app.h"

namespace {

using hx5console::CHXQTLogView;

// Checks the log's two small calculations on their own, then the list itself as lines are added.
// AddLine puts a line on top, trims the oldest beyond the limit and widens the column when needed,
// so index 0 is the latest line.
TEST(LogView, PicturesByLevel) {
  // From 2 to 8 the picture is one less than the level; 0, 1 and levels outside the range give
  // picture 0.
  const std::pair<int, int> cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {5, 4}, {8, 7}, {9, 0}, {-2, 0}, {100, 0}};
  for (const auto& [level, image] : cases) EXPECT_EQ(hx5console::LogImageIndex(level), image) << level;
}

TEST(LogView, ColumnWidthFromBytes) {
  struct Case {
    std::size_t bytes;
    // The width is bytes times wWidth plus 32, raised to the minimum: 10 * 8 + 32 = 112, but 500
    // when the minimum is 500.
    int wWidth, minimum, width;
  } cases[] = {{0, 8, 0, 32}, {10, 8, 0, 112}, {10, 8, 500, 500}, {10, 8, 112, 112}, {3, 12, 0, 68}};
  for (const Case& c : cases) EXPECT_EQ(hx5console::LogColumnWidth(c.bytes, c.wWidth, c.minimum), c.width) << c.bytes;
}

TEST(LogView, NewestFirstWithItsPicture) {
  CHXQTLogView log;
  EXPECT_TRUE(log.isHeaderHidden());
  EXPECT_EQ(log.columnCount(), 1);
  EXPECT_TRUE(log.AddLine(2, "通信ｴﾗｰ"));
  EXPECT_TRUE(log.AddLine(9, std::string("second")));
  // The cast picks the pointer overload. A null text is refused and adds no line.
  EXPECT_FALSE(log.AddLine(3, static_cast<const char*>(nullptr)));
  ASSERT_EQ(log.LineCount(), 2);
  EXPECT_EQ(log.LineText(0), "second");
  EXPECT_EQ(log.LineImage(0), 0);
  EXPECT_EQ(log.LineText(1), "通信ｴﾗｰ");
  EXPECT_EQ(log.LineImage(1), 1);
  EXPECT_EQ(hx5test::Cp932(log.topLevelItem(1)->text(0)), "通信ｴﾗｰ");
  EXPECT_FALSE(log.topLevelItem(1)->icon(0).isNull());
}

TEST(LogView, KeepsTheNewestHundredLines) {
  CHXQTLogView log;
  for (int i = 1; i <= 101; ++i) log.AddLine(4, "line " + std::to_string(i));
  ASSERT_EQ(log.LineCount(), CHXQTLogView::kMaxLines);
  EXPECT_EQ(log.LineText(0), "line 101");
  EXPECT_EQ(log.LineText(99), "line 2");
}

TEST(LogView, ColumnFitsTheLongestLineInBytes) {
  CHXQTLogView log;
  log.resize(200, 150);
  // Measured in the console's own font, so the expected widths hold whatever font the machine
  // provides.
  const int w = QFontMetrics(console_font::ConsoleFont()).horizontalAdvance(QLatin1Char('W'));
  log.AddLine(2, "ab");
  EXPECT_EQ(log.ColumnWidth(), 2 * w + 32);
  // Half-width katakana are one byte each, kanji two.
  log.AddLine(2, "ｱｲｳｴｵｶｷｸｹｺ警報警報");
  // Ten katakana at one byte and four kanji at two make 18 bytes.
  EXPECT_EQ(log.ColumnWidth(), 18 * w + 32);
  EXPECT_EQ(log.columnWidth(0), log.ColumnWidth());
  log.AddLine(2, "c");  // a shorter line leaves the width
  EXPECT_EQ(log.ColumnWidth(), 18 * w + 32);
  log.SetMinimumColumnWidth(1000);
  log.AddLine(2, "d");
  EXPECT_EQ(log.ColumnWidth(), 1000);
  log.show();
  EXPECT_EQ(log.horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  // A 1000-pixel column cannot fit a view 200 wide, so there must be something to scroll.
  EXPECT_GT(log.horizontalScrollBar()->maximum(), 0);
}

}  // namespace
