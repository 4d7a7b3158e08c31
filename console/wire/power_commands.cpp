/*
 * Builds the payloads of three output orders on zeroed buffers, with the access code first.
 */
#include "console/wire/power_commands.h"

#include <algorithm>

namespace hx5console::wire {

Payload EncodeRebootRequest(const AccessCodeField& code) {
  return PayloadWriter(kRebootRequestSize).Bytes(0, code).Take();
}

Payload EncodeTimerStartRequest(const AccessCodeField& code, std::uint32_t minutesUntilStart) {
  // The clamp comes before the narrowing: 70000 minutes becomes 30240, where a bare cast would
  // wrap to 4464.
  const auto minutes = static_cast<std::uint16_t>(std::min<std::uint32_t>(minutesUntilStart, kMaxTimerStartMinutes));
  return PayloadWriter(kTimerStartRequestSize).Bytes(0, code).U16(52, minutes).Take();
}

Payload EncodeShutdownRequest(const AccessCodeField& code) {
  return PayloadWriter(kShutdownRequestSize).Bytes(0, code).Take();
}

}  // namespace hx5console::wire
