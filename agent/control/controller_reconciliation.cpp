/*
 * Makes the two interchangeable reconciliation functions: one runs a fresh controller list on the
 * request's settings and hands back its mode, the other ignores the request and answers a fixed
 * mode.
 */
#include "agent/control/controller_reconciliation.h"

#include "common/member/controller_list.h"

namespace {

constexpr std::uint8_t kPriorityShutdown = 1;

}  // namespace

ControllerReconciliation ControllerReconciliationStandIn() {
  return [](const ControllerReconciliationRequest&) { return kPriorityShutdown; };
}

ControllerReconciliation DefaultControllerReconciliation() {
  return [](const ControllerReconciliationRequest& request) -> std::uint8_t {
    CHx5mControllerList::TimingRecord timing{};
    std::uint8_t timingLoaded = 0;
    const std::uint8_t mode = CHx5mControllerList().ReconcileControllers(
        request.configuredAddress, request.port, request.programFolder, timing, timingLoaded);
    // Both outputs are optional, and a null pointer just drops that result. They are written only
    // after the call returns, and the timing is copied even when the flag stays 0, so the caller's
    // earlier record does not survive.
    if (request.ownTiming != nullptr) *request.ownTiming = timing;
    if (request.ownTimingFlag != nullptr) *request.ownTimingFlag = timingLoaded;
    return mode;
  };
}
