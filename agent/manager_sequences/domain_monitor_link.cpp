/*
 * Holds the link state, the health-check count and the start flag in process-wide atomics, so
 * several threads can use them without a lock. Each access is atomic only by itself: a read
 * followed by a write can interleave with another thread's. Events go to the control.
 */
#include "agent/manager_sequences/domain_monitor_link.h"

#include <atomic>
#include <memory>

#include "agent/state/event_record.h"
#include "agent/state/thread_ids.h"

namespace hx5m {

namespace {

std::atomic<int> linkState{kMonitorLinkNew};
std::atomic<int> healthChecks{0};
std::atomic<bool> startMonitorRunning{false};

}  // namespace

void SetDomainMonitorLinkState(int state) { linkState = state; }
int GetDomainMonitorLinkState() { return linkState; }

int GetHealthCheckCount() { return healthChecks; }
void CountHealthCheck(int delta) { healthChecks += delta; }

void SetStartMonitorRunning(bool running) { startMonitorRunning = running; }
bool IsStartMonitorRunning() { return startMonitorRunning; }

bool PostMonitorEvent(std::uint16_t eventCode) {
  return PostToControl(CHx5mEventRecord::kMessage, 0, 0,
                       std::make_unique<CHx5mEventRecord>(eventCode, 0, CHx5mEventRecord::kAllSegments, 0));
}

}  // namespace hx5m
