/*
 * Builds an empty widget named after the page's dialog id, for example "3012".
 */
#include "console/views/placeholder_page.h"

#include <QWidget>

namespace hx5console {

QWidget* PlaceholderPage::MakeWindow(QWidget* parent) {
  auto* window = new QWidget(parent);
  window->setObjectName(QString::number(DialogId()));
  return window;
}

}  // namespace hx5console
