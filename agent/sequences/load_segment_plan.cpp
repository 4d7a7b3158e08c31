/*
 * Works out, from timing records, which load segments to switch off during a power failure and in
 * how many seconds. A valid device on segment 0 empties the plan; otherwise each segment from 1 up
 * gets its time from its own delay or from its slowest device. A time beyond this PC's own
 * countdown drops the segment from the plan.
 */
#include "agent/sequences/load_segment_plan.h"

#include <algorithm>

#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"

namespace hx5m::shutdown {
namespace {

using hx5::fields::ReadU16;

int Field(const std::uint8_t* timing, std::size_t offset) {
  // A device without a timing record counts as 0 in each field.
  return timing ? static_cast<int>(ReadU16(timing, offset)) : 0;
}

bool HasValidDevice(const CLoadObject& devices, int segment) {
  for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
    if (devices.IsDeviceValid(slot) && devices.GetDeviceSegment(slot) == segment) return true;
  }
  return false;
}

}  // namespace

std::vector<SegmentSwitch> PlanLoadSegmentSwitches(const CLoadObject& devices, const CSegmentData& segments,
                                                   const std::uint8_t* ownTiming, int elapsed) {
  std::vector<SegmentSwitch> plan;
  if (HasValidDevice(devices, 0)) return plan;
  const int ownWink = Field(ownTiming, CLoadObject::kWinkTimeField);
  const int ownCountdown = Field(ownTiming, CLoadObject::kShutdownTimeField) * 60;
  for (int s = 1; s < segments.GetSegmentCount(); ++s) {
    int t = 0;
    if (!HasValidDevice(devices, s)) {
      if (segments.GetPowerFailMode(s) == '0') continue;
      t = static_cast<int>(segments.GetPowerFailDelay(s)) * 60;
    } else {
      bool first = true;
      for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
        if (!devices.IsDeviceValid(slot) || devices.GetDeviceSegment(slot) != s) continue;
        const std::uint8_t* timing = devices.GetDeviceTiming(slot);
        // Two minutes of shutdown time, 20 s delay, 30 s time-out and 10 s wink against an own
        // wink of 15 s need 120 + 20 + 30 + 10 - 15 = 165 s.
        const int needed = Field(timing, CLoadObject::kShutdownTimeField) * 60 +
                           Field(timing, CLoadObject::kShutdownDelayField) +
                           Field(timing, CLoadObject::kAppTermTimeOutField) +
                           Field(timing, CLoadObject::kWinkTimeField) - ownWink;
        // The first device sets t even when its value is negative, which a maximum starting from 0
        // would hide.
        t = first ? needed : std::max(t, needed);
        first = false;
      }
    }
    if (t > ownCountdown) continue;
    // With t 165, own wink 15 and 40 s elapsed the switch comes in 140 s; a moment already past
    // becomes 1.
    plan.push_back({s, std::max(t + ownWink - elapsed, 1)});
  }
  return plan;
}

}  // namespace hx5m::shutdown
