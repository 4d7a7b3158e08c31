/*
 * Takes one member through node information, timing and access code, then keeps answering its
 * status reports with UPS records and passes on the control's messages. A reply handler returns
 * true only where its reply belongs to the current step; other replies have at most side effects.
 * startingUp_ separates the two phases and falls when the access code is answered, which is also
 * when the silence timer starts. After that each answered UPS record restarts the timer, and its
 * expiry marks the member lost and quits. Device slots are looked up by name under the group lock
 * at each use and not kept between calls.
 */
#include "agent/members/manager.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>

#include "agent/bodies/member_bodies.h"
#include "agent/bodies/shutdown_timing_bodies.h"
#include "agent/members/manager_table.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/state/control_flags.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "agent/ups/link_access.h"
#include "agent/ups/link_thread.h"
#include "agent/ups/unit_record.h"
#include "common/iiflog/log_writer.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "common/telegram_header.h"
#include "platform/diag_log.h"
#include "platform/diag_log_limit.h"
#include "platform/ipv4_subnet.h"

namespace tg = hx5::telegram;

namespace {

constexpr std::uint8_t kNodeInformationId = 0;
constexpr std::uint8_t kMemberReportId = 35;
constexpr std::uint8_t kRebootId = 29;
constexpr std::uint8_t kTimerShutdownId = 30;
constexpr std::uint8_t kShutdownId = 31;
constexpr std::uint8_t kCountdownId = 81;
constexpr std::uint8_t kMonitoringEndedId = 127;
constexpr std::uint8_t kAccessCodeId = 140;
constexpr std::uint8_t kUpsRecordId = 141;
constexpr std::uint8_t kTimingId = 181;

constexpr std::uint8_t kRefused = 3;

constexpr std::uint32_t kStartPauseMs = 200;
constexpr std::uint32_t kPostSpacingMs = 100;
// Node information: the alert files the member is to use.
constexpr std::size_t kAlertTypeField = 100;
constexpr std::uint8_t kAlertType = 1;
constexpr std::uint8_t kVarEzozFlag = 0xFE;
// Countdowns of 1 to 5 minutes are not waited for: the next minute
// replaces a lost one.
constexpr std::uint64_t kLastUnwaitedMinute = 5;
constexpr std::uint16_t kMaxMinutes = 0xFFFF;
constexpr int kMonitoringEndedSends = 3;
// Stands in for the address-derived delay when the own address is not dotted IPv4 text, as
// StaggerMs has nothing to compute from then.
constexpr std::uint32_t kUndottedStaggerMs = 1920;
// 127: +0 and +2 the values of the end, +4 the own node kind.
constexpr std::size_t kEndedKindField = 4;

// Communication-event log.
constexpr int kLogNodeKind = tg::kNodeKindControllerService;
constexpr int kLogPeerKind = tg::kNodeKindMemberService;
constexpr unsigned char kEventStarted = 6;
constexpr unsigned char kEventEnded = 7;
constexpr unsigned char kEventLost = 8;
constexpr unsigned char kEventRestored = 9;

// The delay depends only on this PC's own address, so it is the same for each member this PC takes
// leave of.
std::uint32_t StaggerMs() {
  const std::string own = GetOwnAddressText();
  if (!hx5::ParseDottedIpv4(own)) return kUndottedStaggerMs;
  return static_cast<std::uint32_t>(CHx5aThread::StaggerDelayFor(own));
}

bool BeginsWithBlank(const std::string& text) { return !text.empty() && text.front() == ' '; }

}  // namespace

// The report must be long enough to hold the header marker, which is read without a length check
// here. memberNamed_ is computed from the report and not from memberDestination_, because that
// field is declared later and is not yet built at this point. An empty addressee text or one with
// a leading blank makes memberNamed_ true.
CHx5mSeqUmcUmmMemberManager::CHx5mSeqUmcUmmMemberManager(hx5::ThreadId ownerThreadId,
                                                         const CHx5mTelegram& report, int runNumber)
    : CHx5mSeqBase(ownerThreadId),
      memberAddress_(report.GetSourceAddress()),
      memberName_(report.GetSourceName()),
      memberPort_(report.GetSourcePort()),
      runNumber_(runNumber),
      headerMarker_(report.Data()[tg::kMarkerOffset]),
      memberNamed_(report.GetAddresseeText().empty() || BeginsWithBlank(report.GetAddresseeText())),
      memberDestination_(report.GetAddresseeText()) {
  // The steps are added in the order of the exchange. The reply handlers compare the current step
  // with FindStep, so a new step also needs a handler that recognises it.
  for (std::uint32_t step : {kStepNodeInformation, kStepTiming, kStepAccessCode, kStepUpsRecord, kStepDriven,
                             kStepDrivenToo}) {
    AddStep(step);
  }
  // Entering the table comes last: from here other threads can find this sequence, and its fields
  // and steps must be complete by then.
  hx5m::EnterMemberManager(memberName_, *this);
}

