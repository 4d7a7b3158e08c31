// Settings of the serial UPS link kept in the registry store under the
// product key: the authorisation code and the answer time-outs.
//
//   "XcpAuthCode"         six hex digits                                69E8D5
//   "XcpAnswerTimeout"    longest ms of silence within an answer           500
//   "XcpByteGap"          ms of quiet that end the rest of an answer
//                         cut short, before the next request                40
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "agent/xcp/exchange.h"

namespace hx5::xcp {

using AuthorisationCode = std::array<std::uint8_t, 3>;
inline constexpr AuthorisationCode kDefaultAuthorisationCode = {0x69, 0xE8, 0xD5};

// Exactly six hex digits; empty otherwise.
std::optional<AuthorisationCode> ParseAuthorisationCode(std::string_view text);

struct XcpLinkSettings {
  AuthorisationCode authorisationCode = kDefaultAuthorisationCode;
  ExchangeTimings timings;
};

// Values that are missing take their defaults; malformed or out-of-range
// ones (time-outs 1-60,000 ms), and numbers stored as text, are logged and
// take their defaults too.
XcpLinkSettings LoadXcpLinkSettings();

}  // namespace hx5::xcp
