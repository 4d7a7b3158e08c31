// Every IPv4 address the system's resolver knows for a host name.
#pragma once

#include <string>
#include <vector>

namespace hx5 {

// Dotted texts in the resolver's order, each once; a dotted address gives
// itself. Empty when the name does not resolve.
std::vector<std::string> ResolveIpv4Addresses(const std::string& host);

}  // namespace hx5