// The wait comes first because the handlers use the fields and the table entry until the thread
// has ended. Leaving the table removes only an entry that still belongs to this object, so a
// successor under the same name stays.
CHx5mSeqUmcUmmMemberManager::~CHx5mSeqUmcUmmMemberManager() {
  WaitForEnd();
  hx5m::LeaveMemberManager(memberName_, *this);
}

bool CHx5mSeqUmcUmmMemberManager::InitInstance() {
  // The pause is on the sequence's own start path and holds back everything the base class does in
  // its InitInstance.
  std::this_thread::sleep_for(std::chrono::milliseconds(kStartPauseMs));
  return CHx5mSeqBase::InitInstance();
}

// ---- routing

bool CHx5mSeqUmcUmmMemberManager::IsOwnMember(const CHx5mTelegram& telegram) const {
  // Name and node kind decide alone; the address is left to the handlers. A check of it here would
  // keep a report from a new address away from OnRequest035, and the member could not move.
  return telegram.GetSenderKind() == tg::kNodeKindMemberService && telegram.GetSourceName() == memberName_;
}

bool CHx5mSeqUmcUmmMemberManager::WantsRequest(const CHx5mTelegram& telegram) {
  return (telegram.IsId(kMemberReportId) || telegram.IsId(kMonitoringEndedId)) && IsOwnMember(telegram);
}

bool CHx5mSeqUmcUmmMemberManager::WantsReply(const CHx5mTelegram& telegram) {
  const bool ours = telegram.IsId(kNodeInformationId) || telegram.IsId(kTimingId) ||
                    telegram.IsId(kAccessCodeId) || telegram.IsId(kUpsRecordId);
  return ours && IsOwnMember(telegram);
}

// Address texts are compared as they stand. The reply handlers return false on a mismatch, while
// OnRequest127 returns true and merely ignores the content.
bool CHx5mSeqUmcUmmMemberManager::FromMemberAddress(const CHx5mTelegram& telegram) const {
  if (telegram.GetSourceAddress() == memberAddress_) return true;
  hx5::DiagLogLimitedf(hx5::Severity::kWarning, telegram.GetSourceAddress(), "member name from another address",
                       "Member %s: telegram %u from %s, not from the member's address %s; dropped",
                       memberName_.c_str(), static_cast<unsigned>(telegram.GetId()),
                       telegram.GetSourceAddress().c_str(), memberAddress_.c_str());
  return false;
}

bool CHx5mSeqUmcUmmMemberManager::IsInContact() const {
  CLoadObject* devices = hx5m::GetLoadObject();
  CHx5mGroupData* group = hx5m::GetGroupData();
  if (devices == nullptr || group == nullptr) return false;
  // One hold covers both the lookup and the state, since the slot number means this member only as
  // long as the table cannot change. An unknown member or absent tables count as not in contact,
  // which lets OnRequest035 adopt a new address.
  std::lock_guard hold(group->GroupLock());
  const int slot = devices->FindDeviceByName(memberName_);
  return slot >= 0 && devices->GetDeviceState(slot) == CLoadObject::kStateInContact;
}

void CHx5mSeqUmcUmmMemberManager::AdoptAddress(const CHx5mTelegram& report) {
  // Logged before the assignment, as the line prints the old address too. Port, name and
  // destination stay those of the first report; only the address moves.
  hx5::DiagLogf(hx5::Severity::kInfo, "Member %s: now at %s (was %s)", memberName_.c_str(),
                report.GetSourceAddress().c_str(), memberAddress_.c_str());
  memberAddress_ = report.GetSourceAddress();
  CLoadObject* devices = hx5m::GetLoadObject();
  CHx5mGroupData* group = hx5m::GetGroupData();
  if (devices != nullptr && group != nullptr) group->SetDeviceHostText(*devices, memberAddress_, memberName_);
  PostToControl(kDeviceTableChanged, 1, runNumber_);
}

