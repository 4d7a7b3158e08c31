// Settings of the registry store that say from where peers may send:
// "ConsoleAddresses" (IPv4 addresses of remote consoles, blank-separated;
// absent: loopback only) and "MemberSubnets" (subnets, CIDR,
// blank-separated, from which a controller takes new members; absent: the
// PC's own interface subnets and loopback). A malformed value is logged
// (once per text) and its default holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ipv4_subnet.h"

namespace hx5m {

inline constexpr char kConsoleAddressesValue[] = "ConsoleAddresses";
inline constexpr char kMemberSubnetsValue[] = "MemberSubnets";

struct PeerSettings {
  std::vector<std::uint32_t> consoleAddresses;  // besides loopback
  // nullopt: the default, the own interface subnets and loopback.
  std::optional<std::vector<hx5::Ipv4Subnet>> memberSubnets;
};

PeerSettings ReadPeerSettings();

// The texts as the settings hold them; nullopt when malformed.
std::optional<std::vector<std::uint32_t>> ParseConsoleAddresses(std::string_view text);
std::optional<std::vector<hx5::Ipv4Subnet>> ParseMemberSubnets(std::string_view text);

}  // namespace hx5m
