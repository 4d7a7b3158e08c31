/*
 * Moves UPS records between the link and its readers: the local mirror is copied into the
 * published record, and records from controllers go into the member tables. Readers get a copy or
 * a computed alarm age, both taken under the link lock, so a record is not replaced halfway
 * through. Alarm ages come from times inside the record and not from a clock, so they stand still
 * until a newer record arrives.
 */
#include "agent/ups/record_tables.h"

#include <cstring>
#include <mutex>

#include "common/records/record_fields.h"
#include "platform/diag_log.h"

namespace hx5m {

namespace {

bool IsUpsIndex(int index) { return index >= 0 && index < kUpsTableCount; }

}  // namespace

// Clearing comes first because it would wipe the start values set afterwards. Live, mirror and
// previous begin with the same undetermined failure state, so comparing them finds no change in
// it.
void UpsRecordTables::Reset(std::uint8_t commType) {
  std::lock_guard lock(linkLock_);
  for (UpsUnitRecord* record : {&live_, &mirror_, &previous_, &published_}) record->Clear();
  for (int i = 0; i < kUpsTableCount; ++i) {
    memberCurrent_[i].Clear();
    memberMirror_[i].Clear();
    memberPrevious_[i].Clear();
  }
  for (UpsUnitRecord* record : {&live_, &mirror_}) {
    record->SetBitmapLength(kUpsStartBitmapLength);
    record->SetCommType(commType);
  }
  for (UpsUnitRecord* record : {&live_, &mirror_, &previous_}) record->SetCommFailed(kCommUndetermined);
}

// The pointer is handed out without taking the lock; a caller that shares the table with other
// threads holds LinkLock() while using it.
UpsUnitRecord* UpsRecordTables::MemberCurrent(int index) {
  return IsUpsIndex(index) ? &memberCurrent_[index] : nullptr;
}

UpsUnitRecord* UpsRecordTables::MemberMirror(int index) {
  return IsUpsIndex(index) ? &memberMirror_[index] : nullptr;
}

UpsUnitRecord* UpsRecordTables::MemberPrevious(int index) {
  return IsUpsIndex(index) ? &memberPrevious_[index] : nullptr;
}

UpsUnitRecord UpsRecordTables::CopyUpsRecord() const {
  std::lock_guard lock(linkLock_);
  return published_;
}

void UpsRecordTables::PublishUpsRecord() {
  std::lock_guard lock(linkLock_);
  // Only what has reached the mirror is published; a change made to the live record alone stays
  // invisible to readers.
  published_ = mirror_;
}

std::optional<std::uint8_t> UpsRecordTables::StoreRemoteUpsRecord(const std::uint8_t* record,
                                                                  std::size_t size, int index,
                                                                  bool whole) {
  // Checked before any offset is read from the record. A null record is reported as 0 bytes.
  if (record == nullptr || size != kUpsRecordSize) {
    hx5::DiagLogf(hx5::Severity::kError, "UPS record of a controller refused: %zu bytes instead of %zu",
                  record == nullptr ? std::size_t{0} : size, kUpsRecordSize);
    return std::nullopt;
  }
  if (!IsUpsIndex(index)) {
    hx5::DiagLogf(hx5::Severity::kError, "UPS record of a controller refused: UPS index %d is not 0-3",
                  index);
    return std::nullopt;
  }
  // The lock is not needed by the member's own sequence, but other threads
  // read the table (elapsed alarm time).
  std::lock_guard lock(linkLock_);
  UpsUnitRecord& current = memberCurrent_[index];
  if (whole) {
    const std::uint8_t length = record[kUpsBitmapLengthOffset];
    // Said once per bad length, not with every record of the same controller.
    if (length > kUpsMaxBitmapLength && length != current.RawBitmapLength()) {
      hx5::DiagLogf(hx5::Severity::kWarning,
                    "UPS record of controller %d: alarm bitmap of %u bytes, only %zu used", index,
                    unsigned{length}, kUpsMaxBitmapLength);
    }
    std::memcpy(current.Bytes(), record, kUpsRecordSize);
  } else {
    // Alarm bits and their start times stay as the last whole record left them, so the new time
    // stamp alone makes the age of a stored alarm grow.
    current.SetPortFailed(record[kUpsPortFailedOffset]);
    current.SetCommFailed(record[kUpsCommFailedOffset]);
    current.SetCarriedOver(record[kUpsCarriedOverOffset]);
    current.SetCommFailTime(hx5::fields::ReadU32(record, kUpsCommFailTimeOffset));
    current.SetTimeStamp(hx5::fields::ReadU32(record, kUpsTimeStampOffset));
  }
  return record[kUpsCommTypeOffset];
}

namespace {

// The caller holds the link lock. If alarm 57 started at 1000, alarm 59 at 940 and the stamp is
// 1060, the result is 1060 - 940 = 120.
std::uint32_t AlarmElapsed(const UpsUnitRecord& current) {
  std::uint32_t earliest = 0;
  for (int alarm : {kPowerFailureAlarm57, kPowerFailureAlarm59}) {
    const std::uint32_t start = current.AlarmStartTime(alarm);
    // An active alarm without a start time yet has no age to count.
    if (!current.IsAlarmActive(alarm) || start == 0) continue;
    if (earliest == 0 || start < earliest) earliest = start;
  }
  const std::uint32_t stamp = current.TimeStamp();
  // The times are unsigned, so a stamp before the start would wrap to a huge age if it were
  // subtracted.
  return earliest == 0 || stamp <= earliest ? 0 : stamp - earliest;
}

}  // namespace

std::uint32_t UpsRecordTables::GetSegmentAlarmElapsed(int index) const {
  if (!IsUpsIndex(index)) return 0;
  std::lock_guard lock(linkLock_);
  return AlarmElapsed(memberCurrent_[index]);
}

std::uint32_t UpsRecordTables::GetOwnAlarmElapsed() const {
  std::lock_guard lock(linkLock_);
  return AlarmElapsed(published_);
}

// Looks only at the active bits, so an alarm without a start time counts here although its elapsed
// time is still 0.
bool TestSegmentAlarms(const UpsUnitRecord& record) {
  return record.IsAlarmActive(kPowerFailureAlarm57) || record.IsAlarmActive(kPowerFailureAlarm59);
}

bool TestAlarm56(const UpsUnitRecord& record) { return record.IsAlarmActive(kAlarm56); }

}  // namespace hx5m
