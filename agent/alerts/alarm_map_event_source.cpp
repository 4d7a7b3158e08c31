/*
 * Forwards the UPS link's alarm questions to the alarm tables, and asks for the live alert manager
 * anew whenever applicable events are set, so a manager renewed in between is picked up by itself.
 */
#include "agent/alerts/alarm_map_event_source.h"

#include <utility>

#include "common/alerts/alarm_tables.h"
#include "common/alerts/alert_manager.h"
#include "common/alerts/live_alert_manager.h"

namespace hx5m {

AlarmMapEventSource::AlarmMapEventSource() : AlarmMapEventSource(GetAlarmTables(), GetLiveAlertManager) {}

AlarmMapEventSource::AlarmMapEventSource(CHx5mAlarmTables& tables, ManagerSource manager)
    : tables_(tables), manager_(std::move(manager)) {}

int AlarmMapEventSource::GetAlarmOccurEvent(int alarm) { return tables_.GetAlarmOccurEvent(alarm); }

int AlarmMapEventSource::GetAlarmRecoverEvent(int alarm) { return tables_.GetAlarmRecoverEvent(alarm); }

void AlarmMapEventSource::SetApplicableEventsFromAlarms(std::span<const std::uint8_t> bitmap) {
  // The shared pointer lasts to the end of the if, which keeps the manager alive during the call;
  // an empty ManagerSource counts as no manager.
  if (const std::shared_ptr<CHx5mAlertManager> manager = manager_ ? manager_() : nullptr) {
    tables_.SetApplicableEventsFromAlarms(*manager, bitmap);
  }
}

}  // namespace hx5m
