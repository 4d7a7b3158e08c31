// CHx5mServiceApp: the process frame of the monitoring service, run by
// systemd (unit HX5UC, Type=notify) or by hand in the foreground.
//
// Main: SIGTERM and SIGINT are blocked before any thread starts and taken
// by a signal thread; one instance per root (a second one ends at once,
// status 0, no output); then the application thread waits a second,
// starts the service-control thread, reports running ("READY=1") and runs
// its message loop until the service-control thread tells it to quit. A
// stop signal reports stop pending ("STOPPING=1") at once and asks the
// service-control thread to stop (1025) once, however often it comes.
// The process exits 0 whatever code ended the loop: 99 only chose the
// shutdown that the service-control thread has already run.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "agent/state/service_instance.h"
#include "platform/stop_signals.h"
#include "platform/thread_messages.h"

class CHx5mServiceApp {
 public:
  static constexpr const char* kMutexName = hx5m::kServiceInstanceMutex;
  static constexpr std::uint32_t kStartDelayMs = 1000;

  // The states reported to the service manager.
  enum class State : int { kStopped = 1, kStartPending = 2, kStopPending = 3, kRunning = 4 };

  CHx5mServiceApp() = default;
  CHx5mServiceApp(const CHx5mServiceApp&) = delete;
  CHx5mServiceApp& operator=(const CHx5mServiceApp&) = delete;

  // The life of the process, on the calling (main) thread; the exit code.
  int Main();

  State GetState() const { return state_; }
  hx5::ThreadId GetApplicationThreadId() const { return applicationThread_; }

 private:
  // Start-up and message loop; the code that ended the loop.
  int Run();
  // From the signal thread.
  void OnStopSignal(int signal);
  // Records the state; running and stop pending also go to the service
  // manager. Running is not reported once a stop is pending.
  void ReportState(State state);

  std::atomic<State> state_{State::kStopped};
  std::atomic<hx5::ThreadId> applicationThread_{0};
  hx5::StopSignalThread signals_;

  std::mutex stopMutex_;  // the two facts below, which two threads meet on
  bool stopRequested_ = false;
  bool serviceControlRunning_ = false;
};
