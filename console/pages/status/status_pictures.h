// The information pages' pictures by their resource ids: the 48 x 48
// device pictures and headings, and the 16 x 16 images of the state lists.
#pragma once

#include <QPixmap>

#include <vector>

namespace hx5console::status_pictures {

QPixmap DevicePicture(int resourceId);
QPixmap StateListImage(int resourceId);
// A list's images in index order.
std::vector<QPixmap> StateListImages(const std::vector<int>& resourceIds);

}  // namespace hx5console::status_pictures
