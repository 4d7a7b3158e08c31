/*
 * Runs UpsPowerStateFromBattery over a table of link and battery states, in which a link that is
 * down gives 5 although the battery state is 1.
 */
#include "agent/ups/power_state.h"

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

namespace {

using namespace hx5::ups;

TEST(UpsPowerState, FromLinkAndBatteryState) {
  struct Case {
    bool linkUp;
    std::optional<std::int32_t> battery;
    UpsPowerState expected;
  };
  const Case cases[] = {
      {false, 1, {5, false}},          {true, std::nullopt, {4, false}}, {true, 0, {0, false}},
      {true, 4, {0, false}},           {true, 1, {1, false}},            {true, 5, {1, false}},
      {true, 2, {2, false}},           {true, 6, {2, false}},            {true, 3, {3, false}},
      {true, 7, {4, false}},           {true, 8, {4, true}},             {true, -1, {4, true}},
      {true, 1000, {4, true}},
  };
  for (const Case& c : cases) {
    UpsMeterSet battery;
    // An empty optional leaves kBatteryState unset, which gives {4, false}, unlike a number such
    // as 8, which gives {4, true}.
    if (c.battery) battery.Set(kBatteryState, *c.battery);
    EXPECT_EQ(UpsPowerStateFromBattery(c.linkUp, battery), c.expected)
        << c.linkUp << " " << c.battery.value_or(-99);
  }
}

}  // namespace
