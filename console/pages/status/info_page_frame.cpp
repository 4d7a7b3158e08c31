/*
 * Builds the common widget tree of the information pages and returns pointers to the parts a page
 * fills in. The window owns everything in it, so a caller must not delete the parts and may use
 * them only while the window lives.
 */
#include "console/pages/status/info_page_frame.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>

#include "alertlib_ui/qt_text.h"

namespace hx5console {

InfoPageFrame MakeInfoPageFrame(QWidget* parent, int dialogId, const QPixmap& picture, const char* title,
                                int pictureId, int titleId) {
  InfoPageFrame frame;
  frame.window = new QWidget(parent);
  frame.window->setObjectName(QString::number(dialogId));
  auto* layout = new QVBoxLayout(frame.window);
  auto* heading = new QHBoxLayout;
  frame.picture = new QLabel(frame.window);
  frame.picture->setPixmap(picture);
  // The size is fixed whatever the picture, so the heading does not shift when a page changes its
  // pixmap.
  frame.picture->setFixedSize(52, 52);
  frame.picture->setAlignment(Qt::AlignCenter);
  if (pictureId) frame.picture->setObjectName(QString::number(pictureId));
  frame.title = new QLabel(hx5ui::QtText(title), frame.window);
  if (titleId) frame.title->setObjectName(QString::number(titleId));
  QFont bold = frame.title->font();
  bold.setBold(true);
  frame.title->setFont(bold);
  heading->addWidget(frame.picture);
  heading->addWidget(frame.title, 1);
  layout->addLayout(heading);
  frame.body = new QVBoxLayout;
  layout->addLayout(frame.body, 1);
  auto* buttons = new QHBoxLayout;
  auto* help = new QPushButton(hx5ui::QtText("ﾍﾙﾌﾟ(&H)"), frame.window);
  help->setObjectName("7000");
  buttons->addStretch(1);
  buttons->addWidget(help);
  layout->addLayout(buttons);
  return frame;
}

// The layout must already be installed in a window, as body is, because the box takes its parent
// from it. The box becomes the owner of the widget, which may therefore arrive without a parent.
void AddGroupBox(QVBoxLayout* layout, const char* caption, QWidget* inside) {
  auto* box = new QGroupBox(hx5ui::QtText(caption), layout->parentWidget());
  auto* boxLayout = new QVBoxLayout(box);
  inside->setParent(box);
  boxLayout->addWidget(inside);
  layout->addWidget(box, 1);
}

}  // namespace hx5console
