/*
 * Feeds tables of meter readings to LoadPercentage and compares the optional result: the largest
 * load as a percentage of its rating, or no value when no load has a rating above 0.
 */
#include "agent/control/load_percentage.h"

#include <gtest/gtest.h>

namespace {

TEST(LoadPercentage, TheLargestRatioOfThePhasesWithARating) {
  struct Meter {
    std::size_t slot;
    std::int32_t value;
  };
  struct Case {
    const char* name;
    std::vector<Meter> meters;
    std::optional<std::int32_t> load;
  };
  // Slot 9 goes before slot 10 as the rating of 11: 300 * 100 / 600 = 50, where 1000 from slot 10
  // would give 30.
  const std::vector<Case> cases = {
      {"nothing", {}, std::nullopt},
      {"first phase", {{11, 500}, {9, 1000}}, 50},
      {"rating 10 without 9", {{11, 300}, {10, 1000}}, 30},
      {"9 before 10", {{11, 300}, {9, 600}, {10, 1000}}, 50},
      {"largest of three", {{11, 100}, {9, 1000}, {19, 700}, {18, 1000}, {23, 200}, {22, 1000}}, 70},
      {"a rating of 0 is skipped", {{11, 100}, {9, 0}, {19, 400}, {18, 1000}}, 40},
      {"only a zero rating", {{23, 100}, {22, 0}}, std::nullopt},
      {"value without rating", {{19, 100}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hx5::ups::UpsMeterSet output;
    for (const Meter& m : c.meters) output.Set(m.slot, m.value);
    EXPECT_EQ(hx5m::control::LoadPercentage(output), c.load);
  }
}

}  // namespace
