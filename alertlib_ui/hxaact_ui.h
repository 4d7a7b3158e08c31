// Exported functions of libhxaact_ui.so: the warnings the window programs
// show before they run short of memory or rely on a browser component, and
// the screen-saver stop. Call them on the QApplication's thread.
#pragma once

#include "alertlib_ui/ui_export.h"

class QWidget;

extern "C" {

// Free memory check. when: 0 the program is starting, 1 an operation;
// general: the program's fixed need is checked, else a switch from a page
// needing fromKb to one needing toKb. 1: go on, 0: refuse.
HXAACT_UI_EXPORT int D_cm_ResourceCheck(int when, long fromKb, long toKb, bool general);

// The Windows 9x resource check (kind 0 system, 1 USER, 2 GDI). Those
// resources do not exist here: unless the user chose not to be asked
// again, it says so and shows the warning.
HXAACT_UI_EXPORT int D_cm_ResourceCheckW9X(int when, long from, long to, int kind);

// Browser component check; "終了" in its dialog ends the program through
// the event loop.
HXAACT_UI_EXPORT void D_cm_IEVersionCheck(void);

}  // extern "C"

// Brings window (may be null) to the front and ends a running screen saver
// by moving the mouse cursor.
HXAACT_UI_EXPORT void D_cm_ScreenSaverStop(QWidget* window);
