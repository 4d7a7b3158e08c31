// The control's event action, for the code that serves the alert
// customisation telegrams on the control thread. The control sets it once
// it has made its event action and clears it before it deletes it; until
// then nothing is set and those telegrams are not served.
#pragma once

class CHx5mEventAction;

namespace hx5m {

CHx5mEventAction* GetControlEventAction();
void SetControlEventAction(CHx5mEventAction* action);

}  // namespace hx5m
