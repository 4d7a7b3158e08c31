// The ICMP echo test ("ping"): is anything there to answer? The e-mail
// action makes it before it connects to the mail server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hx5 {

inline constexpr int kEchoRequests = 3;
inline constexpr int kEchoWaitMs = 1000;
inline constexpr std::size_t kEchoRequestSize = 76;  // header, tick count, 64 'Y'

// Three echo requests over a raw ICMP socket (root only), each followed by
// up to 1 s of waiting. True when an echo reply with our identifier came,
// or a time-exceeded message about one of our requests; other ICMP is
// ignored. False after a socket error.
bool PingHost(const std::string& dottedAddress);

// The echo request of this identifier and sequence number, checksum set.
std::string EchoRequest(std::uint16_t identifier, std::uint16_t sequence, std::uint32_t tick);

// Whether an IPv4 packet read from a raw ICMP socket answers an echo
// request of this identifier.
bool IsAnswerTo(std::string_view packet, std::uint16_t identifier);

}  // namespace hx5
