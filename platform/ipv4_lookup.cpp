/*
 * Turns a host name or dotted address into one dotted address, going to the resolver only for a
 * name; a failure is recorded in either systemError or reason.
 */
#include "platform/ipv4_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>

namespace hx5 {

Ipv4Lookup LookUpIpv4(const std::string& host) {
  Ipv4Lookup lookup;
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
    lookup.address = host;
    return lookup;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (result != 0 || found == nullptr) {
    // EAI_SYSTEM means that errno holds the cause; it is read before freeaddrinfo can change it.
    if (result == EAI_SYSTEM) {
      lookup.systemError = errno;
    } else {
      lookup.reason = gai_strerror(result);
    }
    if (found != nullptr) freeaddrinfo(found);
    return lookup;
  }
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  lookup.address = text;
  return lookup;
}

}  // namespace hx5
