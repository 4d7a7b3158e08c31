/*
 * Holds the one set of replaceable services that the exported checks use. A setter puts an
 * implementation into its slot, and a getter fills an empty slot with the default on first use, so
 * nothing is built before it is needed. A reference from a getter is good only until the matching
 * setter runs, since that destroys the old object.
 */
#include "alertlib_ui/qt_dbus_screen_saver.h"
#include "alertlib_ui/qt_message_box.h"
#include "alertlib_ui/ui_services.h"

namespace hx5ui {

namespace {

struct Services {
  std::unique_ptr<MemorySource> memory;
  std::unique_ptr<BrowserVersionSource> browserVersion;
  std::unique_ptr<MessageBoxService> messageBoxes;
  std::unique_ptr<ScreenSaverQuery> screenSaver;
};

// A local static is built on the first call, so setters also work during the start-up of other
// sources.
Services& InUse() {
  static Services services;
  return services;
}

// Both types are named by the caller because Default cannot be deduced from the slot. Setting a
// slot to null brings the default back at the next call.
template <typename Interface, typename Default>
Interface& OrDefault(std::unique_ptr<Interface>& slot) {
  if (!slot) slot = std::make_unique<Default>();
  return *slot;
}

}  // namespace

void SetMemorySource(std::unique_ptr<MemorySource> source) { InUse().memory = std::move(source); }
void SetBrowserVersionSource(std::unique_ptr<BrowserVersionSource> source) {
  InUse().browserVersion = std::move(source);
}
void SetMessageBoxService(std::unique_ptr<MessageBoxService> service) { InUse().messageBoxes = std::move(service); }
void SetScreenSaverQuery(std::unique_ptr<ScreenSaverQuery> query) { InUse().screenSaver = std::move(query); }

MemorySource& Memory() { return OrDefault<MemorySource, MeminfoMemorySource>(InUse().memory); }
BrowserVersionSource& BrowserVersion() {
  return OrDefault<BrowserVersionSource, PassingBrowserVersionSource>(InUse().browserVersion);
}
MessageBoxService& MessageBoxes() { return OrDefault<MessageBoxService, QtMessageBoxService>(InUse().messageBoxes); }
ScreenSaverQuery& ScreenSaver() { return OrDefault<ScreenSaverQuery, DbusScreenSaverQuery>(InUse().screenSaver); }

}  // namespace hx5ui
