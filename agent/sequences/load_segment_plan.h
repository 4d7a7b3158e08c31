// When a power-failure shutdown switches each load segment off: a segment
// without equipment by its own power-failure delay, a segment with
// equipment once the slowest of its PCs is down. Nothing is planned when
// equipment hangs on the whole UPS (segment 0), which goes off with it.
#pragma once

#include <cstdint>
#include <vector>

class CLoadObject;
class CSegmentData;

namespace hx5m::shutdown {

struct SegmentSwitch {
  int segment = 0;
  int afterSeconds = 0;  // from now, at least 1
  bool operator==(const SegmentSwitch&) const = default;
};

// ownTiming: the 140-byte timing record of this PC's UPS index; elapsed:
// seconds since the power failed.
std::vector<SegmentSwitch> PlanLoadSegmentSwitches(const CLoadObject& devices, const CSegmentData& segments,
                                                   const std::uint8_t* ownTiming, int elapsed);

}  // namespace hx5m::shutdown
