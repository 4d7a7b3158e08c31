/*
 * Splits a client text at its first colon into address and port and accepts it only if both parts
 * pass their checks; any failure yields an empty result, never a half-filled client.
 */
#include "agent/manager_sequences/varezoz_client.h"

#include "common/telegram_header.h"

namespace hx5m {

namespace {

bool IsAddressCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
}

// Five digits at most keep the value at 99999 or below, so it cannot overflow; 65536 is then
// refused by range.
std::optional<std::uint16_t> ParsePort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<VarEzozClient> ParseVarEzozClient(std::string_view text, std::uint16_t defaultPort) {
  VarEzozClient client;
  client.port = defaultPort;
  const std::size_t colon = text.find(':');
  std::string_view address = text.substr(0, colon);
  // A second colon lands in the port text and fails there: "ups1:2000:1" is refused, as is "ups1:"
  // with its empty port.
  if (colon != std::string_view::npos) {
    const std::optional<std::uint16_t> port = ParsePort(text.substr(colon + 1));
    if (!port) return std::nullopt;
    client.port = *port;
  }
  // The address travels in a 32-byte header text with its NUL.
  if (address.empty() || address.size() >= hx5::telegram::kTextSize) return std::nullopt;
  for (char c : address) {
    if (!IsAddressCharacter(c)) return std::nullopt;
  }
  if (client.port == 0) return std::nullopt;
  client.address = std::string(address);
  return client;
}

}  // namespace hx5m
