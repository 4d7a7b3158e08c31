/*
 * Takes the controller out of its domain monitor in two steps: a 129, and once that is answered, a
 * 131 that describes this controller. The local registration is cleared only when the 131 is
 * answered, so a failure at either step leaves it as it was. Progress is published through the
 * shared domain-operation state, set to running at construction and to one final value when the
 * sequence succeeds or fails. Requests with id 213 are also taken while it runs.
 */
#include "agent/manager_sequences/uninstall.h"

#include <memory>
#include <mutex>
#include <utility>

#include "agent/routing/telegram_of_id.h"
#include "agent/state/control_flags.h"
#include "agent/state/service_state.h"
#include "agent/state/shared_records.h"
#include "agent/state/thread_ids.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/record_fields.h"
#include "common/system_info.h"
#include "common/telegram_header.h"

namespace {

using Config = CHx5mConfigData;

constexpr std::uint8_t kStateInquiryId = 213;
constexpr std::uint8_t kLeaveId = 129;
constexpr std::uint8_t kDeleteId = 131;
// Payload layout of the 131: the role takes bytes 0-1, the 32-byte address text bytes 2-33, and
// the health-check value follows at 34.
constexpr std::size_t kRoleField = 0;
constexpr std::size_t kAddressField = 2;
constexpr std::size_t kHealthCheckField = 34;

}  // namespace

CHx5mSeqUmcUdmUninstall::CHx5mSeqUmcUdmUninstall(hx5::ThreadId ownerThreadId) : CHx5mSeqBase(ownerThreadId) {
  hx5m::SetDomainOperationState(hx5m::kDomainOperationRunning);
  AddStep(kStepLeave);
  AddStep(kStepDelete);
}

bool CHx5mSeqUmcUdmUninstall::WantsRequest(const CHx5mTelegram& telegram) {
  return telegram.IsId(kStateInquiryId);
}

bool CHx5mSeqUmcUdmUninstall::WantsReply(const CHx5mTelegram& telegram) {
  return telegram.IsId(kLeaveId) || telegram.IsId(kDeleteId);
}

void CHx5mSeqUmcUdmUninstall::OnThreadMessage(hx5::ThreadMessage& message) {
  switch (message.message) {
    case kStepLeave:
      SendLeave();
      return;
    case kStepDelete:
      SendDelete();
      return;
    default:
      CHx5mSeqBase::OnThreadMessage(message);
      return;
  }
}

void CHx5mSeqUmcUdmUninstall::SendLeave() {
  auto telegram = CHx5mTelegramOfId::Create(kLeaveId);
  if (!telegram) return;
  telegram->AddressToDomainMonitor();
  SendTelegramQueued(std::move(telegram), true);
}

void CHx5mSeqUmcUdmUninstall::SendDelete() {
  auto telegram = CHx5mTelegramOfId::Create(kDeleteId);
  if (!telegram) return;
  telegram->AddressToDomainMonitor();
  telegram->UpdateLength();
  const Config* config = hx5m::GetConfigData();
  bool member = false;
  std::uint16_t healthCheck = 0;
  // Both values are copied under one lock, so they belong to the same state of the record. Without
  // a record the 131 carries 0 for both.
  if (config != nullptr) {
    std::lock_guard lock(config->RecordLock());
    member = config->IsMemberMode();
    healthCheck = config->GetU16(Config::kHealthCheckValueField);
  }
  telegram->SetPayloadU16(kRoleField, member ? 1 : 0);
  hx5::fields::WriteText(telegram->Payload(), kAddressField, hx5::telegram::kTextSize, GetOwnAddressText());
  telegram->SetPayloadU16(kHealthCheckField, healthCheck);
  SendTelegramQueued(std::move(telegram), true);
}

// The reply's result is not looked at: any answer to the 129 leads on to the 131.
bool CHx5mSeqUmcUdmUninstall::OnReply129(CHx5mTelegram& /*telegram*/) {
  AdvanceAndPost(0, 0, 1);
  return true;
}

bool CHx5mSeqUmcUdmUninstall::OnReply131(CHx5mTelegram& /*telegram*/) {
  if (CHx5mGroupData* group = hx5m::GetGroupData()) {
    std::lock_guard guard(group->GroupLock());
    hx5::fields::WriteU16(group->Data(), CHx5mGroupData::kGroupMarkerField, 0);
  }
  hx5m::NotifySegmentChanged(1);
  hx5m::ClearManagerRegistration();
  // Set after the registration is cleared, so whoever sees the state as done finds the domain
  // monitor already unregistered.
  hx5m::SetDomainOperationState(hx5m::kDomainOperationDone);
  AdvanceAndPost(0, 0, 1);
  return true;
}

void CHx5mSeqUmcUdmUninstall::OnSendFailed() {
  // Another telegram may still be answered, so the failure counts only when none is outstanding.
  if (OutstandingCount() != 0) return;
  hx5m::SetDomainOperationState(hx5m::kDomainOperationSendFailed);
  PostQuit(0);
}

void CHx5mSeqUmcUdmUninstall::OnReplyTimedOut() {
  if (OutstandingCount() != 0) return;
  // Ends like a send failure but with its own state, which lets the two causes be told apart.
  hx5m::SetDomainOperationState(hx5m::kDomainOperationReplyTimedOut);
  PostQuit(0);
}
