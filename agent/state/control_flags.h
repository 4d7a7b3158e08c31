// Values of the control thread that other threads read: its busy flag,
// which holds off telegram requests while the control has no UPS status
// yet or is stopping; the state of its domain-monitor operation and its
// first start of monitoring there; and the
// node kind the service speaks as (its role). Each is written by the
// control (or its sequences) and read without a lock.
#pragma once

#include <cstdint>

namespace hx5m {

// Clear at process start; the control sets it when it starts.
void SetControlBusy(bool busy);
bool IsControlBusy();

enum DomainOperationState : std::uint32_t {
  kDomainOperationNone = 0,
  kDomainOperationRunning = 1,
  kDomainOperationDone = 2,
  kDomainOperationReplyTimedOut = 3,
  kDomainOperationSendFailed = 4,
};
void SetDomainOperationState(std::uint32_t state);
std::uint32_t GetDomainOperationState();

// Set while a first start of monitoring toward the domain monitor runs:
// the control then puts new members off (16).
void SetDomainMonitorStarting(bool starting);
bool IsDomainMonitorStarting();

// 0x11 (controller or stand-alone) until the control of a member sets
// 0x13.
void SetOwnNodeKind(std::uint16_t kind);
std::uint16_t GetOwnNodeKind();

}  // namespace hx5m
