#include "console/pages/status/status_pictures.h"

#include "console/dialogs/icons.h"

namespace hx5console::status_pictures {

// The tree's 16 x 16 bitmaps of the same ids serve until the catalogue
// draws the large pictures of its own.
QPixmap DevicePicture(int resourceId) {
  const QPixmap small = console_icons::TreeBitmap(resourceId);
  return small.isNull() ? QPixmap() : small.scaled(48, 48, Qt::KeepAspectRatio, Qt::FastTransformation);
}

QPixmap StateListImage(int resourceId) { return console_icons::TreeBitmap(resourceId); }

std::vector<QPixmap> StateListImages(const std::vector<int>& resourceIds) {
  std::vector<QPixmap> images;
  images.reserve(resourceIds.size());
  for (int id : resourceIds) images.push_back(StateListImage(id));
  return images;
}

}  // namespace hx5console::status_pictures
