// What the domain-monitor sequences and the control share about the
// domain monitor besides the configuration record: the state of the link
// as the sequences last saw it, how many health checks run, and the
// control's flag that keeps a second first start of monitoring from
// starting. Atomics, written by those sequences and the control.
#pragma once

#include <cstdint>

namespace hx5m {

enum DomainMonitorLinkState : int {
  kMonitorLinkNew = 0,
  kMonitorLinkConnected = 1,
  kMonitorLinkLost = 2,
  kMonitorLinkEnded = 3,  // the domain monitor ended the monitoring
};
void SetDomainMonitorLinkState(int state);
int GetDomainMonitorLinkState();

// Counted by the health-check sequences' construction and deletion.
int GetHealthCheckCount();
void CountHealthCheck(int delta);

// Set by the control when it starts the first start of monitoring; the
// sequence clears it when it goes.
void SetStartMonitorRunning(bool running);
bool IsStartMonitorRunning();

// The events the domain-monitor sequences raise, posted to the control.
inline constexpr std::uint16_t kEventMonitorLinkLost = 222;
inline constexpr std::uint16_t kEventMonitorLinkRestored = 223;
inline constexpr std::uint16_t kEventMonitorLinkBackAfterEnd = 213;
inline constexpr std::uint16_t kEventMonitorEnded = 202;
bool PostMonitorEvent(std::uint16_t eventCode);

}  // namespace hx5m
