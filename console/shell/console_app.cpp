/*
 * Takes the process from its arguments to Qt's event loop: instance claim, checks, main frame,
 * listeners, loop. A step that fails before the loop gives the exit status itself. Both bus
 * listeners share one handler, which acts on the frame by message number. Locals are destroyed in
 * reverse order, so the listeners go before the frame they point to, and the instance claim
 * outlasts both.
 */
#include "console/shell/console_app.h"

#include <QApplication>
#include <QTimer>

#include "alertlib_ui/hxaact_ui.h"
#include "console/shell/console_instance.h"
#include "console/shell/service_location.h"
#include "console/shell/main_frame.h"
#include "console/shell/window_bus_listener.h"
#include "platform/diag_log.h"

namespace hx5console {

int CHXQConsoleApp::Run(int argc, char** argv) {
  QApplication application(argc, argv);

  ConsoleInstance instance;
  switch (instance.TryClaim()) {
    case ConsoleInstance::Claim::kUnsafeFolder:
      return 1;
    case ConsoleInstance::Claim::kAnotherRuns:
      // Even when the other console does not answer, this process ends with 0 and does not take
      // its place.
      if (!PostActivation(instance.folder())) {
        hx5::DiagLog(hx5::Severity::kWarning, "Console: another console runs but does not answer");
      }
      return 0;
    case ConsoleInstance::Claim::kFirst:
      break;
  }

  if (!D_cm_ResourceCheck(1, 0, 0, true)) return 0;
  // Unlike the check above, this one's result does not stop the start.
  D_cm_ResourceCheck(0, 0, 0, true);
  // Its "end" posts the quit: the program ends once the loop runs.
  D_cm_IEVersionCheck();

  std::unique_ptr<CMainFrame> frame = CMainFrame::Create(ReadServiceLocation());
  if (!frame) return 1;
  frame->show();

  // The handler is given to both listeners, so it holds a plain pointer; frame keeps the ownership
  // until Run returns.
  CMainFrame* shown = frame.get();
  const auto handle = [shown](std::uint32_t message) {
    switch (message) {
      case kActivateMessage:
        hx5::DiagLog(hx5::Severity::kInfo, "Console: a second start brings this console to the front");
        shown->BringToFront();
        break;
      case kCloseMessage:
        hx5::DiagLog(hx5::Severity::kInfo, "Console: asked on the session bus to close");
        shown->CloseAsAsked();
        break;
      case kForceExitMessage:
        hx5::DiagLog(hx5::Severity::kInfo, "Console: asked on the session bus to end");
        shown->ForceExit();
        break;
      default:
        break;
    }
  };
  // Without them the console still runs; a failure is logged.
  WindowBusListener activation(shown, kInstanceName, handle);
  activation.Start(instance.folder());
  WindowBusListener mainWindow(shown, kMainWindowName, handle);
  mainWindow.Start(instance.folder());

  // The first idle moment: the frame begins to talk to its service.
  QTimer::singleShot(0, shown, [shown] { shown->OnFrameStart(); });
  // The timer's call can run only in here, after both listeners were started.
  return application.exec();
}

}  // namespace hx5console
