// Shutting this PC down: the shutdown layer runs the command line that the
// installer stored in the registry store ("PowerOffCommand" or
// "RebootCommand" under the product key, e.g. "systemctl poweroff") and
// waits for it. With no command stored nothing runs and the diagnostic log
// says why: the programs never guess how to switch a machine off.
#pragma once

#include <cstdint>

namespace hx5 {

inline constexpr char kPowerOffCommandValue[] = "PowerOffCommand";
inline constexpr char kRebootCommandValue[] = "RebootCommand";

// systemd ends the remaining processes of a stopped unit, so the service
// waits for the command rather than leaving it to be cut off.
inline constexpr std::uint32_t kShutdownWaitLimitMs = 60000;

enum class ShutdownKind { kPowerOff, kReboot };

// Runs the stored command of kind and waits up to waitLimitMs for it to end.
// True when the command was started; failures go to the diagnostic log.
bool RunShutdownCommand(ShutdownKind kind, std::uint32_t waitLimitMs = kShutdownWaitLimitMs);

}  // namespace hx5

// The library's entry points; the callers ignore the result (1: the command
// ran, 0: nothing ran).
int D_cm_ShutdownWindows();
int D_cm_RebootWindows();
