/*
 * Mirrors a row control in a tree widget, one top-level item per row at the same index. The
 * constructor copies the rows already present and then attaches itself as observer; from then on
 * each reported insert, removal or change is applied to that one item. The control is held by
 * reference and has a single observer slot, so it must outlive the view and serve one view at a
 * time.
 */
#include "console/pages/status/label_list_view.h"

#include <QHeaderView>

#include "alertlib_ui/qt_text.h"
#include "console/dialogs/qt_font.h"

namespace hx5console {

CLabelListView::CLabelListView(CLabelListCtrl& rows, int id, std::vector<Column> columns,
                               std::vector<QPixmap> images, QWidget* parent)
    : QTreeWidget(parent), rows_(rows), images_(std::move(images)) {
  setObjectName(QString::number(id));
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setFont(console_font::ConsoleFont());
  setIconSize(QSize(16, 16));
  setColumnCount(static_cast<int>(columns.size()));
  QStringList titles;
  bool anyTitle = false;
  for (const Column& column : columns) {
    titles << hx5ui::QtText(column.title);
    anyTitle = anyTitle || column.title[0] != '\0';
  }
  setHeaderLabels(titles);
  header()->setVisible(anyTitle);
  // Without a header the last column takes up the free width.
  header()->setStretchLastSection(!anyTitle);
  for (std::size_t at = 0; at < columns.size(); ++at) setColumnWidth(static_cast<int>(at), columns[at].width);
  // The observer hears only of later changes, so existing rows are added here.
  for (int at = 0; at < rows_.ItemCount(); ++at) RowInserted(at);
  rows_.SetObserver(this);
}

// Detaches first, or the control would call a destroyed view on its next change.
CLabelListView::~CLabelListView() { rows_.SetObserver(nullptr); }

std::string CLabelListView::ShownText(int row, int column) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  return item ? hx5ui::Cp932Text(item->text(column)) : std::string();
}

void CLabelListView::Fill(QTreeWidgetItem* item, const LabelListRow& row) const {
  item->setText(0, hx5ui::QtText(row.text));
  // An image of -1 or beyond the list clears the icon, so one from earlier contents does not
  // remain.
  const bool hasImage = row.image >= 0 && static_cast<std::size_t>(row.image) < images_.size();
  item->setIcon(0, hasImage ? QIcon(images_[static_cast<std::size_t>(row.image)]) : QIcon());
  for (int column = 1; column < columnCount(); ++column) item->setText(column, hx5ui::QtText(row.SubItem(column)));
}

void CLabelListView::RowInserted(int index) {
  auto* item = new QTreeWidgetItem;
  Fill(item, rows_.Row(index));
  insertTopLevelItem(index, item);
}

// Taking the item out passes its ownership to the caller, hence the delete.
void CLabelListView::RowRemoved(int index) { delete takeTopLevelItem(index); }

void CLabelListView::RowChanged(int index) {
  if (QTreeWidgetItem* item = topLevelItem(index)) Fill(item, rows_.Row(index));
}

}  // namespace hx5console
