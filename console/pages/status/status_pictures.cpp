#include "console/pages/status/status_pictures.h"

#include "console/dialogs/icons.h"

namespace hx5console::status_pictures {

// A device's own picture, else the page heading of that id, both 48 x 48.
QPixmap DevicePicture(int resourceId) {
  const QPixmap device = console_icons::DevicePicture(resourceId);
  return device.isNull() ? console_icons::PageHeading(resourceId, console_icons::kDevicePictureSize) : device;
}

QPixmap StateListImage(int resourceId) { return console_icons::StateListImage(resourceId); }

std::vector<QPixmap> StateListImages(const std::vector<int>& resourceIds) {
  std::vector<QPixmap> images;
  images.reserve(resourceIds.size());
  for (int id : resourceIds) images.push_back(StateListImage(id));
  return images;
}

}  // namespace hx5console::status_pictures
