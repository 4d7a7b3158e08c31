// Which local UDP socket sends from 127.0.0.1:port, from the kernel's
// socket tables (/proc/net/udp and /proc/net/udp6): its owner, for the
// privilege check of the local IPC, and how many bytes wait in its receive
// queue, for pacing long messages towards it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hx5 {

struct UdpSocketEntry {
  std::uint32_t uid = 0;
  std::uint32_t receiveQueueBytes = 0;
};

// The socket bound to 127.0.0.1:port, else one bound to the IPv4 wildcard,
// else an IPv6 socket bound to ::ffff:127.0.0.1 or the IPv6 wildcard, in
// that order. nullopt when none is found, or when the first kind that
// matches names several sockets of different owners.
std::optional<UdpSocketEntry> FindLoopbackUdpSocket(std::uint16_t port);
// The same in given table texts (the two files' contents).
std::optional<UdpSocketEntry> FindLoopbackUdpSocketIn(std::string_view udpTable,
                                                      std::string_view udp6Table,
                                                      std::uint16_t port);

// The owner's uid of the socket that sends from 127.0.0.1:port.
std::optional<std::uint32_t> LoopbackUdpSocketOwner(std::uint16_t port);

}  // namespace hx5
