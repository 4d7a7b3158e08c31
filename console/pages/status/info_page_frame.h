// The layout the information pages share: a heading picture and text
// above the page's own controls, and the Help button (7000) below them.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>

namespace hx5console {

struct InfoPageFrame {
  QWidget* window = nullptr;
  QLabel* picture = nullptr;  // named pictureId
  QLabel* title = nullptr;    // named titleId
  QVBoxLayout* body = nullptr;
};

// title in Shift-JIS; ids 0 leave a control unnamed.
InfoPageFrame MakeInfoPageFrame(QWidget* parent, int dialogId, const QPixmap& picture, const char* title,
                                int pictureId = 0, int titleId = 0);
// A group box named by its caption around the widget, put into layout.
void AddGroupBox(QVBoxLayout* layout, const char* caption, QWidget* inside);

}  // namespace hx5console
