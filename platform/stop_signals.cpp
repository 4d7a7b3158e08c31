/*
 * Turns SIGTERM and SIGINT into calls of a callback on one dedicated thread. Both are blocked so
 * that they stay pending, and the thread polls a signalfd for them together with an eventfd
 * through which Stop ends the wait. When a descriptor cannot be made or poll fails, the thread
 * falls back to timed waits. Stop sets the flag, wakes and joins the thread, and only then closes
 * the descriptors, because the thread may use them until it ends.
 */
#include "platform/stop_signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "platform/diag_log.h"
#include "platform/thread_name.h"

namespace hx5 {

namespace {

// Only without signalfd or eventfd: how soon Stop is noticed.
constexpr long kPollNs = 200 * 1000 * 1000;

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
  // A second Start is refused until Stop has joined the first thread, and the callback in use
  // stays untouched.
  if (thread_.joinable()) return false;
  onStop_ = std::move(onStop);
  stop_ = false;
  const sigset_t set = StopSet();
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  endFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signalFd_ < 0 || endFd_ < 0) {
    DiagLogf(Severity::kWarning, "Stop signals: no signalfd or eventfd (%s); the signal thread looks every 200 ms",
             std::strerror(errno));
    // Closes whichever descriptor was made and sets both to -1, which is how Run knows to take the
    // sliced wait.
    CloseDescriptors();
  }
  try {
    thread_ = std::thread(&StopSignalThread::Run, this);
  } catch (const std::system_error& e) {
    CloseDescriptors();
    DiagLogf(Severity::kError, "No signal thread: %s; SIGTERM and SIGINT stay blocked", e.what());
    return false;
  }
  return true;
}

void StopSignalThread::Stop() {
  // Set before the wake-up, and the only thing that ends the sliced wait. Stop must not be called
  // from onStop, as the thread would then join itself.
  stop_ = true;
  if (endFd_ >= 0) {
    const std::uint64_t one = 1;
    if (write(endFd_, &one, sizeof one) < 0) {
      DiagLogf(Severity::kError, "Stop signals: the signal thread cannot be woken (%s)", std::strerror(errno));
    }
  }
  if (thread_.joinable()) thread_.join();
  CloseDescriptors();
}

void StopSignalThread::CloseDescriptors() {
  if (signalFd_ >= 0) close(signalFd_);
  if (endFd_ >= 0) close(endFd_);
  signalFd_ = endFd_ = -1;
}

void StopSignalThread::Run() {
  NameCurrentThread("stop-signals");
  // Blocked here too, whoever started this thread: only a blocked signal
  // stays pending for this thread instead of ending the process.
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (signalFd_ < 0) {
    RunSliced();
    return;
  }
  pollfd fds[2] = {{signalFd_, POLLIN, 0}, {endFd_, POLLIN, 0}};
  while (!stop_) {
    fds[0].revents = fds[1].revents = 0;
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      DiagLogf(Severity::kError, "Stop signals: poll failed (%s); the signal thread looks every 200 ms",
               std::strerror(errno));
      RunSliced();
      return;
    }
    // Looked at before the signals, so one that arrives together with Stop is not handed to
    // onStop_.
    if (fds[1].revents != 0) break;
    signalfd_siginfo info{};
    // The descriptor is non-blocking: the loop takes each pending signal and ends when a read
    // finds none, then poll waits again.
    while (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      onStop_(static_cast<int>(info.ssi_signo));
    }
  }
}

void StopSignalThread::RunSliced() {
  const sigset_t set = StopSet();
  const timespec poll{0, kPollNs};
  while (!stop_) {
    // Gives -1 when the slice passes without a signal, and the loop then looks at stop_ again.
    const int signal = sigtimedwait(&set, nullptr, &poll);
    if (signal > 0) onStop_(signal);
  }
}

}  // namespace hx5
