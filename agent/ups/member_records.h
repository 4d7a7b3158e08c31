// A member PC's copies of the UPS records its controllers send (telegram
// 141), one per controller index 0-3, with the change detection that turns
// them into UPS events (2335, lParam = the index) and power-failure starts
// and ends (2336) for the member's control. A member has no UPS link
// thread: the member sequences store and detect on their own threads, and
// the shutdown sequences read the elapsed power-failure time.
//
// One object per member control, shared with its sequences; the service's
// one is also reachable process-wide while the member control runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "agent/ups/alarm_event_source.h"
#include "agent/ups/change_detection.h"
#include "agent/ups/event_sink.h"
#include "agent/ups/link_services.h"
#include "agent/ups/record_tables.h"

class CHx5mConfigData;

namespace hx5m {

class MemberUpsRecords {
 public:
  // alarmEvents: the alarm map (null: every alarm raises event 0xFFFF);
  // post: where events go (null: the control thread); config: takes the
  // communication type of each stored record (null: the service's block);
  // now: the clock (null: the current time).
  MemberUpsRecords(std::shared_ptr<UpsAlarmEventSource> alarmEvents, hx5::ups::PostFunction post = {},
                   CHx5mConfigData* config = nullptr, std::function<std::uint32_t()> now = {});
  ~MemberUpsRecords();
  MemberUpsRecords(const MemberUpsRecords&) = delete;
  MemberUpsRecords& operator=(const MemberUpsRecords&) = delete;

  // The record of controller index: whole, or only its failures,
  // carried-over byte and times. False, nothing stored, for a wrong size
  // or index.
  bool StoreRemoteUpsRecord(const std::uint8_t* record, std::size_t size, int index, bool whole);
  int DetectUpsAlarmChanges(int index);
  bool DetectUpsStatusChanges(int index);
  std::uint32_t GetSegmentAlarmElapsed(int index) const { return tables_.GetSegmentAlarmElapsed(index); }
  // A copy of the current record of index (zero for another index).
  UpsUnitRecord CopyCurrent(int index);

 private:
  class Poster;

  UpsRecordTables tables_;
  std::shared_ptr<UpsAlarmEventSource> alarmEvents_;
  std::unique_ptr<Poster> poster_;
  NoAlarmEventMap noAlarmEvents_;
  UpsChangeDetector detector_;
  CHx5mConfigData* config_;
  std::function<std::uint32_t()> now_;
};

// The member control's records while it runs; null otherwise.
void SetMemberUpsRecords(std::shared_ptr<MemberUpsRecords> records);
std::shared_ptr<MemberUpsRecords> GetMemberUpsRecords();

}  // namespace hx5m
