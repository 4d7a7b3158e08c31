// Telling the service manager how the service is doing, as sd_notify does:
// one datagram such as "READY=1" to the Unix socket that NOTIFY_SOCKET
// names, a path ("/run/...") or an abstract name ("@..."). Without
// NOTIFY_SOCKET the program was started by hand and nothing is sent.
#pragma once

#include <string_view>

namespace hx5 {

inline constexpr char kNotifySocketVariable[] = "NOTIFY_SOCKET";

enum class NotifyResult {
  kNoManager,  // NOTIFY_SOCKET unset or empty
  kSent,
  kFailed,     // malformed or unreachable socket; reported to the diagnostic log
};

NotifyResult NotifyServiceManager(std::string_view state);

}  // namespace hx5
