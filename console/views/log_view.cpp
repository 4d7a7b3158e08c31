/*
 * Keeps log lines as top-level tree items, with the original Shift-JIS bytes and the picture index
 * stored under item roles beside the displayed text. AddLine puts an item on top, trims the oldest
 * ones and then refits the column from the stored bytes; LineText and LineImage read the same
 * roles back.
 */
#include "console/views/log_view.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>

#include <algorithm>

#include "alertlib_ui/qt_text.h"
#include "console/dialogs/icons.h"
#include "console/dialogs/qt_font.h"

namespace hx5console {

int LogImageIndex(int level) { return level >= 2 && level <= 8 ? level - 1 : 0; }

// For 40 bytes with a W of 8 pixels this gives 40 x 8 + 32 = 352; a minimum of 400 would win over
// that.
int LogColumnWidth(std::size_t longestBytes, int wWidth, int minimum) {
  return std::max(static_cast<int>(longestBytes) * wWidth + 32, minimum);
}

CHXQTLogView::CHXQTLogView(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(1);
  setHeaderLabels({QStringLiteral("Log")});
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setIconSize(QSize(16, 16));
  setFont(console_font::ConsoleFont());
  // With the last section stretched, the column would fill the view and the width set by FitColumn
  // would not hold.
  header()->setStretchLastSection(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

bool CHXQTLogView::AddLine(int level, const char* cp932Text) {
  if (cp932Text == nullptr) return false;
  const std::string text(cp932Text);
  auto* line = new QTreeWidgetItem;
  line->setText(0, hx5ui::QtText(text));
  line->setData(0, kTextRole, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  const int image = LogImageIndex(level);
  line->setData(0, kImageRole, image);
  line->setIcon(0, QIcon(console_icons::LogImage(image)));
  // Row 0 is the newest, so the trim takes items from the end; takeTopLevelItem hands over
  // ownership, hence the delete.
  insertTopLevelItem(0, line);
  while (topLevelItemCount() > kMaxLines) delete takeTopLevelItem(topLevelItemCount() - 1);
  FitColumn();
  return true;
}

std::string CHXQTLogView::LineText(int i) const {
  const QTreeWidgetItem* line = topLevelItem(i);
  if (line == nullptr) return {};
  return line->data(0, kTextRole).toByteArray().toStdString();
}

int CHXQTLogView::LineImage(int i) const {
  const QTreeWidgetItem* line = topLevelItem(i);
  return line == nullptr ? -1 : line->data(0, kImageRole).toInt();
}

// Measures the remaining lines afresh, so the column narrows again once the longest line has been
// dropped.
void CHXQTLogView::FitColumn() {
  std::size_t longest = 0;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    longest = std::max(longest, static_cast<std::size_t>(topLevelItem(i)->data(0, kTextRole).toByteArray().size()));
  }
  lastColumnWidth_ = LogColumnWidth(longest, QFontMetrics(font()).horizontalAdvance(QLatin1Char('W')),
                                    minimumColumnWidth_);
  setColumnWidth(0, lastColumnWidth_);
}

}  // namespace hx5console
