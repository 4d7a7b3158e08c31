#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <system_error>

#include "platform/diag_log.h"

namespace hx5 {

namespace {

constexpr long kPollNs = 200 * 1000 * 1000;  // how soon Stop is noticed

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void PrepareStopSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGHUP, &ignore, nullptr);
}

bool StopSignalThread::Start(std::function<void(int)> onStop) {
  if (thread_.joinable()) return false;
  onStop_ = std::move(onStop);
  stop_ = false;
  try {
    thread_ = std::thread(&StopSignalThread::Run, this);
  } catch (const std::system_error& e) {
    DiagLogf(Severity::kError, "No signal thread: %s; SIGTERM and SIGINT stay blocked", e.what());
    return false;
  }
  return true;
}

void StopSignalThread::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void StopSignalThread::Run() {
  // Blocked here too, whoever started this thread: only a blocked signal
  // waits for sigtimedwait instead of ending the process.
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const timespec poll{0, kPollNs};
  while (!stop_) {
    const int signal = sigtimedwait(&set, nullptr, &poll);
    if (signal > 0) onStop_(signal);
  }
}

}  // namespace hx5
