// The exported checks: each reads the calling program's settings, decides,
// and only then shows a dialog on the caller's window thread.
#include <QCoreApplication>
#include <QCursor>
#include <QMetaObject>
#include <QPoint>
#include <QWidget>

#include <string>

#include "alertlib_ui/calling_program.h"
#include "alertlib_ui/check_settings.h"
#include "alertlib_ui/check_texts.h"
#include "alertlib_ui/hxaact_ui.h"
#include "alertlib_ui/qt_browser_dialog.h"
#include "alertlib_ui/qt_resource_dialog.h"
#include "alertlib_ui/qt_windows.h"
#include "alertlib_ui/resource_check.h"
#include "alertlib_ui/ui_services.h"
#include "platform/diag_log.h"

namespace hx5ui {

namespace {

// The message stays in the log when no dialog can be shown.
void LogUnshown(const std::string& title, const std::string& message) {
  hx5::DiagLogf(hx5::Severity::kError, "%s: no dialog can be shown here: %s", title.c_str(), message.c_str());
}

// Dialog 2000 with the program's main window disabled meanwhile. 1 when the
// user left it with "do not show again" ticked; the box is remembered
// either way.
int WarnAboutMemory(const std::string& caption, const std::string& title, const std::string& message,
                    const std::string& settings) {
  if (!CanShowWidgets()) {
    LogUnshown(title, message);
    return 0;
  }
  bool hide = false;
  {
    MainWindowDisabled disabled(caption);
    ResourceDialog dialog(title, message);
    dialog.exec();
    hide = dialog.doNotShowAgain();
  }
  if (!settings.empty()) RecordChoice(settings, kResourceCheck, hide);
  return hide ? 1 : 0;
}

int ResultOf(Verdict verdict, const std::string& caption, const std::string& title, const std::string& message,
             const std::string& settings) {
  switch (verdict) {
    case Verdict::kGoOn: return 1;
    case Verdict::kRefuse: return 0;
    case Verdict::kWarn: break;
  }
  return WarnAboutMemory(caption, title, message, settings);
}

}  // namespace

}  // namespace hx5ui

using namespace hx5ui;

int D_cm_ResourceCheck(int when, long fromKb, long toKb, bool general) {
  const CallingProgram program = ProgramFor(RunningExecutableName());
  const std::string settings = SettingsPath(program);
  if (!settings.empty() && SettingsSaySkip(settings, kResourceCheck)) return 1;

  const std::string title = ResourceCheckTitle(program.executable);
  if (FindVisibleWindow(title) != nullptr) return 0;

  const std::optional<std::uint64_t> freeKb = Memory().FreeKb();
  const Verdict verdict = JudgeFreeMemory({when, fromKb, toKb, general}, program, freeKb);
  return ResultOf(verdict, program.caption, title, MemoryWarningText(when, general, program.caption), settings);
}

int D_cm_ResourceCheckW9X(int when, long from, long to, int kind) {
  const CallingProgram program = ProgramFor(RunningExecutableName());
  const std::string settings = SettingsPath(program);
  if (!settings.empty() && SettingsSaySkip(settings, kResourceCheck)) return 1;

  const std::optional<Win9xResources> resources = ReadWin9xResources();
  if (!resources) MessageBoxes().Warning(kConsoleCaption, kWin9xResourcesMissingText);
  const Verdict verdict = JudgeWin9xResources(when, from, to, kind, resources);
  // Whatever the caller's when, the warning is that of a page switch.
  return ResultOf(verdict, kConsoleCaption, ResourceCheckTitle(program.executable),
                  MemoryWarningText(1, false, kConsoleCaption), settings);
}

void D_cm_IEVersionCheck(void) {
  const CallingProgram program = ProgramFor(RunningExecutableName());
  const std::string settings = SettingsPath(program);
  if (!settings.empty() && SettingsSaySkip(settings, kBrowserCheck)) return;
  if (BrowserVersionPasses(BrowserVersion().Version())) return;

  const std::string title = BrowserCheckTitle(program.executable);
  if (FindVisibleWindow(title) != nullptr) return;
  const std::string message = BrowserWarningText(program.caption);
  if (!CanShowWidgets()) {
    LogUnshown(title, message);
    return;
  }

  bool hide = false;
  bool exit = false;
  {
    MainWindowDisabled disabled(program.caption);
    BrowserDialog dialog(title, message);
    dialog.exec();
    hide = dialog.doNotShowAgain();
    exit = dialog.exitChosen();
  }
  if (!settings.empty()) RecordChoice(settings, kBrowserCheck, hide);
  if (exit) {
    // Queued, so a program that checks before its event loop runs still
    // ends as soon as the loop starts.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); },
                              Qt::QueuedConnection);
  }
}

void D_cm_ScreenSaverStop(QWidget* window) {
  if (!CanShowWidgets()) {
    hx5::DiagLog(hx5::Severity::kError, "screen-saver stop called without a window thread; nothing done");
    return;
  }
  if (!ShouldWake(ScreenSaver().Active())) return;
  if (window != nullptr) window->raise();
  const QPoint cursor = QCursor::pos();
  QCursor::setPos(NudgedCursorX(cursor.x()), cursor.y());
}
