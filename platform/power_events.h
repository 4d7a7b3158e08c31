// Suspend and resume of the system, for the service's IPC window (what a
// desktop sends as WM_POWERBROADCAST). A source calls its handler on a
// thread of its own; for a suspend the system waits, as far as the source
// can hold it, until the handler returns.
//
// On this system the events come from logind's PrepareForSleep signal on
// the system D-Bus. While it runs, the source holds a delay inhibitor, so
// logind waits for the suspend handler (up to logind's InhibitDelayMaxSec)
// before the machine sleeps; the lock is given back once the handler
// returned and taken anew after the resume.
#pragma once

#include <functional>
#include <memory>
#include <string>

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

// logind's events on the bus at busAddress (a D-Bus address such as
// "unix:path=/run/dbus/system_bus_socket"); empty: the system bus, which
// DBUS_SYSTEM_BUS_ADDRESS may name. Start fails, with one log line, when
// the bus cannot be reached or logind grants no inhibitor.
std::unique_ptr<PowerEvents> MakeLogindPowerEvents(const std::string& busAddress);

// The system's source: logind on the system bus.
std::unique_ptr<PowerEvents> MakeSystemPowerEvents();

}  // namespace hx5
