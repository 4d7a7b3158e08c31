// The orders that switch the UPS's output, each carrying the access code
// of the addressed node: reboot (29), timer start (30) and shutdown (31).
// The reply's status alone answers (0 done, 8 wrong code).
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/wire/access_code_field.h"
#include "console/wire/payload_fields.h"

namespace hx5console::wire {

inline constexpr std::size_t kRebootRequestSize = 54;
inline constexpr std::size_t kTimerStartRequestSize = 54;
inline constexpr std::size_t kShutdownRequestSize = 52;
// Three weeks: the furthest start the service accepts.
inline constexpr std::uint16_t kMaxTimerStartMinutes = 30240;

Payload EncodeRebootRequest(const AccessCodeField& code);
// minutesUntilStart beyond the furthest start is sent as the furthest.
Payload EncodeTimerStartRequest(const AccessCodeField& code, std::uint32_t minutesUntilStart);
Payload EncodeShutdownRequest(const AccessCodeField& code);

}  // namespace hx5console::wire