// ---- messages

void CHx5mSeqUmcUmmMemberManager::OnThreadMessage(hx5::ThreadMessage& message) {
  switch (message.message) {
    case kStepNodeInformation:
      SendNodeInformationRequest();
      return;
    case kStepTiming:
      SendTiming();
      return;
    case kTimingsChanged:
      // Nothing is sent during start-up, where the timing step builds its telegram from the tables
      // when it runs. Later sends move no step, because OnReply181 accepts an answer only while
      // startingUp_ is set.
      if (!startingUp_) SendTiming();
      return;
    case kStepAccessCode:
      SendAccessCode();
      return;
    // All four triggers send the same telegram, since SendUpsRecord reads the current record and
    // link state and takes nothing from the message.
    case kStepUpsRecord:
    case kUpsPolled:
    case kPowerFailureStarted:
    case kPowerFailureEnded:
      SendUpsRecord();
      return;
    case kRebootCommand:
      SendMemberCommand(kRebootId);
      return;
    case kTimerShutdownCommand:
      SendMemberCommand(kTimerShutdownId);
      return;
    case kShutdownCommand:
      SendMemberCommand(kShutdownId);
      return;
    case kScheduleCountdown:
      SendScheduleCountdown(message.wParam);
      return;
    case kEndMonitoring:
    case kEndMonitoringForSuspend:
      EndMonitoring(message.wParam, message.lParam);
      return;
    // These steps send nothing, so a post of either has no effect.
    case kStepDriven:
    case kStepDrivenToo:
      return;
    default:
      CHx5mSeqBase::OnThreadMessage(message);
      return;
  }
}

// kQuietEnd skips the marking and leaves the device state as it was. For other values the state is
// set before the quit is posted, while the sequence can still tell the control and write the log.
void CHx5mSeqUmcUmmMemberManager::OnPeriodic(int value) {
  // The member has not answered a UPS record for the whole silence time.
  if (value != kQuietEnd) {
    hx5::DiagLogf(hx5::Severity::kWarning, "Member %s (%s): silent for %d s; lost", memberName_.c_str(),
                  memberAddress_.c_str(), kSilenceSeconds);
    SetDeviceState(CLoadObject::kStateCommunicationLost);
  }
  StopPeriodic();
  PostQuit(0);
}

// ---- what the member sends

bool CHx5mSeqUmcUmmMemberManager::OnRequest035(CHx5mTelegram& telegram) {
  // The address is settled before anything else, so that a refused report neither changes the
  // device state nor repeats a step. With the member lost at its old address, the same report is
  // adopted and handled like any other.
  if (telegram.GetSourceAddress() != memberAddress_) {
    if (IsInContact()) {
      hx5::DiagLogLimitedf(hx5::Severity::kWarning, telegram.GetSourceAddress(), "member name from another address",
                           "Member %s: report from %s while the member is in contact at %s; refused",
                           memberName_.c_str(), telegram.GetSourceAddress().c_str(), memberAddress_.c_str());
      return telegram.PrepareReply(kRefused);
    }
    AdoptAddress(telegram);
  }
  // The silence timer runs only from OnReply140 on, so its absence shows that the start-up
  // exchange is unfinished.
  if (!IsPeriodicRunning()) {
    // Reports without a finished start-up exchange: the member counts as
    // out of contact, and its timing goes again once the exchange is done.
    SetDeviceState(CLoadObject::kStateCommunicationLost);
    resendTiming_ = true;
  }
  // Repeats the step the exchange stands at. During start-up that renews a request still
  // unanswered; afterwards it is the UPS record, because OnReply141 never moves on from it. The
  // answer to that record is what restarts the silence timer, so a report alone does not keep the
  // member alive.
  PostCurrentStep(0, 0);
  return true;
}

