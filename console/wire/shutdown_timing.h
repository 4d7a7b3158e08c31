// The shutdown page's two inquiries: the number of shutdown timings (178),
// taken only as the signal to ask for them, and the timing information
// (180), of which the page reads the PC's own shutdown time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "console/wire/payload_fields.h"

namespace hx5console::wire {

inline constexpr std::size_t kShutdownTimingCountSize = 8;
inline constexpr std::size_t kShutdownTimingInfoSize = 1412;

enum class TimingNode { kDomain, kWorkgroup, kUpsGroup };

Payload EncodeShutdownTimingCountRequest(TimingNode node);
// Word +6 of the reply: the number of timings.
std::uint16_t DecodeShutdownTimingCount(std::span<const std::uint8_t> payload);

// For no particular load segment; the header's words 74-80 stay zero.
Payload EncodeShutdownTimingInfoRequest();
// The seconds the PC needs to bring its system down (0 without a record).
std::uint16_t DecodePcShutdownSeconds(std::span<const std::uint8_t> payload);

}  // namespace hx5console::wire
