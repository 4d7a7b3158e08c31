/*
 * Gets monitoring going with the domain monitor over a 110, its reply and a closing 113. The reply
 * decides the path: unregister and quit, ask again after a pause, or store the health-check value
 * and start the read wait. While the wait runs, ExecuteRequest restarts it for each read, and
 * OnRequest113 stops it, records the link as connected and moves on. A failed or unanswered 110
 * ends in GiveUp. Config and group records are shared with other threads, so they are changed
 * under their own locks.
 */
#include "agent/manager_sequences/start_monitor_first.h"

#include <memory>
#include <mutex>
#include <utility>

#include "agent/bodies/management_data_bodies.h"
#include "agent/manager_sequences/domain_monitor_link.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/state/control_flags.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/service_state.h"
#include "agent/state/shared_records.h"
#include "agent/sequences/thread_broadcast.h"
#include "agent/state/thread_ids.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/record_fields.h"
#include "platform/time_source.h"

namespace {

using Config = CHx5mConfigData;

constexpr std::uint16_t kDomainMonitor = 49;
constexpr std::uint8_t kStartId = 110;
constexpr std::uint8_t kFinishedId = 113;
constexpr std::uint8_t kFirstDataId = 118;
constexpr std::uint8_t kLastDataId = 122;
constexpr std::uint8_t kBusy = 16;
constexpr std::uint8_t kUnknownToMonitor = 19;
constexpr std::uint32_t kRetryMs = 10000;

}  // namespace

CHx5mSeqUmcUdmStartMonitorFirst::CHx5mSeqUmcUdmStartMonitorFirst(hx5::ThreadId ownerThreadId)
    : CHx5mSeqBase(ownerThreadId) {
  AddStep(kStepAsk);
  AddStep(kStepDone);
}

// Runs on every way out, so the flag and the slot are freed after a quit or a give-up as well as
// after a 113.
CHx5mSeqUmcUdmStartMonitorFirst::~CHx5mSeqUmcUdmStartMonitorFirst() {
  hx5m::SetStartMonitorRunning(false);
  hx5m::ReleaseExclusiveUse(1);
}

// Sender and id must both match: a 120 from kind 49 is taken, a 120 from kind 18 is not.
bool CHx5mSeqUmcUdmStartMonitorFirst::WantsRequest(const CHx5mTelegram& telegram) {
  const std::uint8_t id = telegram.GetId();
  return telegram.GetSenderKind() == kDomainMonitor &&
         ((id >= kFirstDataId && id <= kLastDataId) || id == kFinishedId);
}

bool CHx5mSeqUmcUdmStartMonitorFirst::WantsReply(const CHx5mTelegram& telegram) {
  return telegram.IsId(kStartId);
}

// A 113 is left out because OnRequest113 stops the wait itself. A read that comes before the 110
// is answered finds no wait running and starts none.
bool CHx5mSeqUmcUdmStartMonitorFirst::ExecuteRequest(CHx5mTelegram& telegram) {
  // The domain monitor reads: the wait starts again.
  if (!telegram.IsId(kFinishedId) && IsPeriodicRunning()) RestartPeriodic(kReadWaitSeconds, 0, -1);
  return CHx5mSeqBase::ExecuteRequest(telegram);
}

void CHx5mSeqUmcUdmStartMonitorFirst::OnThreadMessage(hx5::ThreadMessage& message) {
  switch (message.message) {
    case kStepAsk:
      Ask();
      return;
    case kStepDone:
      AdvanceAndPost(0, 0, 1);
      return;
    case kSuspendNotice:
      PostQuit(0);
      return;
    default:
      CHx5mSeqBase::OnThreadMessage(message);
      return;
  }
}

void CHx5mSeqUmcUdmStartMonitorFirst::Ask() {
  auto telegram = CHx5mTelegramOfId::Create(kStartId);
  if (!telegram) return;
  telegram->AddressToDomainMonitor();
  telegram->UpdateLength();
  telegram->Build();
  SendTelegramQueued(std::move(telegram), true);
}

bool CHx5mSeqUmcUdmStartMonitorFirst::OnReply110(CHx5mTelegram& telegram) {
  switch (telegram.GetResult()) {
    case kUnknownToMonitor:
      // The lock ends with this block, so the notifications below go out without holding it.
      if (CHx5mGroupData* group = hx5m::GetGroupData()) {
        std::lock_guard guard(group->GroupLock());
        hx5::fields::WriteU16(group->Data(), CHx5mGroupData::kGroupMarkerField, 0);
      }
      hx5m::NotifySegmentChanged(1);
      hx5m::ClearManagerRegistration();
      PostQuit(0);
      break;
    case kBusy:
      // Holds up this sequence's own thread for 10 s, so its other messages wait too; each further
      // busy answer leads to one more 110.
      hx5::Sleep(kRetryMs);
      Ask();
      break;
    // Every result other than 19 and 16 counts as acceptance.
    default:
      if (Config* config = hx5m::GetConfigData()) {
        std::lock_guard lock(config->RecordLock());
        config->SetU16(Config::kHealthCheckValueField, telegram.GetPayloadU16(hx5m::kManagerHealthCheckField));
      }
      hx5m::NotifyConfigChanged();
      StartPeriodic(kReadWaitSeconds, 0, kReadWaitSeconds);
      break;
  }
  return true;
}

bool CHx5mSeqUmcUdmStartMonitorFirst::OnRequest113(CHx5mTelegram& /*telegram*/) {
  StopPeriodic();
  // Read before the state is overwritten below, since the old state picks the event: ended gives
  // back-after-end, new gives none, any other gives restored.
  const int link = hx5m::GetDomainMonitorLinkState();
  if (link == hx5m::kMonitorLinkEnded) {
    hx5m::PostMonitorEvent(hx5m::kEventMonitorLinkBackAfterEnd);
  } else if (link != hx5m::kMonitorLinkNew) {
    hx5m::PostMonitorEvent(hx5m::kEventMonitorLinkRestored);
  }
  hx5m::SetDomainMonitorLinkState(hx5m::kMonitorLinkConnected);
  if (Config* config = hx5m::GetConfigData()) {
    std::lock_guard lock(config->RecordLock());
    config->SetU8(Config::kDomainMonitorRegisteredField, 1);
    config->ChangeManagementState(2, true);
  }
  hx5m::NotifyConfigChanged();
  hx5m::SetDomainMonitorSync(1);
  hx5m::SetDomainOperationState(hx5m::kDomainOperationDone);
  AdvanceAndPost(0, 0, 1);
  return true;
}

void CHx5mSeqUmcUdmStartMonitorFirst::GiveUp() {
  // Waits for the last outstanding telegram, and does nothing once the sequence has ended, so the
  // take-over is not broadcast again.
  if (OutstandingCount() != 0 || IsEnded()) return;
  // The event is posted only on the change to lost; repeated failed starts add no further ones.
  if (hx5m::GetDomainMonitorLinkState() != hx5m::kMonitorLinkLost) {
    hx5m::PostMonitorEvent(hx5m::kEventMonitorLinkLost);
    hx5m::SetDomainMonitorLinkState(hx5m::kMonitorLinkLost);
  }
  hx5m::BroadcastThreadMessage(kTakeOver);
  PostQuit(0);
}