bool CHx5mSeqUmcUmmMemberManager::OnRequest127(CHx5mTelegram& telegram) {
  if (!FromMemberAddress(telegram)) return true;
  // A first payload word of 1 gives the state for ended monitoring; other values give not in
  // contact. Both stop the silence timer, so the quit is not followed by a loss mark.
  const bool reasonOne = telegram.GetPayloadU16(0) == 1;
  SetDeviceState(reasonOne ? CLoadObject::kStateMonitoringEnded : CLoadObject::kStateNotInContact);
  StopPeriodic();
  PostQuit(0);
  return true;
}

bool CHx5mSeqUmcUmmMemberManager::OnReply000(CHx5mTelegram& telegram) {
  if (!FromMemberAddress(telegram)) return false;
  // A late answer to a repeated request moves nothing twice.
  if (GetCurrentStep() != FindStep(kStepNodeInformation)) return false;
  CLoadObject* devices = hx5m::GetLoadObject();
  CHx5mGroupData* group = hx5m::GetGroupData();
  if (devices == nullptr || group == nullptr) return false;
  // The marker comes from the report that started the sequence, not from this reply, so the kind
  // of device stays fixed for the whole run.
  const std::uint8_t flag = headerMarker_ == kCurrentMarker ? 0 : kVarEzozFlag;
  // Takes the smaller of the announced length and the bytes really there: an announced 200 with
  // 120 bytes behind the header gives 120. A telegram no longer than the header gives 0, where the
  // plain unsigned subtraction would wrap to a huge size.
  const std::size_t size = std::min<std::size_t>(telegram.GetPayloadLengthField(),
                                                 telegram.DataLength() > tg::kHeaderSize
                                                     ? telegram.DataLength() - tg::kHeaderSize
                                                     : 0);
  if (group->AddMemberDevice(*devices, memberAddress_, flag, std::span(telegram.Payload(), size), memberName_) ==
      0) {
    hx5::DiagLogf(hx5::Severity::kWarning, "Member %s (%s): the device table is full; not entered",
                  memberName_.c_str(), memberAddress_.c_str());
    // Without a table entry there is no slot for timing or device state, so the sequence tells the
    // control and quits instead of going on to the next step.
    PostToControl(kDeviceTableFull, 0, 0);
    PostQuit(0);
    return false;
  }
  // Marked only after the entry succeeded. Marked earlier, a sweep by StopManagersOfRemovedMembers
  // in between would take the new member for a removed one and stop its sequence.
  hx5m::MarkMemberEntered(memberName_, *this);
  return true;
}

bool CHx5mSeqUmcUmmMemberManager::OnReply181(CHx5mTelegram& telegram) {
  if (!FromMemberAddress(telegram)) return false;
  return startingUp_ && GetCurrentStep() == FindStep(kStepTiming);
}

bool CHx5mSeqUmcUmmMemberManager::OnReply140(CHx5mTelegram& telegram) {
  if (!FromMemberAddress(telegram)) return false;
  // Only the first answer in the access code step ends the start-up. A repeated one finds
  // startingUp_ false and cannot start the silence timer a second time.
  if (!startingUp_ || GetCurrentStep() != FindStep(kStepAccessCode)) return false;
  // The run number goes along as it does in AdoptAddress, so both notices of a changed table have
  // the same form.
  PostToControl(kDeviceTableChanged, 1, runNumber_);
  // One wake-up at the end of the silence, not one a second.
  StartPeriodic(kSilenceSeconds, 0, kSilenceSeconds);
  startingUp_ = false;
  return true;
}

// An answer can arrive during start-up too, since a UPS poll sends the record at any time. It then
// marks the member in contact but leaves the timer alone, which OnReply140 has yet to start.
bool CHx5mSeqUmcUmmMemberManager::OnReply141(CHx5mTelegram& telegram) {
  if (!FromMemberAddress(telegram)) return false;
  if (!startingUp_) RestartPeriodic(kSilenceSeconds, 0, -1);
  SetDeviceState(CLoadObject::kStateInContact);
  // Reports during start-up set resendTiming_; the first answered record afterwards sends the
  // timing once more. The flag is cleared before the send, so several such reports cause one
  // repeat.
  if (!startingUp_ && resendTiming_) {
    resendTiming_ = false;
    SendTiming();
  }
  // The steps are done: from here on messages and reports drive it.
  return false;
}

// ---- what goes to the member

