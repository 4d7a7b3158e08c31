// Making the live alert manager anew when the alert type changes (the
// control's message 2543): a manager of the new type (1 or 3; any other
// value counts as 1) loads its files, is handed to the event action and
// then becomes the process's live one. Readers of the old one keep it
// alive until they let it go.
#pragma once

class CHx5mEventAction;

// True when nothing had to change or everything succeeded; false when the
// load or the hand-over failed (the control then raises its start-failure
// phase).
bool RenewLiveAlertManager(int alertType, CHx5mEventAction& eventAction);
