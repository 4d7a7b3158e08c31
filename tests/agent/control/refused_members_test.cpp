// The members a controller refuses for its full device table: each is
// logged when first refused and then once an hour while it goes on, and
// ever-new names are remembered only up to a bound.
#include <gtest/gtest.h>

#include <string>

#include "agent/control/refused_members.h"

namespace {

using hx5m::RefusedMembers;
constexpr std::uint32_t kHour = RefusedMembers::kIntervalMs;

TEST(RefusedMembers, EachMemberIsLoggedFirstThenOnceAnHourWithTheRefusalsBetween) {
  struct Step {
    const char* member;
    std::uint32_t at;
    bool log;
    std::uint64_t leftOut;
  };
  // The clock wraps as the service's tick count does.
  const std::uint32_t start = 0xFFFFFFFFu - 1000;
  const Step steps[] = {
      {"m1", start, true, 0},
      {"m1", start + 5000, false, 0},
      {"m2", start + 6000, true, 0},
      {"m1", start + kHour - 1, false, 0},
      {"m1", start + kHour, true, 2},
      {"m2", start + kHour + 5999, false, 0},
      {"m2", start + kHour + 6000, true, 1},
      {"m1", start + 3 * kHour, true, 0},
  };
  RefusedMembers refused;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.member) + " at " + std::to_string(step.at));
    const RefusedMembers::Verdict verdict = refused.Refused(step.member, step.at);
    EXPECT_EQ(verdict.log, step.log);
    if (verdict.log) {
      EXPECT_EQ(verdict.leftOut, step.leftOut);
    }
    EXPECT_FALSE(verdict.shared);
  }
}

TEST(RefusedMembers, EverNewNamesShareOneEntryOnceTheBoundIsReachedUntilAnHourHasPassed) {
  RefusedMembers refused;
  for (std::size_t n = 0; n < RefusedMembers::kMostMembers; ++n) {
    EXPECT_TRUE(refused.Refused("m" + std::to_string(n), 1000).log);
  }
  // Beyond the bound: the first is logged as the others' entry, the rest
  // counted in it.
  const RefusedMembers::Verdict first = refused.Refused("new-1", 2000);
  EXPECT_TRUE(first.log);
  EXPECT_TRUE(first.shared);
  for (int n = 2; n < 1000; ++n) EXPECT_FALSE(refused.Refused("new-" + std::to_string(n), 3000).log);
  EXPECT_EQ(refused.Remembered(), RefusedMembers::kMostMembers);

  // An hour after the first ones: they make room for new names.
  const RefusedMembers::Verdict later = refused.Refused("late", 1000 + kHour);
  EXPECT_TRUE(later.log);
  EXPECT_FALSE(later.shared);
  EXPECT_EQ(refused.Remembered(), 1u);
}

}  // namespace
