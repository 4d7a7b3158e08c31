// The UPS records the link keeps. The local UPS: the live record the link
// writes, its mirror (written with it), the previous record that changes are
// found against, and the published record other threads copy. A member PC
// also keeps the records its controllers send: current, mirror and previous
// for UPS index 0-3.
//
// The link lock guards the published record, the previous records during
// change detection and the member tables; other threads only copy under it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "agent/ups/unit_record.h"
#include "platform/sync.h"

namespace hx5m {

inline constexpr int kUpsTableCount = 4;

// Alarms with a meaning of their own: 57 and 59 are the power-failure
// alarms, 56 is made supported by the configuration.
inline constexpr int kAlarm56 = 56;
inline constexpr int kPowerFailureAlarm57 = 57;
inline constexpr int kPowerFailureAlarm59 = 59;

class UpsRecordTables {
 public:
  UpsRecordTables() = default;
  UpsRecordTables(const UpsRecordTables&) = delete;
  UpsRecordTables& operator=(const UpsRecordTables&) = delete;

  // Start values: everything zero; the live record and mirror with the
  // start bitmap length and commType; the local communication failure
  // undetermined.
  void Reset(std::uint8_t commType);

  hx5::CriticalSection& LinkLock() const { return linkLock_; }

  UpsUnitRecord& Live() { return live_; }
  UpsUnitRecord& Mirror() { return mirror_; }
  UpsUnitRecord& Previous() { return previous_; }
  UpsUnitRecord& Published() { return published_; }
  UpsRecordPair LivePair() { return {live_, mirror_}; }

  // nullptr for an index outside 0-3.
  UpsUnitRecord* MemberCurrent(int index);
  UpsUnitRecord* MemberMirror(int index);
  UpsUnitRecord* MemberPrevious(int index);

  // A copy of the published record, taken under the lock.
  UpsUnitRecord CopyUpsRecord() const;
  // The mirror into the published record, under the lock.
  void PublishUpsRecord();

  // A controller's record for UPS index (0-3) into the member's current
  // table: the whole record, or only its failures, carried-over byte and
  // times. Answers the record's communication type, which the caller copies
  // into the configuration; empty, with a diagnostic line and nothing
  // stored, when size is not a record's size or index is not 0-3.
  std::optional<std::uint8_t> StoreRemoteUpsRecord(const std::uint8_t* record, std::size_t size,
                                                   int index, bool whole);

  // Seconds from the earlier start of the active power-failure alarms of
  // that UPS's current record to the record's time stamp; 0 when neither is
  // active, the stamp lies before the start, or the index is not 0-3.
  std::uint32_t GetSegmentAlarmElapsed(int index) const;
  // The same for the local UPS, from the record the link last published.
  std::uint32_t GetOwnAlarmElapsed() const;

 private:
  mutable hx5::CriticalSection linkLock_;
  UpsUnitRecord live_, mirror_, previous_, published_;
  std::array<UpsUnitRecord, kUpsTableCount> memberCurrent_, memberMirror_, memberPrevious_;
};

// Whether alarm 57 or 59 is active in record.
bool TestSegmentAlarms(const UpsUnitRecord& record);
// Whether alarm 56 is active in record.
bool TestAlarm56(const UpsUnitRecord& record);

}  // namespace hx5m
