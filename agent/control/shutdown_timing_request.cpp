// A console's shutdown timings (telegram 181): gathered part by part in
// the receive buffer while the console holds exclusive-use slot 1, and
// applied once the last part of the last segment in use has come. Refused
// while a power-failure shutdown is under way past its start.
#include <memory>
#include <string>

#include "agent/control/control_messages.h"
#include "agent/control/controller.h"
#include "agent/control/segment_timing_apply.h"
#include "agent/control/segment_schedule_reset.h"
#include "agent/sequences/thread_broadcast.h"
#include "agent/control/timing_receive_buffer.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "agent/telegrams/telegram.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/segment_data.h"
#include "common/telegram_header.h"
#include "platform/diag_log.h"
#include "platform/diag_log_limit.h"

namespace {

namespace msg = hx5m::control;
namespace tg = hx5::telegram;
using Config = CHx5mConfigData;

// The slot is taken again for each part, and these constants are the values passed with it or sent
// back: 18 while parts are taken and applied, 16 while moved devices are being announced, 3 as the
// refusal reason in the reply.
constexpr int kSlot = 1;
constexpr std::uint8_t kApplying = 18;
constexpr std::uint8_t kTelling = 16;
constexpr std::uint8_t kRefused = 3;
// The count and record offsets are counted from the start of the payload, while the two part
// offsets below are counted from the start of the whole telegram. Mixing the two bases would read
// the wrong field.
constexpr std::size_t kCountField = 10;
constexpr std::size_t kRecordsField = 12;
constexpr std::size_t kLastPartOffset = 78;
constexpr std::size_t kPartOffset = 80;
// A power-failure sequence beyond this step index is shutting down.
constexpr int kLastQuietStep = 2;
// Exclusive upper bound: communication types 0 to 9 get the request to apply the scheduled switch
// states again, 10 and above do not.
constexpr std::uint8_t kContactSignalTypes = 10;

std::string SenderOf(const CHx5mTelegram& telegram) {
  return telegram.GetSourceAddress() + ":" + std::to_string(telegram.GetSourcePort());
}

}  // namespace

// Handles one part per call. The parts collect in timingBuffer_, a member, because they come in
// separate telegrams; the outcome of Take decides whether to wait, refuse or apply.
bool CHx5mRorIzaduvaControl::OnRequest181(CHx5mTelegram& telegram) {
  const std::int32_t sender = telegram.GetSenderKind();
  // A non-zero reason means the slot was not obtained, so it goes back in the reply and nothing is
  // released here. The two refusals further down do release the slot, since by then this call
  // holds it.
  if (const std::uint8_t reason = hx5m::AcquireExclusiveUse(kSlot, sender, kApplying, 0)) {
    return telegram.PrepareReply(reason);
  }
  // Tested for every part and for all four UPS. Steps -1 to 2 pass and 3 refuses, so a transfer
  // begun at step 2 is refused at its next part if the sequence has moved on to step 3 meanwhile.
  for (int step : PowerFailureSteps()) {
    if (step > kLastQuietStep) {
      hx5::DiagLog(hx5::Severity::kWarning, "Control: shutdown timings refused: a power-failure shutdown runs");
      hx5m::ReleaseExclusiveUse(kSlot);
      return telegram.PrepareReply(kRefused);
    }
  }
  if (!timingBuffer_) timingBuffer_ = std::make_unique<CHx5mTimingReceiveBuffer>();
  CHx5mTimingReceiveBuffer::Part part;
  part.segment = telegram.GetPayloadU16(0);
  part.number = tg::ReadU16(telegram.Data(), kPartOffset);
  part.lastNumber = tg::ReadU16(telegram.Data(), kLastPartOffset);
  part.header = telegram.Payload();
  part.count = telegram.GetPayloadU16(kCountField);
  part.records = telegram.Payload(kRecordsField);
  std::string why;
  // The segment count goes along so that the buffer can tell when the last segment in use is
  // complete; until then it asks for the next part.
  switch (timingBuffer_->Take(part, segments_->GetSegmentCount(), why)) {
    case CHx5mTimingReceiveBuffer::Outcome::kWaitForNext:
      return true;  // the slot stays with the sender for the next part
    case CHx5mTimingReceiveBuffer::Outcome::kRefused:
      hx5::DiagLogLimitedf(hx5::Severity::kWarning, SenderOf(telegram), "bad timing part",
                           "Control: shutdown timings from %s refused, nothing applied: %s", SenderOf(telegram).c_str(),
                           why.c_str());
      hx5m::ReleaseExclusiveUse(kSlot);
      return telegram.PrepareReply(kRefused);
    case CHx5mTimingReceiveBuffer::Outcome::kApplyAll:
      // One common record serves all segments here; the case below applies the records gathered
      // for each segment.
      return ApplyReceivedTimings(telegram, true);
    case CHx5mTimingReceiveBuffer::Outcome::kApplySegments:
      return ApplyReceivedTimings(telegram, false);
  }
  return true;
}

