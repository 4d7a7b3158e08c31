// Changes of a controller's management data, access code, device table and
// own address, and the sequences that tell its managers about them. Every
// change holds exclusive-use slot 1: with reason 18 while it is applied,
// with reason 16 while the managers are told; the change sequences give
// it back when they end, so a sequence that cannot start gives it back at
// once.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/control/control_messages.h"
#include "agent/control/controller.h"
#include "agent/routing/socket_thread.h"
#include "agent/sequences/member_managers.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "agent/telegrams/telegram.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/system_info.h"
#include "common/telegram_header.h"
#include "platform/diag_log.h"
#include "platform/time_source.h"

namespace {

namespace msg = hx5m::control;
using Config = CHx5mConfigData;

constexpr int kSlot = 1;
constexpr std::uint8_t kApplying = 18;
constexpr std::uint8_t kTelling = 16;
constexpr std::uint8_t kRefused = 3;
constexpr std::int32_t kConsoleKind = hx5::telegram::kNodeKindConsole;
constexpr std::int32_t kHighestRetryingHolder = 1000;
constexpr std::uint32_t kRetryPauseMs = 100;
constexpr std::size_t kChangeWordsSize = 12;  // the three words of a change request

// When a domain monitor manages this PC, its copy of the data is stale now.
void MarkManagementStale() {
  if (Config* config = hx5m::GetConfigData()) {
    if (config->GetU16(Config::kManagerNodeKindField) == Config::kManagedByDomainMonitor) {
      config->ChangeManagementState(2, false);
    }
  }
}

}  // namespace

bool CHx5mRorIzaduvaControl::StartManagementSequence(ManagementSequence kind,
                                                     const std::vector<std::uint8_t>& payload,
                                                     hx5::ThreadId* started) {
  std::unique_ptr<CHx5mSeqBase> sequence =
      services_.managementSequences ? services_.managementSequences(kind, payload, GetThreadId()) : nullptr;
  if (!sequence) return false;
  const hx5::ThreadId id = sequence->GetThreadId();
  if (!StartChildThread(std::move(sequence))) {
    hx5::DiagLogf(hx5::Severity::kError, "Control: %s cannot be started", ManagementSequenceName(kind));
    return false;
  }
  if (started) *started = id;
  return true;
}

void CHx5mRorIzaduvaControl::Answer(std::unique_ptr<CHx5mTelegram> request, std::uint8_t code) {
  request->PrepareReply(code);
  SendTelegramQueued(std::move(request), false);
}

void CHx5mRorIzaduvaControl::StartCodeChangeNotice(std::int32_t holder) {
  hx5m::SetExclusiveUse(kSlot, holder, kTelling);
  if (!StartManagementSequence(ManagementSequence::kDomainMonitorCodeChange, {})) {
    hx5m::ReleaseExclusiveUse(kSlot);
  }
}

void CHx5mRorIzaduvaControl::TellConsoleOfResume() {
  // The suspend gave the slot back; one taken since belongs to a change
  // whose own notice tells the console, and must not be taken from it.
  if (const std::uint8_t reason = hx5m::AcquireExclusiveUse(kSlot, kConsoleKind, kTelling, 0)) {
    hx5::DiagLogf(hx5::Severity::kInfo,
                  "Control: the console is not told of the resume: management slot 1 is busy (%u)",
                  static_cast<unsigned>(reason));
    return;
  }
  if (!StartManagementSequence(ManagementSequence::kConsoleResumeNotice, {})) hx5m::ReleaseExclusiveUse(kSlot);
}

void CHx5mRorIzaduvaControl::OnManagementData(hx5::ThreadMessage& message, bool fromConsole) {
  std::unique_ptr<CHx5mTelegram> request = message.object.Take<CHx5mTelegram>();
  if (!request) return;
  const std::int32_t sender = request->GetSenderKind();
  if (!fromConsole && sender == kConsoleKind) {
    PostMessageWithRetry(msg::kManagementDataConsole, message.wParam, message.lParam, 100, std::move(request));
    return;
  }
  if (hx5m::IsExclusiveUseMine(kSlot, sender) == hx5m::kAlreadyHolder) {
    Answer(std::move(request), hx5m::kAlreadyHolder);
    return;
  }
  if (!fromConsole && hx5m::GetDomainMonitorSync() == 0) {
    Answer(std::move(request), kApplying);
    return;
  }
  if (const std::uint8_t reason = hx5m::AcquireExclusiveUse(kSlot, sender, kApplying, 0)) {
    Answer(std::move(request), reason);
    return;
  }
  hx5m::NotifySegmentChanged(1);
  const std::vector<std::uint8_t> words(request->Payload(), request->Payload() + kChangeWordsSize);
  Answer(std::move(request), 0);
  const ManagementSequence kind =
      fromConsole ? ManagementSequence::kConsoleDataChange : ManagementSequence::kDomainMonitorDataChange;
  // The sequence gives the slot back when it ends; one that never runs
  // must not keep it.
  if (!StartManagementSequence(kind, words)) hx5m::ReleaseExclusiveUse(kSlot);
}

