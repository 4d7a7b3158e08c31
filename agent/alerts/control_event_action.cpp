/*
 * Holds one process-wide pointer without owning it; being atomic, it can be set and read from
 * different threads.
 */
#include "agent/alerts/control_event_action.h"

#include <atomic>

namespace hx5m {

namespace {

std::atomic<CHx5mEventAction*> controlEventAction{nullptr};

}  // namespace

CHx5mEventAction* GetControlEventAction() { return controlEventAction.load(); }

void SetControlEventAction(CHx5mEventAction* action) { controlEventAction.store(action); }

}  // namespace hx5m
