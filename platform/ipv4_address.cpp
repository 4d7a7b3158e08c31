/*
 * Refuses text with an embedded NUL, which inet_addr would take as its end, and converts the rest.
 */
#include "platform/ipv4_address.h"

#include <arpa/inet.h>

#include <string>

namespace hx5 {

std::uint32_t Ipv4FromText(std::string_view text) {
  const std::string terminated(text);
  if (terminated.find('\0') != std::string::npos) return kNoIpv4Address;
  // INADDR_NONE is all ones in either byte order, so a failure comes out as kNoIpv4Address.
  return ntohl(inet_addr(terminated.c_str()));
}

}  // namespace hx5
