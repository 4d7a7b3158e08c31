// Turns changes of the UPS records into UPS events: communication and port
// failures (events 10, 11, 9), alarm occurrence and recovery, and the rise
// and fall of the power-failure alarms 57 and 59. The local UPS's live
// record is compared with the previous record; on a member PC each
// controller's record with its own previous record. Everything runs under
// the link lock; times are passed in.
#pragma once

#include <cstdint>

#include "agent/ups/alarm_event_source.h"
#include "agent/ups/event_sink.h"
#include "agent/ups/record_tables.h"

namespace hx5m {

// When a new local alarm started, if its record gives no start time: the
// last poll on a member PC, else now.
struct LocalAlarmTimes {
  std::uint32_t now = 0;
  std::uint32_t lastPollTime = 0;
  bool memberPc = false;
};

class UpsChangeDetector {
 public:
  UpsChangeDetector(UpsRecordTables& tables, UpsEventSink& sink, UpsAlarmEventSource& alarmEvents)
      : tables_(tables), sink_(sink), alarmEvents_(alarmEvents) {}

  // Whether the communication or port failure of the live record changed.
  bool DetectLocalStatusChanges(std::uint32_t now);
  // The number of alarms that rose or fell; publishes the record.
  int DetectLocalAlarmChanges(const LocalAlarmTimes& times);
  // The same for a controller's UPS (index 0-3) on a member PC; a new
  // alarm starts at the record's time stamp, events carry the index and the
  // UPS's power-normal entry of the segment state follows its failures.
  // An index outside 0-3 changes nothing.
  int DetectUpsAlarmChanges(int index, std::uint32_t now);
  bool DetectUpsStatusChanges(int index, std::uint32_t now);

  // Set by events 10 and 9 with the event time; event 11 clears all four.
  int GetCommFailFlag() const;
  std::uint32_t GetCommFailTime() const;
  int GetPortFailFlag() const;
  std::uint32_t GetPortFailTime() const;
  void ClearStatusFlags();

 private:
  struct PowerFailureChanges {
    std::uint32_t rose = 0;
    std::uint32_t fell = 0;
  };

  int DetectAlarmChanges(UpsRecordPair records, UpsUnitRecord& previous, std::uint32_t newAlarmStart,
                         std::uint32_t now, std::int64_t eventParam, PowerFailureChanges& changes);
  void PostPowerFailureChanges(const PowerFailureChanges& changes, int upsIndex);
  void PostEvent(int code, std::uint32_t now, std::int64_t lParam);

  UpsRecordTables& tables_;
  UpsEventSink& sink_;
  UpsAlarmEventSource& alarmEvents_;
  int commFailFlag_ = 0;
  std::uint32_t commFailTime_ = 0;
  int portFailFlag_ = 0;
  std::uint32_t portFailTime_ = 0;
};

}  // namespace hx5m
