/*
 * Asks the system three independent questions, keeps no state between calls and turns a failed
 * call into an empty or absent result without the reason.
 */
#include "platform/host_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <sys/utsname.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>

namespace hx5 {

std::string HostName() {
  char name[256] = {};
  // One byte less than the buffer is offered: a name cut short may come back without a terminator,
  // and the zeroed last byte then ends it.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::vector<std::string> Ipv4Addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};

  // Loopback addresses go last: Debian maps the host name to 127.0.1.1,
  // and callers take the first address as the one others reach us on.
  std::vector<std::string> external, loopback;
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
    if ((ifa->ifa_flags & IFF_UP) == 0) continue;
    const in_addr address = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) continue;
    const bool isLoopback = (ntohl(address.s_addr) >> 24) == 127;
    std::vector<std::string>& target = isLoopback ? loopback : external;
    // An address found on two interfaces is listed once, at its first place.
    if (std::find(target.begin(), target.end(), text) == target.end()) target.emplace_back(text);
  }
  freeifaddrs(list);

  external.insert(external.end(), loopback.begin(), loopback.end());
  return external;
}

std::optional<KernelIdentity> KernelNameAndRelease() {
  utsname names{};
  if (uname(&names) != 0) return std::nullopt;
  return KernelIdentity{names.sysname, names.release};
}

}  // namespace hx5
