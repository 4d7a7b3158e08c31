// The widget of a CLabelListCtrl: a report list without tree decoration
// in the console's fixed-pitch font, showing the control's rows and
// redrawing only the rows the control reports as changed.
#pragma once

#include <QPixmap>
#include <QStringList>
#include <QTreeWidget>

#include <vector>

#include "console/pages/status/label_list_ctrl.h"

namespace hx5console {

class CLabelListView : public QTreeWidget, private ILabelListObserver {
 public:
  // columns: the column titles with their widths in pixels; one untitled
  // column gives a label list without header. images: the small-icon list
  // by index.
  struct Column {
    const char* title;  // Shift-JIS
    int width;
  };
  CLabelListView(CLabelListCtrl& rows, int id, std::vector<Column> columns, std::vector<QPixmap> images,
                 QWidget* parent);
  ~CLabelListView() override;

  CLabelListCtrl& Rows() { return rows_; }
  // The row texts as shown, by column, in Shift-JIS.
  std::string ShownText(int row, int column) const;

 private:
  void RowInserted(int index) override;
  void RowRemoved(int index) override;
  void RowChanged(int index) override;
  void Fill(QTreeWidgetItem* item, const LabelListRow& row) const;

  CLabelListCtrl& rows_;
  std::vector<QPixmap> images_;
};

}  // namespace hx5console
