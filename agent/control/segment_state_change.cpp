// A load segment switched (2350, from the UPS link): the segment's state,
// and the devices on it that report nothing themselves, follow.
#include "agent/control/controller.h"
#include "agent/state/thread_ids.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "platform/diag_log.h"

namespace {

constexpr std::uint32_t kStatusSummaryNow = 2340;
// The segment entry's state (u16 at byte 8, as the status record reads it).
constexpr std::size_t kSegmentStateWord = 8;

bool TakesDeviceState(int state) { return state == 0 || state == 20 || state == 21; }

}  // namespace

void CHx5mRorIzaduvaControl::OnSegmentState(int segment, int state) {
  if (!segments_ || !devices_ || !group_ || segment < 0 || segment >= segments_->GetSegmentCount()) {
    hx5::DiagLogf(hx5::Severity::kWarning, "Control: segment state %d for segment %d ignored", state, segment);
    return;
  }
  {
    std::lock_guard<hx5::CriticalSection> lock(segments_->Lock());
    hx5::fields::WriteU16(segments_->Data() + CSegmentData::kEntrySize * static_cast<std::size_t>(segment),
                          kSegmentStateWord, static_cast<std::uint16_t>(state));
  }
  if (TakesDeviceState(state)) {
    std::lock_guard<hx5::CriticalSection> lock(group_->GroupLock());
      for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
        if (!devices_->IsDeviceInUse(slot) || devices_->IsDeviceValid(slot)) continue;
        if (devices_->GetDeviceSegment(slot) != segment) continue;
        devices_->SetDeviceState(slot, static_cast<std::uint16_t>(state));
      }
  }
  hx5m::NotifySegmentChanged(1);
  PostMessageWithRetry(kStatusSummaryNow, 1, 0, 100);
}
