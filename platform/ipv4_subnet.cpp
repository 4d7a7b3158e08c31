/*
 * Turns dotted IPv4 text into host-order integers and back, and builds subnets from CIDR text.
 * Octets and prefix lengths share one bounded decimal parser. Subnets built here go through
 * SubnetOf, which clears the host bits; Contains compares for equality and would match nothing if
 * they were left in.
 */
#include "platform/ipv4_subnet.h"

#include <arpa/inet.h>

namespace hx5 {

namespace {

std::optional<unsigned> ParseDecimal(std::string_view text, unsigned max) {
  // Three digits at most keep the value at 999 or below, so it cannot overflow. Leading zeros pass
  // and stay decimal: "010" is 10.
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint32_t> ParseDottedIpv4(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    const bool last = part == 3;
    // The first three parts must be followed by a dot and the fourth must not, so both 1.2.3 and
    // 1.2.3.4.5 end here.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto value = ParseDecimal(last ? text : text.substr(0, dot), 255);
    if (!value) return std::nullopt;
    address = address << 8 | *value;
    if (!last) text.remove_prefix(dot + 1);
  }
  return address;
}

std::string DottedIpv4(std::uint32_t address) {
  in_addr in{htonl(address)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

std::optional<Ipv4Subnet> ParseIpv4Subnet(std::string_view text) {
  unsigned bits = 32;
  const std::size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    const auto parsed = ParseDecimal(text.substr(slash + 1), 32);
    if (!parsed) return std::nullopt;
    bits = *parsed;
    text = text.substr(0, slash);
  }
  const auto address = ParseDottedIpv4(text);
  if (!address) return std::nullopt;
  // Shifting a 32-bit value by 32 is undefined, so /0 is handled apart. /24 shifts by 8 and gives
  // 0xFFFFFF00.
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return SubnetOf(*address, mask);
}

Ipv4Subnet SubnetOf(std::uint32_t address, std::uint32_t netmask) {
  return {address & netmask, netmask};
}

}  // namespace hx5
