/*
 * Fetches the group record, the segments and the devices from a manager one telegram at a time,
 * commits them, and then has the console and the domain monitor read the data again. Each step
 * sends a request, and the handler of its reply repeats the step or moves on. dataPending_ marks
 * the time in which the tables may be half replaced, so Abort knows whether to read them back from
 * the files; finished_ opens the way for the notices. The management slot of exclusive use is
 * released on exit, unless the re-read has taken that over.
 */
#include "agent/manager_sequences/change_management_data.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "agent/bodies/management_data_bodies.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/state/control_flags.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/telegram_header.h"
#include "platform/diag_log.h"
#include "platform/time_source.h"

namespace {

namespace tg = hx5::telegram;
using Config = CHx5mConfigData;
using Segments = CSegmentData;

constexpr int kManagementSlot = 1;
constexpr std::uint8_t kNoticeReason = 16;
// The same number as kNoticeReason but a different use: this one is the result of a notice reply
// that asks for another try.
constexpr std::uint8_t kBusy = 16;
constexpr std::uint16_t kResetCalendars = 2;
constexpr std::uint32_t kDeferredConsoleAlert = 2139;
constexpr std::uint32_t kNoticeRetryMs = 10000;
constexpr std::uint32_t kConsoleNoticePauseMs = 500;
constexpr int kMonitorWaitSeconds = 40;
constexpr int kConsoleWaitSeconds = 20;

constexpr std::uint8_t kNoticeId = 112;
constexpr std::uint8_t kFinishedId = 113;
constexpr std::uint8_t kGroupId = 118;
constexpr std::uint8_t kSegmentCountId = 119;
constexpr std::uint8_t kSegmentId = 120;
constexpr std::uint8_t kDeviceCountId = 121;
constexpr std::uint8_t kDeviceId = 122;

// Without a configuration record no manager counts as registered. Any kind other than the console
// is looked up in the domain monitor's field.
bool IsRegistered(std::uint16_t manager) {
  const Config* config = hx5m::GetConfigData();
  if (config == nullptr) return false;
  std::lock_guard lock(config->RecordLock());
  return config->GetU8(manager == CHx5mSeqUmcUdmChangeManagementData::kConsole
                           ? Config::kConsoleLinkField
                           : Config::kDomainMonitorRegisteredField) != 0;
}

bool IsManager(std::uint16_t kind) {
  return kind == CHx5mSeqUmcUdmChangeManagementData::kConsole ||
         kind == CHx5mSeqUmcUdmChangeManagementData::kDomainMonitor;
}

}  // namespace

// The full sequence starts with data pending and nothing finished, so an abort before Commit goes
// back to the files.
CHx5mSeqUmcUdmChangeManagementData::CHx5mSeqUmcUdmChangeManagementData(hx5::ThreadId ownerThreadId,
                                                                       const Words& words,
                                                                       CHx5mManagerChangeServices services)
    : CHx5mSeqUmcUdmChangeManagementData(ownerThreadId, words, true, false,
                                         {kStepGroup, kStepSegmentCount, kStepSegments, kStepDeviceCount,
                                          kStepDevices, kStepCommit, kStepConsoleNotice, kStepConsoleWait,
                                          kStepMonitorNotice, kStepMonitorWait, kStepStopRemovedMembers},
                                         std::move(services)) {}

CHx5mSeqUmcUdmChangeManagementData::CHx5mSeqUmcUdmChangeManagementData(
    hx5::ThreadId ownerThreadId, const Words& words, bool dataPending, bool finished,
    std::initializer_list<std::uint32_t> steps, CHx5mManagerChangeServices services)
    : CHx5mSeqBase(ownerThreadId),
      words_(words),
      services_(std::move(services)),
      dataPending_(dataPending),
      finished_(finished) {
  // The order given here is the order of running. Notice skips two steps when there is nobody to
  // tell, so each notice step must be followed directly by its wait step.
  for (std::uint32_t step : steps) AddStep(step);
  // A default that only logs lets the last step call the service without testing it.
  if (!services_.stopRemovedMemberManagers) {
    services_.stopRemovedMemberManagers = [] {
      hx5::DiagLog(hx5::Severity::kInfo,
                   "Management data: no member-manager table to stop removed members' managers in");
    };
  }
}

// Requests are taken only from the two manager kinds. The notice, 112, is missing here because
// this side sends it; WantsReply takes its answer.
bool CHx5mSeqUmcUdmChangeManagementData::WantsRequest(const CHx5mTelegram& telegram) {
  const std::uint8_t id = telegram.GetId();
  return IsManager(telegram.GetSenderKind()) && ((id >= kGroupId && id <= kDeviceId) || id == kFinishedId);
}

