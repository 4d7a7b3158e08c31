// A tab control whose tabs each carry an enabled flag: a disabled tab's
// caption is drawn embossed and a click on it is swallowed.
#pragma once

#include <QTabBar>

namespace hx5console {

class CStateTabCtrl : public QTabBar {
 public:
  explicit CStateTabCtrl(QWidget* parent = nullptr);

  // Tabs are inserted disabled.
  int AddDisabledTab(const QString& caption);
  // true when the tab exists (its flag is written only when it differs).
  bool SetTabEnabled(int index, bool enabled);
  // false for an index outside the tabs.
  bool IsTabEnabled(int index) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace hx5console
