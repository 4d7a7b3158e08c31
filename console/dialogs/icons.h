// The console's pictures, drawn in code and kept by resource id: the tree's
// 98 node images (16 x 16), the log's 8 level icons, the toolbar's command
// images and the program icon 129.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace console_icons {

inline constexpr int kTreeImageCount = 98;
inline constexpr int kLogImageCount = 8;
inline constexpr int kProgramIcon = 129;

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

}  // namespace console_icons
