/*
 * Runs the command line that the registry store holds for a power-off or a reboot and keeps the
 * caller until that process ends or the limit passes. The kind picks the registry value, the
 * process module starts its text, and a poll on a pidfd against a monotonic deadline does the
 * waiting. The result tells only whether the process started; its exit status is not looked at.
 */
#include "platform/shutdown.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "platform/diag_log.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace hx5 {

namespace {

const char* ValueName(ShutdownKind kind) {
  return kind == ShutdownKind::kPowerOff ? kPowerOffCommandValue : kRebootCommandValue;
}

std::uint64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

// Waits until the child pid has ended. The process module reaps it on a
// thread of its own, so its end is watched through a pidfd instead of
// waitpid; a pid that is already gone has ended.
bool WaitForEnd(int pid, std::uint32_t waitLimitMs) {
  // Any failure other than ESRCH answers false at once, without using up the limit.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  const std::uint64_t deadline = MonotonicMs() + waitLimitMs;
  bool ended = false;
  for (;;) {
    const std::uint64_t now = MonotonicMs();
    if (now >= deadline) break;
    pollfd watch{fd, POLLIN, 0};
    // The time left is worked out anew each round, so an interrupted poll does not stretch the
    // limit: with 60000 ms and a signal after 1500 ms, the next poll gets 58500.
    const int rc = poll(&watch, 1, static_cast<int>(deadline - now));
    if (rc > 0) {
      ended = true;
      break;
    }
    if (rc < 0 && errno != EINTR) break;
  }
  close(fd);
  return ended;
}

}  // namespace

bool RunShutdownCommand(ShutdownKind kind, std::uint32_t waitLimitMs) {
  const char* name = ValueName(kind);
  const std::optional<std::string> command = RegistryStore().GetString(kProductKey, name);
  if (!command || command->find_first_not_of(" \t") == std::string::npos) {
    DiagLogf(Severity::kError, "No \"%s\" is stored in the registry store: nothing is run", name);
    return false;
  }
  const ProcessStart start = StartProcess(*command);
  if (!start.ok) {
    DiagLogf(Severity::kError, "\"%s\" (%s) cannot be run: %s", name, command->c_str(),
             start.error == EINVAL ? "no program in the command line" : std::strerror(start.error));
    return false;
  }
  DiagLogf(Severity::kInfo, "\"%s\" started: %s (pid %d)", name, command->c_str(), start.pid);
  // Running past the limit is only logged: the process is left running and the result stays true.
  if (!WaitForEnd(start.pid, waitLimitMs)) {
    DiagLogf(Severity::kWarning, "\"%s\" (pid %d) has not ended within %u ms", name, start.pid,
             waitLimitMs);
  }
  return true;
}

}  // namespace hx5

int D_cm_ShutdownWindows() { return hx5::RunShutdownCommand(hx5::ShutdownKind::kPowerOff) ? 1 : 0; }

int D_cm_RebootWindows() { return hx5::RunShutdownCommand(hx5::ShutdownKind::kReboot) ? 1 : 0; }