void CHx5mRorIzaduvaControl::OnAccessCodeChange(hx5::ThreadMessage& message, bool fromConsole) {
  std::unique_ptr<CHx5mTelegram> request = message.object.Take<CHx5mTelegram>();
  if (!request) return;
  const std::int32_t sender = request->GetSenderKind();
  if (!fromConsole && sender == kConsoleKind) {
    PostMessageWithRetry(msg::kAccessCodeConsole, message.wParam, message.lParam, 100, std::move(request));
    return;
  }
  if (hx5m::IsExclusiveUseMine(kSlot, sender) == hx5m::kAlreadyHolder) {
    Answer(std::move(request), hx5m::kAlreadyHolder);
    return;
  }
  if (const std::uint8_t reason = hx5m::AcquireExclusiveUse(kSlot, sender, kApplying, 0)) {
    Answer(std::move(request), reason);
    return;
  }
  if (!request->Execute(*this)) {
    // The check has shaped the answer (8: the old code is wrong).
    if (request->IsRequest()) request->PrepareReply(kRefused);
    hx5::DiagLogf(hx5::Severity::kWarning, "Control: access-code change from node kind %d refused with %u",
                  static_cast<int>(sender), static_cast<unsigned>(request->GetResult()));
    hx5m::ReleaseExclusiveUse(kSlot);
    SendTelegramQueued(std::move(request), false);
    return;
  }
  if (!fromConsole) hx5m::SetExclusiveUse(kSlot, sender, kTelling);
  Answer(std::move(request), 0);
  hx5::DiagLogf(hx5::Severity::kInfo, "Control: the access code was changed by node kind %d",
                static_cast<int>(sender));
  // Only the member managers are to send the new code on: the same
  // message ends a running shutdown sequence or the measurement log.
  hx5m::PostToMemberManagers(msg::kMemberManagerSendAccessCode);
  const ManagementSequence kind =
      fromConsole ? ManagementSequence::kConsoleCodeChange : ManagementSequence::kDomainMonitorCodeChange;
  if (!StartManagementSequence(kind, {})) hx5m::ReleaseExclusiveUse(kSlot);
}

void CHx5mRorIzaduvaControl::OnDeviceTableChanged(std::uint64_t noticeFlag, std::int64_t holderParam) {
  const auto holder = static_cast<std::int32_t>(holderParam);
  if (hx5m::AcquireExclusiveUse(kSlot, holder, kApplying, 0) != 0) {
    if (holder <= kHighestRetryingHolder) {
      hx5::Sleep(kRetryPauseMs);
      PostMessageWithRetry(msg::kDeviceTableChanged, noticeFlag, holderParam, 100);
    } else if (!hx5m::HasDeferredDeviceRequest()) {
      // Posted again when the slot is released.
      hx5m::SetDeferredDeviceRequest(holder);
    }
    return;
  }
  MarkManagementStale();
  hx5m::NotifyConfigChanged();
  group_->CompactTables(*devices_);
  {
    std::lock_guard<hx5::CriticalSection> lock(group_->GroupLock());
    hx5::fields::WriteU16(group_->Data(), CHx5mGroupData::kRegisteredDeviceCountField,
                          static_cast<std::uint16_t>(group_->CountChangedDevices(*devices_)));
  }
  hx5m::NotifySegmentChanged(static_cast<int>(noticeFlag));
  StartCodeChangeNotice(holder);
}

void CHx5mRorIzaduvaControl::OnOwnAddressChanged(hx5::ThreadMessage& message) {
  std::unique_ptr<std::string> address = message.object.Take<std::string>();
  if (!address) return;
  constexpr std::int32_t kControlHolder = 0;
  if (hx5m::AcquireExclusiveUse(kSlot, kControlHolder, kApplying, 0) != 0) {
    hx5::Sleep(kRetryPauseMs);
    PostMessageWithRetry(CHx5mSocketThread::kAddressChangedNotice, message.wParam, message.lParam, 100,
                         std::move(address));
    return;
  }
  hx5::DiagLogf(hx5::Severity::kInfo, "Control: the first local address is now %s", address->c_str());
  SetFirstLocalAddress(*address);
  const std::string own = GetOwnAddressText();
  {
    std::lock_guard<hx5::CriticalSection> lock(group_->GroupLock());
    if (std::uint8_t* device = devices_->GetDevice(0)) {
      hx5::fields::WriteText(device, CLoadObject::kAddressField, CLoadObject::kAddressSize, own);
    }
    hx5::fields::WriteText(group_->Data(), CHx5mGroupData::kOwnNameField, CHx5mGroupData::kOwnNameSize, own);
  }
  group_->SetOwnNameAndPort(*devices_, own, GetMemberUdpPort());
  hx5m::NotifySegmentChanged(1);
  if (IsMemberControl()) {
    // A member has nothing to tell on; kept, the slot would answer every
    // later change busy until the service restarts.
    hx5m::ReleaseExclusiveUse(kSlot);
    return;
  }
  MarkManagementStale();
  hx5m::NotifyConfigChanged();
  StartCodeChangeNotice(kControlHolder);
}
