/*
 * Reads and writes the UPS record's byte image, and keeps two records in step. Active bytes and
 * start times are not stored by alarm number but by the alarm's rank among the supported bits, so
 * every access by alarm goes through AlarmIndex first. The supported bits therefore have to be
 * settled before active bytes are written: a lower bit added later shifts the slots of the alarms
 * above it without moving their data.
 */
#include "agent/ups/unit_record.h"

#include <algorithm>
#include <cstring>

#include "common/records/record_fields.h"

namespace hx5m {

using hx5::fields::ReadU32;
using hx5::fields::WriteU32;

// A stored length of 200 gives 32, which keeps the walks inside the bitmap.
std::size_t UpsUnitRecord::BitmapLength() const {
  return std::min<std::size_t>(RawBitmapLength(), kUpsMaxBitmapLength);
}

std::span<const std::uint8_t> UpsUnitRecord::Bitmap() const {
  return {bytes_.data() + kUpsBitmapOffset, BitmapLength()};
}

bool UpsUnitRecord::IsAlarmSupported(int alarm) const { return AlarmIndex(alarm) >= 0; }

bool UpsUnitRecord::SetAlarmSupported(int alarm) {
  if (!IsSlot(alarm)) return false;
  bytes_[kUpsBitmapOffset + static_cast<std::size_t>(alarm) / 8] |=
      static_cast<std::uint8_t>(1u << (alarm % 8));
  return true;
}

// Counts the set bits below the alarm: with bits 2, 5 and 9 set, alarm 9 has index 2. The range is
// checked first because BitSet does not check it.
int UpsUnitRecord::AlarmIndex(int alarm) const {
  if (alarm < 0 || alarm >= static_cast<int>(BitmapLength() * 8) || !BitSet(alarm)) return -1;
  int index = 0;
  for (int j = 0; j < alarm; ++j) {
    if (BitSet(j)) ++index;
  }
  return index;
}

std::uint8_t UpsUnitRecord::ActiveByte(int index) const {
  return IsSlot(index) ? bytes_[kUpsActiveOffset + static_cast<std::size_t>(index)] : 0;
}

void UpsUnitRecord::SetActiveByte(int index, std::uint8_t value) {
  if (IsSlot(index)) bytes_[kUpsActiveOffset + static_cast<std::size_t>(index)] = value;
}

std::uint32_t UpsUnitRecord::StartTime(int index) const {
  return IsSlot(index) ? ReadU32(bytes_.data(), kUpsStartTimeOffset + 4 * static_cast<std::size_t>(index))
                       : 0;
}

void UpsUnitRecord::SetStartTime(int index, std::uint32_t time) {
  if (IsSlot(index)) WriteU32(bytes_.data(), kUpsStartTimeOffset + 4 * static_cast<std::size_t>(index), time);
}

bool UpsUnitRecord::IsAlarmActive(int alarm) const {
  const int index = AlarmIndex(alarm);
  return index >= 0 && ActiveByte(index) != 0;
}

std::uint32_t UpsUnitRecord::AlarmStartTime(int alarm) const {
  const int index = AlarmIndex(alarm);
  return index >= 0 ? StartTime(index) : 0;
}

std::uint32_t UpsUnitRecord::CommFailTime() const { return ReadU32(bytes_.data(), kUpsCommFailTimeOffset); }

void UpsUnitRecord::SetCommFailTime(std::uint32_t time) {
  WriteU32(bytes_.data(), kUpsCommFailTimeOffset, time);
}

std::uint32_t UpsUnitRecord::TimeStamp() const { return ReadU32(bytes_.data(), kUpsTimeStampOffset); }

void UpsUnitRecord::SetTimeStamp(std::uint32_t time) { WriteU32(bytes_.data(), kUpsTimeStampOffset, time); }

void UpsRecordPair::SetPortFailed(std::uint8_t value) {
  first_.SetPortFailed(value);
  second_.SetPortFailed(value);
}

// The comparison is made before the loop overwrites the first record, and its result serves both,
// so both get the same time. Repeating a value keeps the original failure time. Any nonzero value,
// 0xFF included, counts as failed here.
void UpsRecordPair::SetCommFailed(std::uint8_t value, std::uint32_t now) {
  const bool changed = first_.CommFailed() != value;
  for (UpsUnitRecord* record : {&first_, &second_}) {
    record->SetCommFailed(value);
    if (changed) record->SetCommFailTime(value != 0 ? now : 0);
  }
}

bool UpsRecordPair::SetSupportedAlarm(int alarm) {
  return first_.SetAlarmSupported(alarm) && second_.SetAlarmSupported(alarm);
}

// The slot comes from the first record's bitmap and is used in both, so the two bitmaps must
// agree. A change from one nonzero value to another also restarts the start time.
void UpsRecordPair::SetAlarmActive(int alarm, std::uint8_t value, std::uint32_t now) {
  const int index = first_.AlarmIndex(alarm);
  if (index < 0) return;
  const bool changed = first_.ActiveByte(index) != value;
  for (UpsUnitRecord* record : {&first_, &second_}) {
    record->SetActiveByte(index, value);
    if (changed) record->SetStartTime(index, value != 0 ? now : 0);
  }
}

bool UpsRecordPair::PortFailedDiffers(const UpsUnitRecord& other) const {
  return first_.PortFailed() != other.PortFailed();
}

bool UpsRecordPair::CommFailedDiffers(const UpsUnitRecord& other) const {
  return first_.CommFailed() != other.CommFailed();
}

void UpsRecordPair::CopyPortFailed(UpsUnitRecord& other) const { other.SetPortFailed(first_.PortFailed()); }

// Only the failure byte is copied; other keeps its own failure time.
void UpsRecordPair::CopyCommFailed(UpsUnitRecord& other) const { other.SetCommFailed(first_.CommFailed()); }

// The first record's length sets the size of the copy. At most 256 bytes go to offsets 36-291,
// ending just before the start times, which are not copied. The slots mean the same alarms in
// other only if its bitmap matches.
void UpsRecordPair::CopyActiveAlarms(UpsUnitRecord& other) const {
  std::memcpy(other.Bytes() + kUpsActiveOffset, first_.Bytes() + kUpsActiveOffset,
              first_.ActiveAreaLength());
}

// An alarm set active again after this counts as changed, so it gets a new start time.
void UpsRecordPair::ClearActiveAlarms() {
  for (UpsUnitRecord* record : {&first_, &second_}) {
    std::memset(record->Bytes() + kUpsActiveOffset, 0, record->ActiveAreaLength());
  }
}

}  // namespace hx5m
