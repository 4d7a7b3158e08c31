// The power log as the console reads, exports and clears it: display
// lines (18), records by date (64), the count (153), a range (154), the
// text export (194) and the clear (195). Each body hands its payload to
// the control's power log and answers with its result.
#pragma once

namespace hx5m {

void RegisterPowerLogBodies();

}  // namespace hx5m
