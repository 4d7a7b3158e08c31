#include "console/shell/console_app.h"

#include <QApplication>
#include <QTimer>

#include "alertlib_ui/hxaact_ui.h"
#include "console/shell/activation_listener.h"
#include "console/shell/console_instance.h"
#include "console/shell/service_location.h"
#include "console/shell/stand_in_frame.h"
#include "platform/diag_log.h"

namespace hx5console {

int CHXQConsoleApp::Run(int argc, char** argv) {
  QApplication application(argc, argv);

  ConsoleInstance instance;
  switch (instance.TryClaim()) {
    case ConsoleInstance::Claim::kUnsafeFolder:
      return 1;
    case ConsoleInstance::Claim::kAnotherRuns:
      if (!PostActivation(instance.folder())) {
        hx5::DiagLog(hx5::Severity::kWarning, "Console: another console runs but does not answer");
      }
      return 0;
    case ConsoleInstance::Claim::kFirst:
      break;
  }

  if (!D_cm_ResourceCheck(1, 0, 0, true)) return 0;
  D_cm_ResourceCheck(0, 0, 0, true);
  // Its "end" posts the quit: the program ends once the loop runs.
  D_cm_IEVersionCheck();

  std::unique_ptr<StandInFrame> frame = StandInFrame::Create(ReadServiceLocation());
  if (!frame) return 1;
  frame->show();

  StandInFrame* shown = frame.get();
  ActivationListener activation(shown, [shown] {
    hx5::DiagLog(hx5::Severity::kInfo, "Console: a second start brings this console to the front");
    shown->BringToFront();
  });
  activation.Start(instance.folder());  // without it the console still runs; the failure is logged

  // The first idle moment: the frame begins to talk to its service.
  QTimer::singleShot(0, shown, [shown] { shown->OnFrameStart(); });
  return application.exec();
}

}  // namespace hx5console
