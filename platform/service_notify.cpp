/*
 * Sends one state text as a single datagram. NotifyServiceManager takes the socket name from the
 * environment, has ToAddress turn it into a socket address with its exact length, and opens a
 * socket just for that call. Nothing is kept between calls, so a changed variable takes effect on
 * the next one.
 */
#include "platform/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/diag_log.h"

namespace hx5 {

namespace {

// Fills address from the variable's text; false when it names no Unix socket.
bool ToAddress(std::string_view name, sockaddr_un& address, socklen_t& length) {
  address = {};
  address.sun_family = AF_UNIX;
  // At least one byte must follow the '/' or '@', and one byte stays free for the NUL that ends a
  // path.
  if (name.size() < 2 || name.size() > sizeof address.sun_path - 1) return false;
  if (name.front() != '/' && name.front() != '@') return false;
  std::memcpy(address.sun_path, name.data(), name.size());
  if (name.front() == '@') {
    address.sun_path[0] = '\0';  // an abstract name is not NUL-terminated
    // Each byte up to length counts in an abstract name, so padding zeros must stay out: "@abc"
    // gives the offset plus 4.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  } else {
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
  }
  return true;
}

}  // namespace

NotifyResult NotifyServiceManager(std::string_view state) {
  const char* variable = std::getenv(kNotifySocketVariable);
  if (variable == nullptr || *variable == '\0') return NotifyResult::kNoManager;
  const std::string name(variable);

  sockaddr_un address;
  socklen_t length = 0;
  if (!ToAddress(name, address, length)) {
    DiagLogf(Severity::kError, "%s=\"%s\" names no Unix socket; \"%.*s\" not sent",
             kNotifySocketVariable, name.c_str(), static_cast<int>(state.size()), state.data());
    return NotifyResult::kFailed;
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    DiagLogf(Severity::kError, "No socket for the service manager: %s", std::strerror(errno));
    return NotifyResult::kFailed;
  }
  ssize_t sent;
  do {
    sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&address), length);
  } while (sent < 0 && errno == EINTR);
  // close may change errno, so the send's error is kept first for the log.
  const int error = errno;
  close(fd);
  if (sent != static_cast<ssize_t>(state.size())) {
    DiagLogf(Severity::kError, "\"%.*s\" not sent to the service manager at %s: %s",
             static_cast<int>(state.size()), state.data(), name.c_str(),
             sent < 0 ? std::strerror(error) : "cut short");
    return NotifyResult::kFailed;
  }
  return NotifyResult::kSent;
}

}  // namespace hx5
