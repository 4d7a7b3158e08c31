/*
 * Opens a help page with the desktop's opener and tells the user when that fails. ShowHelp builds
 * the page's path, checks that the file exists and starts xdg-open under a wait cursor. The launch
 * and the warning box both go through one shared table of services, which SetHelpServices can
 * replace.
 */
#include "console/dialogs/help.h"

#include <sys/stat.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

#include "alertlib_ui/qt_text.h"
#include "console/dialogs/captions.h"
#include "console/dialogs/open_dialogs.h"
#include "platform/locations.h"

namespace hx5console {

namespace {

// Blocks until the box is closed. The guard is declared after the box, so it is destroyed first
// and its callback never outlives the box it refers to.
void ShowMessageBox(const std::string& text, const std::string& caption) {
  QMessageBox box(QMessageBox::Warning, hx5ui::QtText(caption), hx5ui::QtText(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  // The frame's exit ends the console's message boxes.
  const OpenDialogGuard open(caption, OpenDialogKind::kMessageBox, [&box] { box.reject(); });
  box.exec();
}

hx5::ProgramRun Launch(const std::vector<std::string>& argv, int waitMs) { return hx5::RunProgram(argv, waitMs); }

// Built on first use, so the defaults are in place whichever function is called first.
HelpServices& Services() {
  static HelpServices services{ShowMessageBox, Launch};
  return services;
}

bool IsFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A wait cursor while the opener is watched, as long as there is a screen.
class WaitCursor {
 public:
  // The cast gives null without an application object or with one that has no GUI. shown_ keeps
  // that answer, so each override is matched by exactly one restore.
  WaitCursor() : shown_(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    if (shown_) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~WaitCursor() {
    if (shown_) QGuiApplication::restoreOverrideCursor();
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  bool shown_;
};

}  // namespace

// An empty function brings back the default, so the table never holds one that cannot be called.
// The returned table can be passed in again to undo the change.
HelpServices SetHelpServices(HelpServices services) {
  HelpServices previous = Services();
  Services().messageBox = services.messageBox ? std::move(services.messageBox) : ShowMessageBox;
  Services().launch = services.launch ? std::move(services.launch) : Launch;
  return previous;
}

std::string HelpPagePath(unsigned long context, unsigned command) {
  std::string page = "index.html";
  if (command == kHelpContext) {
    char name[32];
    // At least five lowercase hex digits: 0x20400 gives "20400.html" and 0x400 gives "00400.html".
    std::snprintf(name, sizeof name, "%05lx.html", context);
    page = name;
  }
  return hx5::ProgramDir() + "help/" + page;
}

bool ShowHelp(unsigned long context, unsigned command) {
  const std::string path = HelpPagePath(context, command);
  bool opened = false;
  if (IsFile(path)) {
    hx5::ProgramRun run;
    {
      // The inner block restores the cursor before a failure box can appear.
      const WaitCursor wait;
      run = Services().launch({"xdg-open", path}, kHelpStartWaitMs);
    }
    // Still running after the wait: the browser has it.
    opened = run.started && (!run.exited || run.exitStatus == 0);
  }
  if (!opened) Services().messageBox(kHelpFailedText, console_caption::kProductName);
  return opened;
}

}  // namespace hx5console
