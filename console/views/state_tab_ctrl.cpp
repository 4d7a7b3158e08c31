/*
 * Draws the tab captions itself on top of tab shapes drawn by the style, and filters clicks. The
 * enabled flag is QTabBar's own: painting, clicks and the two accessors read it, and SetTabEnabled
 * changes it after a range check. AddDisabledTab leaves a new tab off until a caller enables it.
 */
#include "console/views/state_tab_ctrl.h"

#include <QMouseEvent>
#include <QStyleOptionTab>
#include <QStylePainter>

namespace hx5console {

CStateTabCtrl::CStateTabCtrl(QWidget* parent) : QTabBar(parent) {
  setExpanding(false);
  setDrawBase(true);
}

int CStateTabCtrl::AddDisabledTab(const QString& caption) {
  const int index = addTab(caption);
  setTabEnabled(index, false);
  return index;
}

bool CStateTabCtrl::SetTabEnabled(int index, bool enabled) {
  if (index < 0 || index >= count()) return false;
  if (isTabEnabled(index) != enabled) {
    setTabEnabled(index, enabled);
    update();
  }
  return true;
}

bool CStateTabCtrl::IsTabEnabled(int index) const { return index >= 0 && index < count() && isTabEnabled(index); }

void CStateTabCtrl::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  for (int i = 0; i < count(); ++i) {
    QStyleOptionTab option;
    initStyleOption(&option, i);
    // Longer captions are cut to their first 63 characters; the option goes to the style without
    // text, as the caption is painted below.
    const QString caption = option.text.left(63);
    option.text.clear();
    painter.drawControl(QStyle::CE_TabBarTabShape, option);
    const QRect area = option.rect;
    if (isTabEnabled(i)) {
      painter.setPen(palette().color(QPalette::WindowText));
      painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, caption);
    } else {
      // Embossed: a light copy 2 px right and 1 px down, then grey in place.
      painter.setPen(palette().color(QPalette::Light));
      painter.drawText(area.translated(2, 1), Qt::AlignCenter | Qt::TextSingleLine, caption);
      painter.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
      painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, caption);
    }
  }
}

void CStateTabCtrl::mousePressEvent(QMouseEvent* event) {
  const int index = tabAt(event->position().toPoint());
  // tabAt gives -1 beside the tabs, so the index is tested before the flag; such clicks go to the
  // base class, as do buttons other than the left.
  if (event->button() == Qt::LeftButton && index >= 0 && !isTabEnabled(index)) {
    event->accept();
    return;
  }
  QTabBar::mousePressEvent(event);
}

}  // namespace hx5console
