// One countdown run of a shutdown sequence: from the seconds left until the
// own shutdown, the whole minutes still to report, when to run again and
// whether to report now. The runs fall within 3 seconds after each minute
// boundary, so there is one countdown event per minute and never two within
// a few seconds of each other.
#pragma once

namespace hx5m::shutdown {

struct CountdownPlan {
  int minutesLeft = 0;
  int nextRunSeconds = 0;  // at least 1
  bool report = false;
};

CountdownPlan PlanCountdown(int remainingSeconds);

}  // namespace hx5m::shutdown
