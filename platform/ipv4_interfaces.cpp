/*
 * Lists each IPv4 address of the host as one entry, so an interface with several addresses appears
 * several times; loopback and interfaces that are down are kept, with the up flag left for the
 * caller to judge.
 */
#include "platform/ipv4_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace hx5 {

std::optional<std::vector<Ipv4Interface>> ListIpv4Interfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::vector<Ipv4Interface> found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    Ipv4Interface item;
    item.name = entry->ifa_name ? entry->ifa_name : "";
    item.address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    // Without an IPv4 netmask from the system the field stays 0.
    if (entry->ifa_netmask != nullptr && entry->ifa_netmask->sa_family == AF_INET) {
      item.netmask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
    }
    item.up = (entry->ifa_flags & IFF_UP) != 0;
    found.push_back(std::move(item));
  }
  freeifaddrs(list);
  return found;
}

}  // namespace hx5
