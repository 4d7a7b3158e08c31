// The local interface list and its directed broadcast addresses, and the
// addresses of a host name: what a telegram "to every broadcast address"
// is sent to, and what the sequences resolve peers with. Also compiled
// into the setup tools.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// A list of dotted texts in fixed 32-byte entries; it ends at the first
// empty entry.
template <std::size_t N>
using AddressTextList = std::array<std::array<char, 32>, N>;

inline constexpr std::size_t kInterfaceListEntries = 64;
using InterfaceAddressList = AddressTextList<kInterfaceListEntries>;
inline constexpr std::size_t kHostAddressEntries = 256;
using HostAddressList = AddressTextList<kHostAddressEntries>;

inline constexpr char kLimitedBroadcast[] = "255.255.255.255";

// Fills the two zeroed lists: entry n of addresses is the n-th IPv4
// address of an interface that is up (127.0.0.1 left out), entry n of
// broadcasts the directed broadcast address of its subnet. Answers the
// count; when no interface qualifies or the system cannot list them,
// broadcasts holds "255.255.255.255" alone and the answer is 0.
std::uint16_t GetInterfaceBroadcastList(InterfaceAddressList& addresses,
                                        InterfaceAddressList& broadcasts);

// Fills out with the IPv4 addresses of host (at most 256) and answers how
// many; 0 when the name does not resolve.
int ResolveHostAddresses(std::string_view host, HostAddressList& out);

// Entry i as text (empty past the end of the list).
template <std::size_t N>
std::string AddressListEntry(const AddressTextList<N>& list, std::size_t i) {
  if (i >= N) return {};
  const auto& entry = list[i];
  std::size_t length = 0;
  while (length < entry.size() && entry[length] != '\0') ++length;
  return std::string(entry.data(), length);
}
