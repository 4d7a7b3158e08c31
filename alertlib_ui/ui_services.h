// The replaceable parts of libhxaact_ui.so. A null pointer puts the default
// back: memory from /proc/meminfo, a passing browser version, QMessageBox,
// and the desktop's org.freedesktop.ScreenSaver on the session bus.
// Call on the QApplication's thread.
#pragma once

#include <memory>

#include "alertlib_ui/browser_version.h"
#include "alertlib_ui/memory_source.h"
#include "alertlib_ui/message_box.h"
#include "alertlib_ui/screen_saver.h"
#include "alertlib_ui/ui_export.h"

namespace hx5ui {

HXAACT_UI_EXPORT void SetMemorySource(std::unique_ptr<MemorySource> source);
HXAACT_UI_EXPORT void SetBrowserVersionSource(std::unique_ptr<BrowserVersionSource> source);
HXAACT_UI_EXPORT void SetMessageBoxService(std::unique_ptr<MessageBoxService> service);
HXAACT_UI_EXPORT void SetScreenSaverQuery(std::unique_ptr<ScreenSaverQuery> query);

// The ones in use, defaults made on first use. Used inside the library
// only; not exported.
MemorySource& Memory();
BrowserVersionSource& BrowserVersion();
MessageBoxService& MessageBoxes();
ScreenSaverQuery& ScreenSaver();

}  // namespace hx5ui