void CHx5mSeqUmcUmmMemberManager::AddressAndSend(std::unique_ptr<CHx5mTelegramOfId> telegram, bool waitForReply) {
  // A null telegram is dropped here, so callers can pass on the result of a factory unchecked. The
  // payload has to be filled before the call, because addressing, building and queueing follow at
  // once and the ownership goes with the telegram.
  if (!telegram) return;
  telegram->AddressToMember(memberAddress_, memberPort_, memberName_, memberNamed_, memberDestination_);
  telegram->Build();
  SendTelegramQueued(std::move(telegram), waitForReply);
}

// Sent without waiting for the reply: a member that is slow to answer does not end the sequence,
// and its next status report posts this step again.
void CHx5mSeqUmcUmmMemberManager::SendNodeInformationRequest() {
  auto telegram = CHx5mTelegramOfId::Create(kNodeInformationId);
  if (!telegram) return;
  telegram->Payload()[kAlertTypeField] = kAlertType;
  AddressAndSend(std::move(telegram), false);
}

void CHx5mSeqUmcUmmMemberManager::SendTiming() {
  CLoadObject* devices = hx5m::GetLoadObject();
  CSegmentData* segments = hx5m::GetSegmentData();
  CHx5mGroupData* group = hx5m::GetGroupData();
  std::unique_ptr<CHx5mTelegramOfId> telegram;
  if (devices != nullptr && segments != nullptr && group != nullptr) {
    // The lock is held until the telegram is built, because slot and index are valid only while
    // the table stands still. It is released before sending.
    std::lock_guard hold(group->GroupLock());
    const int slot = devices->FindDeviceByName(memberName_);
    if (slot >= 0) telegram = hx5m::MakeMemberTimingTelegram(*devices, *segments, slot, devices->GetDeviceIndex(slot));
  }
  // A missing slot, absent tables and a failed build all end here. Without a timing telegram the
  // sequence has nothing to go on with, so it quits.
  if (!telegram) {
    hx5::DiagLogf(hx5::Severity::kInfo, "Member %s: no longer in the device table; its sequence ends",
                  memberName_.c_str());
    PostQuit(0);
    return;
  }
  AddressAndSend(std::move(telegram), true);
}

void CHx5mSeqUmcUmmMemberManager::SendAccessCode() { AddressAndSend(hx5m::MakeAccessCodeTelegram(), true); }

void CHx5mSeqUmcUmmMemberManager::SendUpsRecord() {
  hx5m::UpsUnitRecord record;
  {
    // The inner block ends the use of the link before the telegram is built and queued; what is
    // sent is a copy. Without a link the freshly constructed record goes out, so the member still
    // gets a telegram to answer and its silence time does not run out over a missing UPS.
    const hx5::ups::UpsLinkUse link = hx5::ups::UseUpsLink();
    if (link) record = link->CopyUpsRecord();
  }
  // The member reads the controller's link state here.
  record.SetCarriedOver(hx5m::IsUpsLinkUp() ? 1 : 0);
  AddressAndSend(hx5m::MakeUpsRecordTelegram(std::span<const std::uint8_t>(record.Bytes(), record.Size())), false);
}

void CHx5mSeqUmcUmmMemberManager::SendMemberCommand(std::uint8_t telegramId) {
  // The lookup returns a copy, so a newer command kept meanwhile does not alter the bytes being
  // sent.
  const auto parameters = hx5m::KeptMemberCommand(telegramId);
  if (!parameters) {
    hx5::DiagLogf(hx5::Severity::kWarning, "Member %s: no command %u kept to send; nothing sent", memberName_.c_str(),
                  static_cast<unsigned>(telegramId));
    return;
  }
  auto telegram = CHx5mTelegramOfId::Create(telegramId);
  if (!telegram) return;
  // The kept block always has 54 bytes and the payload may be shorter: a payload of 52 takes the
  // first 52 and leaves out the last word.
  const std::size_t size = std::min<std::size_t>(parameters->size(), static_cast<std::size_t>(telegram->GetPayloadSize()));
  std::memcpy(telegram->Payload(), parameters->data(), size);
  AddressAndSend(std::move(telegram), true);
}

