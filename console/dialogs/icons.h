// The console's pictures, drawn in code and kept by resource id: the tree's
// 98 node images (16 x 16), the log's 8 level icons, the toolbar's command
// images, the program icon 129 and the information pages' pictures, which
// show the tree's nodes again at their own sizes.
#pragma once

#include <QIcon>
#include <QPixmap>

#include <vector>

namespace console_icons {

inline constexpr int kTreeImageCount = 98;
inline constexpr int kLogImageCount = 8;
inline constexpr int kProgramIcon = 129;
inline constexpr int kDevicePictureSize = 48;
inline constexpr int kPageHeadingSize = 32;

// Tree image by its index in the tree's image list (0-97); null outside.
QPixmap TreeImage(int index);
// The bitmap of a tree image by its resource id (1000-1057, 450-465,
// 505-528); null for other ids.
QPixmap TreeBitmap(int resourceId);
// Log icon by its index (0-7: resources 197, 196, 195, 397, 429-432).
QPixmap LogImage(int index);
// A toolbar button's image by its command id (3100-3102 the modes, 32782
// reconnect, 32787 access code, 32788 property, 32783 exit, 32796 help);
// null for other ids.
QPixmap ToolbarImage(int commandId);
// The program icon (129), in the sizes a window manager asks for.
QIcon ProgramIcon();

// The connected-device page's picture of the equipment by its bitmap
// resource (1006, 1016, 1026, 1030, 1042, 1045, 1048, 1051, 1054, 450,
// 460, 505, 511, 517, 523), 48 x 48; null for other ids.
QPixmap DevicePicture(int resourceId);

// The state lists of the information pages: workgroups (3001), UPS groups
// (3001, 3003: UPS icons, then group icons), the group's members (3005),
// a segment's devices (3008).
enum class StateList { kWorkgroups, kGroups, kGroupMembers, kSegmentDevices };
// The list's bitmap resources, image 0 first.
const std::vector<int>& StateListResources(StateList list);
// An image of those lists, or a page heading at list size, by its bitmap
// resource, 16 x 16: the tree's picture of the same resource; null for ids
// that neither a list nor a heading uses.
QPixmap StateListImage(int resourceId);

// A page's heading by its bitmap resource (1000 domain, 1010 workgroup,
// 1020 UPS group, 1034 UPS, 1040 whole UPS, 1041 load segment, and 1026 the
// controller that the fall-back page asks for), size x size; null for
// other ids.
QPixmap PageHeading(int resourceId, int size = kPageHeadingSize);

}  // namespace console_icons
