// What this host calls itself and which IPv4 addresses it has.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hx5 {

// gethostname; empty when it fails.
std::string HostName();

// Dotted IPv4 addresses of the interfaces that are up: every non-loopback
// address first (in interface order), then the loopback ones. Empty when
// the interfaces cannot be listed.
std::vector<std::string> Ipv4Addresses();

// What the kernel calls itself ("Linux") and its release; nullopt when it
// cannot be asked.
struct KernelIdentity {
  std::string name;
  std::string release;
};
std::optional<KernelIdentity> KernelNameAndRelease();

}  // namespace hx5
