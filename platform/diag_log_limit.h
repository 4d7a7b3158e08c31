// Lines that outside input causes (a bad datagram, a refused sender, a
// forged request) go through here, so that no local or remote sender can
// fill the log: of each sender and reason the first line is logged, then
// at most one a minute, telling how many like it were left out meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/diag_log.h"

namespace hx5 {

// sender names who caused the line (an address and port, a uid); reason is
// a short fixed text that tells the kinds of line apart ("bad datagram").
void DiagLogLimited(Severity severity, std::string_view sender, std::string_view reason,
                    std::string_view text);
void DiagLogLimitedf(Severity severity, std::string_view sender, std::string_view reason,
                     const char* format, ...) __attribute__((format(printf, 4, 5)));

// How long a sender and reason stay quiet after a logged line.
inline constexpr std::uint32_t kDiagLimitIntervalMs = 60000;
// Senders and reasons remembered at most; beyond it the oldest quiet ones
// are forgotten, and if none is quiet, the rest share one entry.
inline constexpr std::size_t kDiagLimitEntries = 1024;

// Forgets every sender (tests).
void ResetDiagLogLimits();

}  // namespace hx5
