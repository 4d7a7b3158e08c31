/*
 * Keeps four independent atomics behind plain setters and getters; each read gives a whole value,
 * but two values read one after the other may belong to different moments.
 */
#include "agent/state/control_flags.h"

#include <atomic>

#include "common/telegram_header.h"

namespace hx5m {

namespace {

std::atomic<bool> controlBusy{false};
// Held as a plain integer and stored unchecked, so a value outside DomainOperationState comes back
// just as it was set.
std::atomic<std::uint32_t> domainOperationState{kDomainOperationNone};
std::atomic<bool> domainMonitorStarting{false};
std::atomic<std::uint16_t> ownNodeKind{hx5::telegram::kNodeKindControllerService};

}  // namespace

void SetControlBusy(bool busy) { controlBusy = busy; }
bool IsControlBusy() { return controlBusy; }

void SetDomainOperationState(std::uint32_t state) { domainOperationState = state; }
std::uint32_t GetDomainOperationState() { return domainOperationState; }

void SetDomainMonitorStarting(bool starting) { domainMonitorStarting = starting; }
bool IsDomainMonitorStarting() { return domainMonitorStarting; }

void SetOwnNodeKind(std::uint16_t kind) { ownNodeKind = kind; }
std::uint16_t GetOwnNodeKind() { return ownNodeKind; }

}  // namespace hx5m
