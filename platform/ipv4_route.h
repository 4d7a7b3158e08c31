// Which of this host's addresses the system sends from towards a
// destination: the address a socket must be bound to so that a peer
// elsewhere can answer it.
#pragma once

#include <cstdint>
#include <optional>

namespace hx5 {

// The local IPv4 address (host order) routed towards destination:port;
// nullopt when no route leads there. Nothing is sent.
std::optional<std::uint32_t> SourceAddressTowards(std::uint32_t destination, std::uint16_t port);

}  // namespace hx5
