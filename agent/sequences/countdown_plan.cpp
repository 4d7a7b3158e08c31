#include "agent/sequences/countdown_plan.h"

#include <algorithm>

namespace hx5m::shutdown {

CountdownPlan PlanCountdown(int remainingSeconds) {
  const int r = remainingSeconds % 60;
  const int m = remainingSeconds / 60;
  CountdownPlan plan;
  if (r <= 3) {
    plan = {m, r + 60, true};
  } else if (r >= 57) {
    plan = {m + 1, r, true};
  } else {
    plan = {m + 1, r, false};
  }
  // Past the end (negative remainders): the caller moves on at once, but a
  // timer period must still be positive.
  plan.nextRunSeconds = std::max(plan.nextRunSeconds, 1);
  return plan;
}

}  // namespace hx5m::shutdown
