// Where the console finds its monitoring service: the address from
// "HXQConsole.ini" and the port from the services file, else from
// "HXQT2M.ini", both files in the current directory. A settings file that
// others may write, or that belongs to neither the user nor root, could
// send the access code elsewhere: it is ignored, with a log line.
#pragma once

#include <cstdint>
#include <string>

namespace hx5console {

inline constexpr char kLoopbackAddress[] = "127.0.0.1";
inline constexpr std::uint16_t kDefaultServicePort = 3069;

struct ServiceLocation {
  std::string address = kLoopbackAddress;  // dotted IPv4, at most 31 bytes
  std::uint16_t port = kDefaultServicePort;
};

// Reads both files of folder (the current directory when empty).
ServiceLocation ReadServiceLocation(const std::string& folder = {});

// A settings file the console may take: a regular file owned by the user
// or root and writable by nobody else. False (logged) otherwise; a missing
// file is false without a line.
bool IsTrustedSettingsFile(const std::string& path);

}  // namespace hx5console