void CHx5mSeqUmcUmmMemberManager::SendScheduleCountdown(std::uint64_t minutes) {
  auto telegram = CHx5mTelegramOfId::Create(kCountdownId);
  if (!telegram) return;
  // The count is capped before it is narrowed: 70000 minutes are sent as 65535, where the bare
  // cast would give 4464.
  telegram->SetPayloadU16(0, static_cast<std::uint16_t>(std::min<std::uint64_t>(minutes, kMaxMinutes)));
  // Minutes 1 to 5 go without a wait for the reply; 0 and 6 upwards are waited for.
  const bool lastMinutes = minutes >= 1 && minutes <= kLastUnwaitedMinute;
  AddressAndSend(std::move(telegram), !lastMinutes);
}

// Sends the notice three times with a pause after the first and second, and expects no reply. It
// uses SendTelegram directly instead of the queue, as the quit follows right behind. The pauses
// block this thread: at 1920 ms each, no other message is handled for 3840 ms.
void CHx5mSeqUmcUmmMemberManager::EndMonitoring(std::uint64_t wParam, std::int64_t lParam) {
  const std::uint32_t stagger = StaggerMs();
  for (int n = 0; n < kMonitoringEndedSends; ++n) {
    // Each round builds a new telegram, since sending gives the previous one away.
    auto telegram = CHx5mTelegramOfId::Create(kMonitoringEndedId);
    if (!telegram) break;
    telegram->SetPayloadU16(0, static_cast<std::uint16_t>(wParam));
    telegram->SetPayloadU16(2, static_cast<std::uint16_t>(lParam));
    telegram->SetPayloadU16(kEndedKindField, hx5m::GetOwnNodeKind());
    telegram->AddressToMember(memberAddress_, memberPort_, memberName_, memberNamed_, memberDestination_);
    telegram->Build();
    SendTelegram(std::move(telegram), false, true);
    if (n + 1 < kMonitoringEndedSends) std::this_thread::sleep_for(std::chrono::milliseconds(stagger));
  }
  KillStepTimer();
  PostQuit(0);
}

// ---- the member's device state

int CHx5mSeqUmcUmmMemberManager::DeviceSlot() const {
  CLoadObject* devices = hx5m::GetLoadObject();
  CHx5mGroupData* group = hx5m::GetGroupData();
  if (devices == nullptr || group == nullptr) return -1;
  std::lock_guard hold(group->GroupLock());
  return devices->FindDeviceByName(memberName_);
}

void CHx5mSeqUmcUmmMemberManager::SetDeviceState(std::uint16_t state) {
  CLoadObject* devices = hx5m::GetLoadObject();
  CHx5mGroupData* group = hx5m::GetGroupData();
  if (devices == nullptr || group == nullptr) return;
  std::uint16_t previous = 0;
  std::string key;
  {
    std::lock_guard hold(group->GroupLock());
    const int slot = devices->FindDeviceByName(memberName_);
    if (slot < 0) return;
    previous = devices->GetDeviceState(slot);
    // A zero result ends the method before the control is told or the log written. Repeated calls
    // with an unchanged state thus stay silent where the table reports no change.
    if (devices->SetDeviceState(slot, state) == 0) return;
    // The key is copied under the lock because the message and the log entry follow after its
    // release, when the slot may already belong to another device.
    key = devices->GetDeviceKey(slot);
  }
  // Ended covers the states not named below, among them monitoring ended and not in contact. A
  // return to contact depends on the previous state: from communication lost it is logged as 9,
  // restored, and from any other as 6, started.
  unsigned char event = kEventEnded;
  if (state == CLoadObject::kStateInContact) {
    event = previous == CLoadObject::kStateCommunicationLost ? kEventRestored : kEventStarted;
  } else if (state == CLoadObject::kStateCommunicationLost) {
    event = kEventLost;
  }
  hx5::DiagLogf(hx5::Severity::kInfo, "Member %s (%s): device state %u (was %u)", memberName_.c_str(),
                memberAddress_.c_str(), static_cast<unsigned>(state), static_cast<unsigned>(previous));
  PostToControl(kDeviceStateChanged, 1, 0);
  hx5::iiflog::WriteIifLog(kLogNodeKind, event, nullptr, kLogPeerKind, key.c_str(), memberName_.c_str());
}

void CHx5mSeqUmcUmmMemberManager::PostToControl(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
  hx5m::PostToControl(message, wParam, lParam);
}
