/*
 * Looks the power state up by battery state code; a link that is down overrides the battery, and
 * an absent slot gives state 4.
 */
#include "agent/ups/power_state.h"

#include <iterator>

namespace hx5::ups {

namespace {
constexpr std::uint16_t kNoBatteryState = 4;
// Power state by battery state 0-7.
constexpr std::uint16_t kPowerStateByBattery[] = {0, 1, 2, 3, 0, 1, 2, 4};
}  // namespace

UpsPowerState UpsPowerStateFromBattery(bool linkUp, const UpsMeterSet& battery) {
  if (!linkUp) return {kPowerStateLinkDown, false};
  const auto value = battery.Get(kBatteryState);
  if (!value) return {kNoBatteryState, false};
  // Checked before indexing: code 8, for instance, gives state 4 with unknown set.
  if (*value < 0 || *value >= static_cast<std::int32_t>(std::size(kPowerStateByBattery))) {
    return {kNoBatteryState, true};
  }
  return {kPowerStateByBattery[*value], false};
}

}  // namespace hx5::ups
