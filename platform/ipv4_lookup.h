// The IPv4 address of a host given by name or as a dotted address.
#pragma once

#include <string>

namespace hx5 {

struct Ipv4Lookup {
  std::string address;  // dotted "a.b.c.d"; empty when the lookup failed
  // Why it failed: the resolver's own text, or, when that is empty, the
  // system failed the resolver with this errno value.
  std::string reason;
  int systemError = 0;
};

// host itself when it is a dotted address, else the first IPv4 address
// the resolver knows for the name.
Ipv4Lookup LookUpIpv4(const std::string& host);

}  // namespace hx5
