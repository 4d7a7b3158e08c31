// hx5agent's frame whose control asks for a stop with shutdown (2143) as
// soon as it runs, as an operator's shutdown request will: lets tests watch
// the whole shutdown path of a real process.
#include <thread>

#include "agent/control/control_messages.h"
#include "agent/service/service_app.h"
#include "agent/state/thread_ids.h"
#include "platform/stop_signals.h"
#include "platform/time_source.h"

int main() {
  hx5::PrepareStopSignals();  // before the asking thread starts, as the frame requires
  std::thread ask([] {
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (hx5m::PostToControl(hx5m::control::kStopWithShutdown)) return;
      hx5::Sleep(100);
    }
  });
  const int code = CHx5mServiceApp().Main();
  ask.join();
  return code;
}
