// The event codes that UPS alarms raise, and the alarms that make events
// applicable: what the link asks of the alert manager. The service gives
// the link hx5m::AlarmMapEventSource (agent/alerts/alarm_map_event_source.h),
// which answers from the alarm map; a link without one uses
// NoAlarmEventMap, which answers -1 for every alarm (posted as event
// 0xFFFF) and ignores the bitmap.
#pragma once

#include <cstdint>
#include <span>

namespace hx5m {

class UpsAlarmEventSource {
 public:
  virtual ~UpsAlarmEventSource() = default;

  virtual int GetAlarmOccurEvent(int alarm) = 0;
  virtual int GetAlarmRecoverEvent(int alarm) = 0;
  // The supported-alarm bitmap (bit j = alarm j, lowest bit first).
  virtual void SetApplicableEventsFromAlarms(std::span<const std::uint8_t> bitmap) = 0;
};

class NoAlarmEventMap final : public UpsAlarmEventSource {
 public:
  int GetAlarmOccurEvent(int) override { return -1; }
  int GetAlarmRecoverEvent(int) override { return -1; }
  void SetApplicableEventsFromAlarms(std::span<const std::uint8_t>) override {}
};

}  // namespace hx5m
