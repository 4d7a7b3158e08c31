// Dotted IPv4 texts in their strict form, and subnets written as CIDR
// ("192.168.1.0/24"), for settings and address checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hx5 {

// "a.b.c.d" with four decimal parts; nullopt for anything else (host
// order).
std::optional<std::uint32_t> ParseDottedIpv4(std::string_view text);
std::string DottedIpv4(std::uint32_t address);

inline bool IsLoopbackIpv4(std::uint32_t address) { return (address >> 24) == 127; }

struct Ipv4Subnet {
  std::uint32_t network = 0;
  std::uint32_t mask = 0;
  bool Contains(std::uint32_t address) const { return (address & mask) == network; }
  bool operator==(const Ipv4Subnet&) const = default;
};

// "a.b.c.d/n" with n 0-32, or a plain address (/32). The host bits are
// cleared. nullopt for anything else.
std::optional<Ipv4Subnet> ParseIpv4Subnet(std::string_view text);
// The subnet of an address with its netmask.
Ipv4Subnet SubnetOf(std::uint32_t address, std::uint32_t netmask);

}  // namespace hx5
