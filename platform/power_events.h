// Suspend and resume of the system, for the service's IPC window (what a
// desktop sends as WM_POWERBROADCAST). A source calls its handler on a
// thread of its own; for a suspend the system waits, as far as the source
// can hold it, until the handler returns.
//
// On this system the events come from logind (PrepareForSleep, with a
// delay inhibitor held through the handler), which is reached over D-Bus.
// The service links no D-Bus library, so its source reports nothing; the
// handler side is complete and tests drive it with a source of their own.
#pragma once

#include <functional>
#include <memory>

namespace hx5 {

enum class PowerEvent { kSuspend, kResume };

class PowerEvents {
 public:
  using Handler = std::function<void(PowerEvent)>;

  virtual ~PowerEvents() = default;
  // Starts reporting to handler; false when the source cannot report.
  virtual bool Start(Handler handler) = 0;
  // Stops reporting; returns once no handler call runs any more.
  virtual void Stop() = 0;
};

// The system's source: reports nothing (see above).
std::unique_ptr<PowerEvents> MakeSystemPowerEvents();

}  // namespace hx5
