// The UPS's power state as the control and the self-test see it, from the
// link and the battery state slot.
#pragma once

#include <cstdint>

#include "agent/ups/meter_set.h"

namespace hx5::ups {

inline constexpr std::uint16_t kPowerStateLinkDown = 5;

struct UpsPowerState {
  std::uint16_t state = kPowerStateLinkDown;
  bool unknown = false;  // the battery slot held a value with no state of its own

  bool operator==(const UpsPowerState&) const = default;
};

UpsPowerState UpsPowerStateFromBattery(bool linkUp, const UpsMeterSet& battery);

}  // namespace hx5::ups