// Applies the buffered timings, then releases the slot or, when devices changed segment, keeps it
// for the sequence that announces the move. The result is false just when that sequence could not
// start.
bool CHx5mRorIzaduvaControl::ApplyReceivedTimings(CHx5mTelegram& telegram, bool allSegments) {
  const SegmentTimingChange change =
      allSegments ? ApplyTimingToAllSegments(timingBuffer_->AllHeader(), timingBuffer_->CommonRecord(), *devices_,
                                             *segments_, *group_)
                  : ApplySegmentTimings(*timingBuffer_, *devices_, *segments_, *group_);
  hx5::DiagLogf(hx5::Severity::kInfo,
                "Control: shutdown timings of %s applied (%d records name no device, %d segments not sent%s)",
                allSegments ? "all segments" : "each segment", change.recordsWithoutDevice,
                change.segmentsNotReceived, change.deviceMoved ? ", devices moved" : "");
  hx5m::NotifySegmentChanged(1);
  const Config* config = hx5m::GetConfigData();
  // Only changed switch times make the UPS link apply its scheduled states again; a change of
  // other timings leaves it alone.
  if (change.switchTimesChanged && config && config->GetCommunicationType() < kContactSignalTypes) {
    hx5m::PostToProtocol(msg::kLinkApplyScheduledStates);
  }
  bool answered = true;
  if (change.deviceMoved) {
    if (Config* writable = hx5m::GetConfigData()) {
      if (writable->GetU16(Config::kManagerNodeKindField) == Config::kManagedByDomainMonitor) {
        writable->ChangeManagementState(2, false);
      }
    }
    hx5m::NotifyConfigChanged();
    // The tables are compacted before the calendars are reset, so the in-use flags are read from
    // the final layout. The segment lock covers just the reset and is free again before the
    // notification and the sequence start.
    group_->CompactTables(*devices_);
    {
      std::lock_guard<hx5::CriticalSection> lock(segments_->Lock());
      segments_->ResetCalendars(SegmentsInUseFlags(*segments_));
    }
    hx5m::NotifySegmentChanged(1);
    // The slot changes from applying to telling before the sequence starts, so the new state is in
    // place by the time its thread runs. After a successful start it is not released in this
    // method.
    hx5m::SetExclusiveUse(kSlot, telegram.GetSenderKind(), kTelling);
    if (!StartManagementSequence(ManagementSequence::kDomainMonitorCodeChange, {})) {
      hx5m::ReleaseExclusiveUse(kSlot);
      // Applied all the same: the answer stays 0.
      telegram.PrepareReply(0);
      answered = false;
    }
  } else {
    hx5m::ReleaseExclusiveUse(kSlot);
  }
  hx5m::BroadcastThreadMessage(msg::kTimingsChanged);
  return answered;
}
