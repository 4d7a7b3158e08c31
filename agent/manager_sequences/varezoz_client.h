// Where a VarEzoz III client is reached: the text that comes with the
// control's start message is the client's address, optionally followed by
// ":port"; without a port the client listens on the telegram port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hx5m {

struct VarEzozClient {
  std::string address;  // a dotted address or a host name, at most 31 bytes
  std::uint16_t port = 0;
};

// Empty for a text that names no client: an empty or over-long address,
// characters no address or host name has, a port that is not 1-65535.
std::optional<VarEzozClient> ParseVarEzozClient(std::string_view text, std::uint16_t defaultPort);

}  // namespace hx5m
