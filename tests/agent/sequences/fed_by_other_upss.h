// A member of three controllers whose other two UPSs still feed it: its
// own shutdown for controller 0's power failure or schedule is refused.
#pragma once

#include "agent/state/segment_state.h"

namespace shutdowntest {

inline void FeedFromTheOtherUpss() {
  for (int i : {0, 1, 2}) {
    hx5m::SetSegmentControllerNamed(i, 1);
    hx5m::SetSegmentPowerState(i, true);
  }
  hx5m::SetNamedControllerCount(3);
  hx5m::SetShutdownControlMode(0);
  hx5m::SetSegmentPowerNormal(0, 0);
  hx5m::SetSegmentUpsState(0, 0);
}

}  // namespace shutdowntest
