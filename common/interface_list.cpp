/*
 * Turns the platform's interface and resolver answers into fixed arrays of 32-byte texts, cutting
 * each list at its capacity. Entries past the count are not written, so the caller's zeroed arrays
 * supply the empty entry that ends a list.
 */
#include "common/interface_list.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ipv4_interfaces.h"
#include "platform/ipv4_resolve.h"
#include "platform/ipv4_subnet.h"

namespace {

template <std::size_t N>
void SetEntry(AddressTextList<N>& list, std::size_t i, std::string_view text) {
  // Copies at most 31 bytes, so the last byte keeps the NUL from the fill.
  auto& entry = list[i];
  entry.fill('\0');
  std::memcpy(entry.data(), text.data(), std::min(text.size(), entry.size() - 1));
}

constexpr std::uint32_t kLoopbackAddress = 0x7F000001;

}  // namespace

std::uint16_t GetInterfaceBroadcastList(InterfaceAddressList& addresses,
                                        InterfaceAddressList& broadcasts) {
  std::size_t n = 0;
  if (const auto interfaces = hx5::ListIpv4Interfaces()) {
    for (const hx5::Ipv4Interface& item : *interfaces) {
      if (n == kInterfaceListEntries) break;
      if (!item.up || item.address == kLoopbackAddress) continue;
      SetEntry(addresses, n, hx5::DottedIpv4(item.address));
      // Worked out from the netmask; the broadcast address the system
      // reports is not used.
      SetEntry(broadcasts, n, hx5::DottedIpv4((item.address & item.netmask) | ~item.netmask));
      // Advances only for kept interfaces, which keeps both lists in step.
      ++n;
    }
  }
  if (n == 0) SetEntry(broadcasts, 0, kLimitedBroadcast);
  return static_cast<std::uint16_t>(n);
}

int ResolveHostAddresses(std::string_view host, HostAddressList& out) {
  const std::vector<std::string> found = hx5::ResolveIpv4Addresses(std::string(host));
  std::size_t n = 0;
  for (const std::string& address : found) {
    if (n == kHostAddressEntries) break;
    SetEntry(out, n++, address);
  }
  return static_cast<int>(n);
}
