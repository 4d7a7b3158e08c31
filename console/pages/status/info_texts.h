// The texts and list images the information pages show for a connected
// device or a group: equipment-type names, state texts and the state's
// image index in a page's image list.
#pragma once

namespace hx5console {

// The type row of the connected-device page (3011).
const char* DeviceTypeName(int deviceType);
// The type column of the segment page (3008); a few names differ from
// those of the device page and stay as each page has them.
const char* SegmentDeviceTypeName(int deviceType);

struct StateShown {
  const char* text;
  int image;
};
// A device's state as the segment page shows it: text, and the image by
// the device kind and that text.
StateShown SegmentDeviceState(int deviceKind, int state);
// A workgroup's or a group's state in the rows of 3001 and 3003 (images
// 0-5 of the UPS or workgroup icons).
StateShown GroupState(int state);

}  // namespace hx5console
