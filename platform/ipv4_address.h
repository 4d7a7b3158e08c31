// Dotted IPv4 address texts.
#pragma once

#include <cstdint>
#include <string_view>

namespace hx5 {

inline constexpr std::uint32_t kNoIpv4Address = 0xFFFFFFFFu;

// The address that inet_addr reads from text (every form it takes, such as
// "10.1.2.3" or "10.3"), in host byte order, so that its last octet is the
// low byte; kNoIpv4Address when text is not an address.
std::uint32_t Ipv4FromText(std::string_view text);

}  // namespace hx5
