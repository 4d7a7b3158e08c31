// The stop signals of a service process. SIGTERM (systemd's stop) and
// SIGINT (Ctrl-C in the foreground) are blocked in every thread and taken
// by one signal thread, which hands them to the program as a stop request
// on a thread where anything may be done. SIGPIPE (a peer that closed its
// socket) and SIGHUP (a closed terminal) are ignored. Programs started by
// the process module get an empty mask and default handling back.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace hx5 {

// Call first in main, before any thread starts: threads inherit the mask.
void PrepareStopSignals();

// The signal thread. onStop runs on it once per SIGTERM or SIGINT, with the
// signal's number. It blocks until a signal or Stop comes: it never wakes
// in between.
class StopSignalThread {
 public:
  StopSignalThread() = default;
  ~StopSignalThread() { Stop(); }
  StopSignalThread(const StopSignalThread&) = delete;
  StopSignalThread& operator=(const StopSignalThread&) = delete;

  // False when the thread cannot start (logged).
  bool Start(std::function<void(int signal)> onStop);
  // Ends the thread at once and waits for it.
  void Stop();

 private:
  void Run();
  void RunSliced();
  void CloseDescriptors();

  std::function<void(int)> onStop_;
  std::atomic<bool> stop_{false};
  int signalFd_ = -1;  // the stop signals, readable when one is pending
  int endFd_ = -1;     // an eventfd that Stop writes to
  std::thread thread_;
};

}  // namespace hx5
