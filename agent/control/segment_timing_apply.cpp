/*
 * Writes received timings into the device records first and the segment values second, because the
 * delay of a segment depends on the devices counted on it. Both entry points share ApplyHeader for
 * the segment part and compare the scheduled states before and after to report a change. The group
 * lock is released before the schedule lock is taken, so the two are not nested here.
 */
#include "agent/control/segment_timing_apply.h"

#include <array>
#include <cstring>
#include <mutex>

#include "agent/control/timing_receive_buffer.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"

namespace {

using hx5::fields::ReadU16;
using hx5::fields::WriteU16;
using Values = std::array<std::uint16_t, CSegmentData::kSegments>;

// The segment header as the transfer carries it.
constexpr std::size_t kDelayField = 4;       // u16 minutes, 1000 never
constexpr std::size_t kSwitchableField = 6;  // u8
constexpr std::size_t kStateField = 8;       // u16
constexpr std::uint8_t kSwitchable = 1;

// Byte position of element s in an array of width-byte values: segment 3 of a u16 array lies at
// offset + 6.
std::size_t At(std::size_t offset, int s, std::size_t width) {
  return offset + width * static_cast<std::size_t>(s);
}

void SetDelay(CSegmentData& segments, int s, std::uint16_t minutes) {
  WriteU16(segments.Data(), At(CSegmentData::kPowerFailDelayOffset, s, 2), minutes);
}

void SetScheduledState(CSegmentData& segments, int s, std::uint16_t state) {
  WriteU16(segments.Data(), At(CSegmentData::kScheduledStateOffset, s, 2), state);
}

Values ScheduledStates(const CSegmentData& segments, int inUse) {
  Values states{};
  for (int s = 0; s < inUse; ++s) states[static_cast<std::size_t>(s)] = segments.GetScheduledState(s);
  return states;
}

// Delay and scheduled state of segment s from a received header.
void ApplyHeader(const std::uint8_t* header, CLoadObject& devices, CSegmentData& segments, int s, Values& newStates) {
  SetDelay(segments, s, ReadU16(header, kDelayField));
  // The state is taken over when both this controller's own table and the header mark the segment
  // as switchable; the header alone cannot make it so.
  if (segments.Data()[At(CSegmentData::kSwitchableOffset, s, 1)] == kSwitchable &&
      header[kSwitchableField] == kSwitchable) {
    const std::uint16_t state = ReadU16(header, kStateField);
    SetScheduledState(segments, s, state);
    newStates[static_cast<std::size_t>(s)] = state;
  }
  // This must follow the first SetDelay, as it overrides it: a header with 10 minutes for a
  // segment with one device ends as kPowerFailNever.
  if (devices.CountSegmentDevices(s) > 0) SetDelay(segments, s, CSegmentData::kPowerFailNever);
}

// Looks a device up by its index word, not its slot number, and returns the first valid match, or
// -1 when there is none.
int FindValidDevice(const CLoadObject& devices, std::uint16_t index) {
  for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
    if (devices.IsDeviceValid(slot) && devices.GetDeviceIndex(slot) == index) return slot;
  }
  return -1;
}

}  // namespace

SegmentTimingChange ApplyTimingToAllSegments(const std::uint8_t* header, const std::uint8_t* commonRecord,
                                             CLoadObject& devices, CSegmentData& segments, CHx5mGroupData& group) {
  SegmentTimingChange change;
  {
    std::lock_guard<hx5::CriticalSection> lock(group.GroupLock());
    for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
      if (!devices.IsDeviceValid(slot)) continue;
      std::uint8_t* timing = devices.GetDeviceTiming(slot);
      // The common record has an index word of its own, so the device's index is saved before the
      // copy and put back after it. Otherwise the devices would share one index and
      // FindValidDevice could no longer tell them apart.
      const std::uint16_t ownIndex = ReadU16(timing, CLoadObject::kTimingIndexField);
      std::memcpy(timing, commonRecord, CLoadObject::kTimingSize);
      WriteU16(timing, CLoadObject::kTimingIndexField, ownIndex);
    }
  }
  std::lock_guard<hx5::CriticalSection> lock(segments.Lock());
  const int inUse = segments.GetSegmentCount();
  // Both arrays start zeroed and are filled up to inUse, so slots beyond it compare equal and
  // cannot signal a change.
  const Values before = ScheduledStates(segments, inUse);
  Values after{};
  for (int s = 0; s < inUse; ++s) ApplyHeader(header, devices, segments, s, after);
  change.switchTimesChanged = before != after;
  return change;
}

SegmentTimingChange ApplySegmentTimings(const CHx5mTimingReceiveBuffer& received, CLoadObject& devices,
                                        CSegmentData& segments, CHx5mGroupData& group) {
  SegmentTimingChange change;
  const int inUse = segments.GetSegmentCount();
  // The records first: a device a segment lists counts for that segment
  // when the segments' delays are set.
  {
    std::lock_guard<hx5::CriticalSection> lock(group.GroupLock());
    for (int s = 0; s < inUse; ++s) {
      for (int i = 0; i < received.Count(s); ++i) {
        const std::uint8_t* record = received.Record(s, i);
        const int slot = FindValidDevice(devices, ReadU16(record, CLoadObject::kTimingIndexField));
        // A record for an unknown device is counted and skipped; the remaining records are still
        // applied.
        if (slot < 0) {
          ++change.recordsWithoutDevice;
          continue;
        }
        std::memcpy(devices.GetDeviceTiming(slot), record, CLoadObject::kTimingSize);
        // The move is written at once, so of two segments listing the same device the higher wins:
        // a device of segment 1 listed under 1 and 3 ends in 3, with deviceMoved set.
        if (devices.GetDeviceSegment(slot) != s) {
          WriteU16(devices.GetDevice(slot), CLoadObject::kSegmentField, static_cast<std::uint16_t>(s));
          change.deviceMoved = true;
        }
      }
    }
  }
  std::lock_guard<hx5::CriticalSection> lock(segments.Lock());
  const Values before = ScheduledStates(segments, inUse);
  Values after{};
  for (int s = 0; s < inUse; ++s) {
    if (!received.Received(s)) {
      ++change.segmentsNotReceived;
      // Copying the old state keeps an absent segment from looking like a change to zero in the
      // comparison below.
      after[static_cast<std::size_t>(s)] = before[static_cast<std::size_t>(s)];
      continue;
    }
    ApplyHeader(received.SegmentHeader(s), devices, segments, s, after);
  }
  change.switchTimesChanged = before != after;
  return change;
}
