// Placeholder pictures until the drawn catalogue lands: a grey square per id.
#include "console/dialogs/icons.h"

#include <QPainter>

namespace console_icons {

namespace {

QPixmap Square(int size) {
  QPixmap picture(size, size);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.fillRect(2, 2, size - 4, size - 4, Qt::gray);
  return picture;
}

}  // namespace

QPixmap TreeImage(int index) { return index >= 0 && index < kTreeImageCount ? Square(16) : QPixmap(); }
QPixmap TreeBitmap(int resourceId) { return resourceId >= 450 && resourceId <= 1057 ? Square(16) : QPixmap(); }
QPixmap LogImage(int index) { return index >= 0 && index < kLogImageCount ? Square(16) : QPixmap(); }
QPixmap ToolbarImage(int commandId) { return commandId > 0 ? Square(16) : QPixmap(); }
QIcon ProgramIcon() { return QIcon(Square(32)); }

}  // namespace console_icons
