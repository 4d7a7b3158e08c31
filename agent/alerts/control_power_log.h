// The control's power log, for the code that serves the power-log
// telegrams on the control thread. The control sets it once it has made
// its power log and clears it before it deletes it; until then nothing is
// set and those telegrams are not served.
#pragma once

class CHx5mPowerLog;

namespace hx5m {

CHx5mPowerLog* GetControlPowerLog();
void SetControlPowerLog(CHx5mPowerLog* log);

}  // namespace hx5m
