// What the UPS link asks of the alerts: the events an alarm raises, from
// the alarm map, and the applicable events of the alarms the connected
// UPS supports, from the alarm map and the live alert manager's
// definitions. The link thread calls it while the control may make the
// manager anew: each call takes the live manager by shared ownership.
#pragma once

#include <functional>
#include <memory>

#include "agent/ups/alarm_event_source.h"

class CHx5mAlarmTables;
class CHx5mAlertManager;

namespace hx5m {

class AlarmMapEventSource final : public UpsAlarmEventSource {
 public:
  using ManagerSource = std::function<std::shared_ptr<CHx5mAlertManager>()>;

  // Defaults: the process's alarm tables and live manager.
  AlarmMapEventSource();
  AlarmMapEventSource(CHx5mAlarmTables& tables, ManagerSource manager);

  int GetAlarmOccurEvent(int alarm) override;
  int GetAlarmRecoverEvent(int alarm) override;
  // Without a live manager nothing changes.
  void SetApplicableEventsFromAlarms(std::span<const std::uint8_t> bitmap) override;

 private:
  CHx5mAlarmTables& tables_;
  ManagerSource manager_;
};

}  // namespace hx5m
