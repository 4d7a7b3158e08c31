// The IPv4 addresses of this host's interfaces with their netmasks, as the
// system lists them (getifaddrs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hx5 {

struct Ipv4Interface {
  std::string name;
  std::uint32_t address = 0;  // host order
  std::uint32_t netmask = 0;  // host order
  bool up = false;
};

// Every IPv4 address in the system's order; nullopt when the list cannot
// be read.
std::optional<std::vector<Ipv4Interface>> ListIpv4Interfaces();

}  // namespace hx5