bool CHx5mSeqUmcUdmChangeManagementData::WantsReply(const CHx5mTelegram& telegram) {
  const std::uint8_t id = telegram.GetId();
  return (id >= kGroupId && id <= kDeviceId) || id == kFinishedId || id == kNoticeId;
}

void CHx5mSeqUmcUdmChangeManagementData::AddressToManager(CHx5mTelegram& telegram) const {
  telegram.AddressToDomainMonitor();
}

// ---- steps

void CHx5mSeqUmcUdmChangeManagementData::OnThreadMessage(hx5::ThreadMessage& message) {
  switch (message.message) {
    case kStepGroup:
      SendGroupRecord();
      return;
    case kStepSegmentCount:
      // Segments and devices share one record counter, so it goes back to 0 before each count
      // request.
      SetRecordCounter(0);
      SendCount(kSegmentCountId, hx5m::kSegmentListKind);
      return;
    case kStepSegments:
      SendNextRecord(kSegmentId);
      return;
    case kStepDeviceCount:
      SetRecordCounter(0);
      SendCount(kDeviceCountId, hx5m::kDeviceListKind);
      return;
    case kStepDevices:
      SendNextRecord(kDeviceId);
      return;
    case kStepCommit:
      Commit();
      return;
    case kStepConsoleNotice:
      // The pause holds up this whole thread, so other messages wait for half a second too.
      hx5::Sleep(kConsoleNoticePauseMs);
      Notice(kConsole);
      return;
    case kStepMonitorNotice:
      Notice(kDomainMonitor);
      return;
    case kStepConsoleWait:
    case kStepMonitorWait:
      return;  // the manager's 113 or the step timer ends the wait
    case kStepStopRemovedMembers:
      // No telegram goes out in this step, so it must move on by itself instead of waiting for a
      // reply.
      services_.stopRemovedMemberManagers();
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

void CHx5mSeqUmcUdmChangeManagementData::OnExit(int exitCode) {
  // When Abort has handed the slot to the re-read, releasing it here would free it while the files
  // are still being read.
  if (!slotLeftToReread_) hx5m::ReleaseExclusiveUse(kManagementSlot);
  CHx5mSeqBase::OnExit(exitCode);
}

void CHx5mSeqUmcUdmChangeManagementData::SendGroupRecord() {
  auto telegram = CHx5mTelegramOfId::Create(kGroupId);
  if (!telegram) return;
  AddressToManager(*telegram);
  telegram->UpdateLength();
  if (CHx5mGroupData* group = hx5m::GetGroupData()) {
    // The record is copied under the group lock so that the telegram cannot carry a half-changed
    // one.
    std::lock_guard guard(group->GroupLock());
    std::memcpy(telegram->Payload(), group->Data() + hx5m::kGroupRecordFrom, hx5m::kGroupRecordSize);
  }
  SendTelegramQueued(std::move(telegram), true);
}

void CHx5mSeqUmcUdmChangeManagementData::SendCount(std::uint8_t id, std::uint16_t kind) {
  auto telegram = CHx5mTelegramOfId::Create(id);
  if (!telegram) return;
  AddressToManager(*telegram);
  telegram->UpdateLength();
  telegram->SetPayloadU16(0, kind);
  SendTelegramQueued(std::move(telegram), true);
}

void CHx5mSeqUmcUdmChangeManagementData::SendNextRecord(std::uint8_t id) {
  // This step runs once for each record and once more to leave. With a total of 3 it sends pieces
  // 0, 1 and 2, each with 2 as the last number, and the fourth run moves on. A total of 0 leaves
  // at once, so the total - 1 below cannot go under zero.
  if (GetRecordCounter() >= GetRecordTotal()) {
    // The new device list may be shorter than the old one: with a total of 12, the entries from
    // index 12 on are cleared so that old devices do not remain.
    if (id == kDeviceId) ClearDevicesBeyondTotal();
    AdvanceAndPost(0, 0, 1);
    return;
  }
  auto telegram = CHx5mTelegramOfId::Create(id);
  if (!telegram) return;
  AddressToManager(*telegram);
  telegram->UpdateLength();
  tg::WriteU16(telegram->Data(), tg::kPieceNumberOffset, static_cast<std::uint16_t>(GetRecordCounter()));
  tg::WriteU16(telegram->Data(), tg::kEndOffset, static_cast<std::uint16_t>(GetRecordTotal() - 1));
  SendTelegramQueued(std::move(telegram), true);
}

void CHx5mSeqUmcUdmChangeManagementData::ClearDevicesBeyondTotal() {
  CLoadObject* devices = hx5m::GetLoadObject();
  CHx5mGroupData* group = hx5m::GetGroupData();
  if (devices == nullptr || group == nullptr) return;
  // The device table is changed under the group's lock.
  std::lock_guard guard(group->GroupLock());
  devices->ClearDevicesFrom(GetRecordTotal());
}

void CHx5mSeqUmcUdmChangeManagementData::Commit() {
  // From here on the new tables stand, and an abort no longer reads the old data back from the
  // files.
  dataPending_ = false;
  CLoadObject* devices = hx5m::GetLoadObject();
  if (CHx5mGroupData* group = hx5m::GetGroupData(); group != nullptr && devices != nullptr) {
    group->CompactTables(*devices);
  }
  // The upper half of this word selects what happens to the calendars: 0x00020005 gives 2 and
  // resets them, while other values leave them as they are.
  if ((words_[2] >> 16) == kResetCalendars) {
    if (Segments* segments = hx5m::GetSegmentData()) {
      std::lock_guard guard(segments->Lock());
      // Every segment in use gets its calendar set up again, on all day.
      std::vector<std::uint8_t> flags(2 * Segments::kSegments, 0);
      for (int s = 0; s < Segments::kSegments; ++s) {
        const bool inUse = hx5::fields::ReadU16(segments->GetSegment(s), Segments::kEntryInUse) != 0;
        flags[Segments::kSegments + static_cast<std::size_t>(s)] = inUse ? 1 : 0;
      }
      segments->ResetCalendars(flags);
    }
  }
  hx5m::NotifySegmentChanged(1);
  if (Config* config = hx5m::GetConfigData()) {
    // Carries the answer out of the locked block, so that NotifyConfigChanged is called with the
    // record lock free.
    bool managed;
    {
      std::lock_guard lock(config->RecordLock());
      managed = config->GetU16(Config::kManagerNodeKindField) == kDomainMonitor;
      // State 2 stays off from here until the domain monitor reports with its own 113 that it has
      // read the data again.
      if (managed) config->ChangeManagementState(2, false);
    }
    if (managed) hx5m::NotifyConfigChanged();
  }
  auto finished = CHx5mTelegramOfId::Create(kFinishedId);
  if (finished) {
    AddressToManager(*finished);
    finished->UpdateLength();
    SendTelegramQueued(std::move(finished), true);
  }
  // Set as soon as the telegram is queued; the step itself moves on only in OnReply113.
  finished_ = true;
}

void CHx5mSeqUmcUdmChangeManagementData::Notice(std::uint16_t manager) {
  // A manager that is not registered gets no notice, and nothing is announced before Commit has
  // run. Both the notice and its wait are skipped.
  if (!IsRegistered(manager) || !finished_) {
    AdvanceAndPost(0, 0, 2);
    return;
  }
  hx5m::SetExclusiveUse(kManagementSlot, manager, kNoticeReason);
  // Must be set before SendNotice, which picks the addressee by it and does so again on each retry
  // after a busy reply.
  noticeTo_ = manager;
  SendNotice();
}

void CHx5mSeqUmcUdmChangeManagementData::SendNotice() {
  auto telegram = CHx5mTelegramOfId::Create(kNoticeId);
  if (!telegram) return;
  if (noticeTo_ == kConsole) {
    telegram->AddressToConsole();
  } else {
    telegram->AddressToDomainMonitor();
  }
  telegram->UpdateLength();
  telegram->SetPayloadU16(0, static_cast<std::uint16_t>(words_[0]));
  // Both kinds are read back from the telegram's header, so the telegram must be addressed before
  // the payload is filled.
  telegram->SetPayloadU16(2, telegram->GetSenderKind());
  telegram->SetPayloadU16(6, telegram->GetAddresseeKind());
  // The word is sent as two halves: 0x00020005 puts 5 at +8 and 2 at +10.
  telegram->SetPayloadU16(8, static_cast<std::uint16_t>(words_[2] & 0xFFFF));
  telegram->SetPayloadU16(10, static_cast<std::uint16_t>(words_[2] >> 16));
  SendTelegramQueued(std::move(telegram), true);
}

// ---- replies

bool CHx5mSeqUmcUdmChangeManagementData::DispatchReply(const std::string& key, CHx5mTelegram& telegram) {
  const bool handled = CHx5mSeqBase::DispatchReply(key, telegram);
  // A record reply that is not the next record: the loop cannot go on.
  if (!handled && OutstandingCount() == 0) Abort("a record reply out of turn");
  return handled;
}

// False means that Abort has already been called, so the caller must only refrain from moving on.
// A count of exactly kMostRecords is still accepted.
bool CHx5mSeqUmcUdmChangeManagementData::CountFits(const CHx5mTelegram& telegram) {
  if (telegram.GetResult() != 0) {
    Abort("the manager refused the count");
    return false;
  }
  if (telegram.GetPayloadU16(hx5m::kListCountField) > kMostRecords) {
    Abort("the manager announced more records than the table holds");
    return false;
  }
  return true;
}

bool CHx5mSeqUmcUdmChangeManagementData::RecordDone(const CHx5mTelegram& telegram) {
  if (telegram.GetResult() != 0) {
    Abort("the manager refused a record");
    return true;
  }
  // The counter must go up before the step is posted again, because SendNextRecord takes the next
  // piece number from it.
  SetRecordCounter(GetRecordCounter() + 1);
  PostCurrentStep(0, 0);
  return true;
}

bool CHx5mSeqUmcUdmChangeManagementData::OnReply118(CHx5mTelegram& telegram) {
  // The group record is a single telegram, so a good reply leads straight to the next step without
  // a counter.
  if (telegram.GetResult() != 0) {
    Abort("the manager refused the group record");
  } else {
    AdvanceAndPost(0, 0, 1);
  }
  return true;
}

bool CHx5mSeqUmcUdmChangeManagementData::OnReply119(CHx5mTelegram& telegram) {
  if (CountFits(telegram)) AdvanceAndPost(0, 0, 1);
  return true;
}

bool CHx5mSeqUmcUdmChangeManagementData::OnReply120(CHx5mTelegram& telegram) { return RecordDone(telegram); }

bool CHx5mSeqUmcUdmChangeManagementData::OnReply121(CHx5mTelegram& telegram) {
  if (CountFits(telegram)) AdvanceAndPost(0, 0, 1);
  return true;
}

bool CHx5mSeqUmcUdmChangeManagementData::OnReply122(CHx5mTelegram& telegram) { return RecordDone(telegram); }

// The answer to the telegram sent by Commit. Its result is not looked at: any answer moves the
// sequence on to the notices. The manager's own 113 arrives in OnRequest113 instead.
bool CHx5mSeqUmcUdmChangeManagementData::OnReply113(CHx5mTelegram& /*telegram*/) {
  AdvanceAndPost(0, 0, 1);
  return true;
}

bool CHx5mSeqUmcUdmChangeManagementData::OnReply112(CHx5mTelegram& telegram) {
  switch (telegram.GetResult()) {
    case 0:
      // The time for reading again runs from the accepted notice, so the pauses after busy replies
      // do not use it up. The domain monitor gets 40 seconds, the console 20.
      StartStepTimer(noticeTo_ == kDomainMonitor ? kMonitorWaitSeconds : kConsoleWaitSeconds);
      OnNoticeTaken();
      break;
    case kBusy:
      // The thread sleeps ten seconds and then repeats the notice to the same manager, still held
      // in noticeTo_.
      hx5::Sleep(kNoticeRetryMs);
      SendNotice();
      break;
    default:
      // Any other result ends the sequence with the remaining steps not run. The committed data
      // stay, and OnExit releases the slot.
      hx5m::NotifyConfigChanged();
      PostQuit(0);
      break;
  }
  return true;
}

// ---- the manager's re-read

bool CHx5mSeqUmcUdmChangeManagementData::OnRequest113(CHx5mTelegram& telegram) {
  // The timer goes first, so that it cannot end a wait that the manager has just answered.
  KillStepTimer();
  const std::uint16_t sender = telegram.GetSenderKind();
  if (sender == kDomainMonitor) {
    if (Config* config = hx5m::GetConfigData()) {
      std::lock_guard lock(config->RecordLock());
      // Turns on again the state that Commit turned off, now that the domain monitor has read the
      // new data.
      config->ChangeManagementState(2, true);
    }
    hx5m::NotifyConfigChanged();
    hx5m::SetDomainMonitorSync(1);
  } else if (sender == kConsole && !IsRegistered(kConsole)) {
    hx5m::PostToControl(kDeferredConsoleAlert);
  }
  OnManagerReread();
  AdvanceAndPost(0, 0, 1);
  return true;
}

// ---- abort

void CHx5mSeqUmcUdmChangeManagementData::AbortWhenNothingOutstanding() {
  // While another telegram is still open its reply can carry the sequence on, so it is given up
  // only when none is left.
  if (OutstandingCount() == 0) Abort("the manager did not answer");
}

void CHx5mSeqUmcUdmChangeManagementData::Abort(const char* why) {
  // Several failures can lead here; only the first is logged and acted on.
  if (aborted_) return;
  aborted_ = true;
  hx5::DiagLogf(hx5::Severity::kWarning, "%s: %s; the change is given up%s", GetClassName(), why,
                dataPending_ ? " and the data are read again from the files" : "");
  if (dataPending_) {
    // Before the commit the tables may mix old and new records, so they are read again from the
    // files. The answer must be stored before the thread quits, because OnExit decides by it
    // whether to release the slot.
    slotLeftToReread_ = hx5m::RereadDataThenReleaseManagementSlot(1);
    PostQuit(0);
    return;
  }
  // After the commit the new data are kept; only the sync mark and the slot are given back.
  hx5m::SetDomainMonitorSync(0);
  hx5m::ReleaseExclusiveUse(kManagementSlot);
}
