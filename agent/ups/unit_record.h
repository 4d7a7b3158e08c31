// The UPS record (1,328 bytes): which alarms the UPS reports, which of them
// are active and since when, the port and communication failures and the
// record's times. It travels as raw bytes (copies, telegrams), so it is kept
// as a byte image with typed accessors.
//
// A record from a peer may carry a bitmap length above 32 bytes; every walk
// and copy is bounded by the 32-byte bitmap, so no length and no alarm number
// can reach past the record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace hx5m {

inline constexpr std::size_t kUpsRecordSize = 1328;
inline constexpr std::uint8_t kUpsStartBitmapLength = 29;
inline constexpr std::size_t kUpsMaxBitmapLength = 32;
inline constexpr int kUpsMaxAlarms = static_cast<int>(kUpsMaxBitmapLength * 8);  // alarm 0-255

// Byte offsets in the record.
inline constexpr std::size_t kUpsBitmapLengthOffset = 0;
inline constexpr std::size_t kUpsBitmapOffset = 4;
inline constexpr std::size_t kUpsActiveOffset = 36;
inline constexpr std::size_t kUpsStartTimeOffset = 292;
inline constexpr std::size_t kUpsPortFailedOffset = 1316;
inline constexpr std::size_t kUpsCommFailedOffset = 1317;
inline constexpr std::size_t kUpsCommTypeOffset = 1318;
inline constexpr std::size_t kUpsCarriedOverOffset = 1319;
inline constexpr std::size_t kUpsCommFailTimeOffset = 1320;
inline constexpr std::size_t kUpsTimeStampOffset = 1324;

// Communication failure: the UPS answered, did not answer, not known yet.
inline constexpr std::uint8_t kCommAnswered = 0;
inline constexpr std::uint8_t kCommNoAnswer = 1;
inline constexpr std::uint8_t kCommUndetermined = 0xFF;

class UpsUnitRecord {
 public:
  UpsUnitRecord() { Clear(); }

  void Clear() { bytes_.fill(0); }
  std::uint8_t* Bytes() { return bytes_.data(); }
  const std::uint8_t* Bytes() const { return bytes_.data(); }
  static constexpr std::size_t Size() { return kUpsRecordSize; }

  // Byte 0 as stored, and as used: never above 32.
  std::uint8_t RawBitmapLength() const { return bytes_[kUpsBitmapLengthOffset]; }
  std::size_t BitmapLength() const;
  void SetBitmapLength(std::uint8_t length) { bytes_[kUpsBitmapLengthOffset] = length; }
  // The bitmap bytes in use (BitmapLength of them).
  std::span<const std::uint8_t> Bitmap() const;

  // Alarm numbers outside 0-255 are never supported.
  bool IsAlarmSupported(int alarm) const;
  // False (nothing set) for an alarm outside 0-255. A bit beyond the stored
  // length is kept but not walked until the length covers it.
  bool SetAlarmSupported(int alarm);
  // The place of a supported alarm among the supported ones (its slot in the
  // active bytes and start times); -1 when it is not supported.
  int AlarmIndex(int alarm) const;
  // Calls visit(alarm, index) for each supported alarm, ascending.
  template <typename Visit>
  void ForEachSupportedAlarm(Visit&& visit) const;

  // Slots 0-255; outside them reads 0 and writes nothing.
  std::uint8_t ActiveByte(int index) const;
  void SetActiveByte(int index, std::uint8_t value);
  std::uint32_t StartTime(int index) const;
  void SetStartTime(int index, std::uint32_t time);
  // The active bytes in use: BitmapLength x 8 of them.
  std::size_t ActiveAreaLength() const { return BitmapLength() * 8; }

  bool IsAlarmActive(int alarm) const;
  std::uint32_t AlarmStartTime(int alarm) const;

  std::uint8_t PortFailed() const { return bytes_[kUpsPortFailedOffset]; }
  void SetPortFailed(std::uint8_t value) { bytes_[kUpsPortFailedOffset] = value; }
  std::uint8_t CommFailed() const { return bytes_[kUpsCommFailedOffset]; }
  void SetCommFailed(std::uint8_t value) { bytes_[kUpsCommFailedOffset] = value; }
  std::uint8_t CommType() const { return bytes_[kUpsCommTypeOffset]; }
  void SetCommType(std::uint8_t value) { bytes_[kUpsCommTypeOffset] = value; }
  std::uint8_t CarriedOver() const { return bytes_[kUpsCarriedOverOffset]; }
  void SetCarriedOver(std::uint8_t value) { bytes_[kUpsCarriedOverOffset] = value; }
  std::uint32_t CommFailTime() const;
  void SetCommFailTime(std::uint32_t time);
  std::uint32_t TimeStamp() const;
  void SetTimeStamp(std::uint32_t time);

 private:
  static bool IsSlot(int index) { return index >= 0 && index < kUpsMaxAlarms; }
  bool BitSet(int alarm) const {
    return (bytes_[kUpsBitmapOffset + static_cast<std::size_t>(alarm) / 8] >> (alarm % 8)) & 1;
  }

  std::array<std::uint8_t, kUpsRecordSize> bytes_;
};

template <typename Visit>
void UpsUnitRecord::ForEachSupportedAlarm(Visit&& visit) const {
  const int bits = static_cast<int>(BitmapLength() * 8);
  int index = 0;
  for (int alarm = 0; alarm < bits; ++alarm) {
    if (BitSet(alarm)) visit(alarm, index++);
  }
}

// A record and its mirror (or copy), changed together. Times are passed in
// so callers decide the clock.
class UpsRecordPair {
 public:
  UpsRecordPair(UpsUnitRecord& first, UpsUnitRecord& second) : first_(first), second_(second) {}

  void SetPortFailed(std::uint8_t value);
  // When the value changes, the failure time becomes now (failed) or 0.
  void SetCommFailed(std::uint8_t value, std::uint32_t now);
  // False for an alarm outside 0-255.
  bool SetSupportedAlarm(int alarm);
  // When the value changes, the start time becomes now (active) or 0.
  // Nothing happens for an unsupported alarm.
  void SetAlarmActive(int alarm, std::uint8_t value, std::uint32_t now);
  // From the first record; false / 0 for an unsupported alarm.
  bool IsAlarmActive(int alarm) const { return first_.IsAlarmActive(alarm); }
  std::uint32_t GetAlarmStartTime(int alarm) const { return first_.AlarmStartTime(alarm); }

  bool PortFailedDiffers(const UpsUnitRecord& other) const;
  bool CommFailedDiffers(const UpsUnitRecord& other) const;
  void CopyPortFailed(UpsUnitRecord& other) const;
  void CopyCommFailed(UpsUnitRecord& other) const;
  // The first record's active bytes in use into other.
  void CopyActiveAlarms(UpsUnitRecord& other) const;
  // Zeroes the active bytes in use (start times stay) in both.
  void ClearActiveAlarms();

  UpsUnitRecord& first() { return first_; }
  UpsUnitRecord& second() { return second_; }

 private:
  UpsUnitRecord& first_;
  UpsUnitRecord& second_;
};

}  // namespace hx5m
