/*
 * A non-owning atomic pointer, null at first; loading it does not keep the log alive.
 */
#include "agent/alerts/control_power_log.h"

#include <atomic>

namespace hx5m {

namespace {

std::atomic<CHx5mPowerLog*> controlPowerLog{nullptr};

}  // namespace

CHx5mPowerLog* GetControlPowerLog() { return controlPowerLog.load(); }

void SetControlPowerLog(CHx5mPowerLog* log) { controlPowerLog.store(log); }

}  // namespace hx5m
