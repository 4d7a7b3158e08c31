#include "platform/ipv4_route.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hx5 {

std::optional<std::uint32_t> SourceAddressTowards(std::uint32_t destination, std::uint16_t port) {
  // Connecting a datagram socket only asks the routing table; the
  // address it picks for the socket is the one sent from.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(destination);
  std::optional<std::uint32_t> source;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_addr.s_addr != 0) {
    source = ntohl(local.sin_addr.s_addr);
  }
  close(fd);
  return source;
}

}  // namespace hx5
