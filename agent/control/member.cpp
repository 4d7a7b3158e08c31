/*
 * Runs a member's start-up and keeps a telegram sequence and a countdown sequence for each named
 * controller. AddRoleSteps lists the steps and OnRoleMessage dispatches them: a worker thread does
 * the reconciliation, its posted result reloads the configuration record and lets the start-up go
 * on, and the settings step plans the slots and starts the children. Keys that the member
 * sequences learn come back as messages and are written to the settings file. Raw pointers to the
 * children sit in two slot arrays that OnChildEnded clears, so code that posts to them skips empty
 * slots. Suspend, EndMonitoring and Stop share one claim on ending the monitoring, which Resume
 * gives back.
 */
#include "agent/control/member.h"

#include <memory>
#include <string>

#include "agent/alerts/alarm_map_event_source.h"
#include "agent/control/control_messages.h"
#include "agent/control/member_settings.h"
#include "agent/peers/end_monitor.h"
#include "agent/peers/member_sequence.h"
#include "agent/sequences/seq_base.h"
#include "agent/sequences/seq_member_shutdown.h"
#include "agent/sequences/thread_broadcast.h"
#include "agent/state/control_flags.h"
#include "agent/state/event_record.h"
#include "agent/state/segment_state.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "agent/ups/member_records.h"
#include "common/file_names.h"
#include "common/member_config_store.h"
#include "common/records/config_data.h"
#include "common/system_info.h"
#include "platform/diag_log.h"
#include "platform/time_source.h"

namespace {

namespace msg = hx5m::control;

constexpr std::uint16_t kDefaultTelegramPort = 3069;
constexpr std::uint32_t kSettleMs = 500;
// Key messages are recognised by range, so the port key must stay the lowest of these numbers and
// the host key the highest. A key outside the range would not reach OnMemberSettingsKey.
constexpr std::uint32_t kFirstSettingsKey = CHx5mSeqUmmUmcMember::kPortKey;
constexpr std::uint32_t kLastSettingsKey = CHx5mSeqUmmUmcMember::kHostKey;
constexpr std::uint32_t kSettingsKeyGroup = CHx5mSeqUmmUmcMember::kGroupKey;

std::string MemberSettingsPath() { return GetProgramFolder() + hx5::files::kMemberSettings; }

}  // namespace

CHx5mUpsMemberControl::~CHx5mUpsMemberControl() {
  // The wait comes before the shared records are withdrawn and the members destroyed.
  WaitForEnd();
  // The global pointer is cleared only while it still holds this control's records; records that
  // someone else has set since then stay registered.
  if (upsRecords_ && hx5m::GetMemberUpsRecords() == upsRecords_) hx5m::SetMemberUpsRecords(nullptr);
}

void CHx5mUpsMemberControl::AddRoleSteps() {
  // Reconciliation stands before the socket and the settings step, because the settings step plans
  // from the configuration record that is read again after the reconciliation.
  for (std::uint32_t step : {msg::kStepDataFiles, msg::kStepIpcWindow, msg::kStepReconciliation, msg::kStepSocket,
                             msg::kStepMemberPause, msg::kStepMemberSettings, msg::kStepWaitForStatus,
                             msg::kStepRunning}) {
    AddStep(step);
  }
}

bool CHx5mUpsMemberControl::OnRoleMessage(hx5::ThreadMessage& message) {
  // The key range is tested before the switch, as all its messages share one handler. False at the
  // end tells the caller that the message was not handled here.
  if (message.message >= kFirstSettingsKey && message.message <= kLastSettingsKey) {
    OnMemberSettingsKey(message);
    return true;
  }
  switch (message.message) {
    case msg::kStepReconciliation:
      OnStepReconciliation();
      return true;
    case msg::kReconciliationDone:
      OnReconciliationDone(static_cast<std::uint8_t>(message.wParam));
      return true;
    case msg::kStepMemberSettings:
      OnStepMemberSettings();
      return true;
    default:
      return false;
  }
}

// Matches the ended child by thread id in both arrays. The loops call through the stored pointers,
// so the child objects must still exist; the base class gets its turn only after the pointers are
// cleared.
void CHx5mUpsMemberControl::OnChildEnded(hx5::ThreadId childId) {
  for (CHx5mSeqUmmUmcMember*& sequence : memberSequences_) {
    if (sequence != nullptr && sequence->GetThreadId() == childId) sequence = nullptr;
  }
  for (CHx5mSeqMemberShutDown*& sequence : memberShutdownSequences_) {
    if (sequence != nullptr && sequence->GetThreadId() == childId) sequence = nullptr;
  }
  CHx5mRorIzaduvaControl::OnChildEnded(childId);
}

CHx5mSeqUmmUmcMember* CHx5mUpsMemberControl::GetMemberSequence(int index) const {
  // An index outside the slots gives null, just like an empty slot, so callers need a single test.
  return index >= 0 && index < kUpsSlots ? memberSequences_[index] : nullptr;
}

void CHx5mUpsMemberControl::OnStepReconciliation() {
  ControllerReconciliationRequest request;
  request.configuredAddress = GetConfiguredIpAddress();
  request.port = CHx5mUdpServicePort("HX5UM", kDefaultTelegramPort);
  request.programFolder = GetProgramFolder();
  // These two are pointers to the control's own timing data, not copies. The data must outlive the
  // worker, while the rest of the request is copied into the lambda.
  request.ownTiming = &OwnTiming();
  request.ownTimingFlag = &OwnTimingFlag();
  ControllerReconciliation reconcile = Services().reconciliation;
  // The worker captures copies and not this object. Its result travels back as a message, so
  // OnReconciliationDone handles it through the control's message dispatch and not on the worker.
  reconciliationWorker_ = BeginWorkerThread([request, reconcile](CHx5aThread& control) {
    const std::uint8_t result = reconcile(request);
    control.PostMessageWithRetry(msg::kReconciliationDone, result, 0, 100);
    control.PostNotifyMessage(0);
  });
  // A thread id of 0 means that no worker runs, so no result message will come and the start-up
  // does not go on from here.
  if (reconciliationWorker_ == 0) {
    hx5::DiagLog(hx5::Severity::kError, "Control: the reconciliation with the controllers cannot be started");
    RaisePhase(hx5m::kPhaseStartFailed);
  }
}

void CHx5mUpsMemberControl::OnReconciliationDone(std::uint8_t result) {
  reconciliationWorker_ = 0;
  // The record is read again only if it exists and had been read before. A failed read is logged
  // and the start-up continues with the record as it is.
  if (CHx5mConfigData* config = hx5m::GetConfigData(); config && IsConfigRead() && !config->ReadFile()) {
    hx5::DiagLog(hx5::Severity::kError, "Control: the configuration record could not be read again");
  }
  // The notice goes out after the record is read again, so that receivers who look at the record
  // find the reloaded one.
  hx5m::BroadcastThreadMessage(CHx5mSeqBase::kConfigSavedNotice);
  hx5m::SetShutdownControlMode(result);
  hx5::Sleep(kSettleMs);
  RaisePhase(hx5m::kPhaseMemberRunning);
  GoOn();
}

// ---- 2525: the member settings and one member sequence per controller

void CHx5mUpsMemberControl::OnStepMemberSettings() {
  // The busy flag is lifted before the checks, so it is cleared even when no configuration record
  // exists and the step ends early.
  hx5m::SetControlBusy(false);
  CHx5mConfigData* config = hx5m::GetConfigData();
  if (config == nullptr) {
    hx5::DiagLog(hx5::Severity::kError, "Control: no configuration record; no controller is followed");
    return;
  }
  const CHx5mMemberConfigStore settings(MemberSettingsPath());
  if (!settings.IsLoaded()) {
    hx5::DiagLogf(hx5::Severity::kWarning, "Control: the member settings %s cannot be read; no controller is followed",
                  settings.Path().c_str());
  } else {
    hx5m::TellMemberSettingsDamage(settings);
  }
  // The plan is made even when the file was not loaded, so the steps below still set the count and
  // the naming of all slots.
  const hx5m::MemberControllerPlan plan = hx5m::PlanMemberControllers(settings, *config, OwnTimingFlag(), OwnTiming());
  if (plan.setLater) PostMessageWithRetry(CHx5mEventRecord::kMessage, 0, 0, 100,
                                          std::make_unique<CHx5mEventRecord>(msg::kEventChooseControllersLater, 0, 0, 0));
  hx5m::SetNamedControllerCount(plan.namedCount);
  for (int i = 0; i < kUpsSlots; ++i) {
    SetControllerNaming(i, plan.naming[i], plan.groupNames[i], plan.hostNames[i]);
  }

  // The records are created once and kept if this step runs again. They must exist before the loop
  // below, because each member sequence is handed them when it starts.
  if (!upsRecords_) {
    upsRecords_ = std::make_shared<hx5m::MemberUpsRecords>(std::make_shared<hx5m::AlarmMapEventSource>());
    hx5m::SetMemberUpsRecords(upsRecords_);
  }
  for (int i = 0; i < kUpsSlots; ++i) {
    if (!plan.named[i]) continue;
    // An entry beginning with '@' loses its stored port. With "@pc7" as the second address, slot 1
    // gets port 0 in the record, matching the 0 already in its planned connection.
    if (plan.clearPort[i]) {
      config->SetManagerPort(i, 0);
      hx5m::NotifyConfigChanged();
    }
    hx5m::SetSegmentControllerNamed(i, 1);
    // The countdown sequence is started only once the member sequence runs. If either fails the
    // loop ends, but sequences started up to then keep running.
    if (!StartMemberSequence(plan.connections[i]) || !StartMemberShutdownSequence(i)) {
      hx5::DiagLogf(hx5::Severity::kError,
                    "Control: the sequences of controller %d cannot be started; the controllers after it are not "
                    "followed",
                    i + 1);
      break;
    }
  }
  hx5::Sleep(kSettleMs);
  // The member's start-up ends here.
}

bool CHx5mUpsMemberControl::StartMemberSequence(const hx5m::ControllerConnection& connection) {
  CHx5mSeqUmmUmcMember::Services services;
  services.records = upsRecords_;
  services.broadcast = [](std::uint32_t message) { hx5m::BroadcastThreadMessage(message); };
  auto sequence = std::make_unique<CHx5mSeqUmmUmcMember>(GetThreadId(), connection, std::move(services));
  // The raw pointer is taken before ownership moves to StartChildThread and stored only on
  // success, so a failed start leaves the slot empty. The slot number is not checked here; the
  // plan supplies 0 to 3.
  CHx5mSeqUmmUmcMember* raw = sequence.get();
  if (!StartChildThread(std::move(sequence))) return false;
  memberSequences_[connection.index] = raw;
  return true;
}

std::array<std::string, CHx5mRorIzaduvaControl::kUpsSlots> CHx5mUpsMemberControl::ControllerNames() const {
  std::array<std::string, kUpsSlots> names;
  for (int i = 0; i < kUpsSlots; ++i) names[i] = memberSequences_[i] != nullptr ? ControllerNameByNaming(i) : "-";
  return names;
}

bool CHx5mUpsMemberControl::StartMemberShutdownSequence(int index) {
  CHx5mScheduleShutdownServices services;
  // Only the command runner is filled in; the other services keep the defaults of their structure.
  services.runCommand = ShutdownServicesWithDefaults().runCommand;
  auto sequence = std::make_unique<CHx5mSeqMemberShutDown>(GetThreadId(), index, std::move(services));
  CHx5mSeqMemberShutDown* raw = sequence.get();
  if (!StartChildThread(std::move(sequence))) return false;
  memberShutdownSequences_[static_cast<std::size_t>(index)] = raw;
  return true;
}

void CHx5mUpsMemberControl::PostToMemberShutdownSequences(std::uint32_t message, std::uint64_t wParam) {
  for (CHx5mSeqMemberShutDown* sequence : memberShutdownSequences_) {
    if (sequence != nullptr) sequence->PostMessageWithRetry(message, wParam, 0, 100);
  }
}

// ---- 2357-2361: a key the member sequences learned

void CHx5mUpsMemberControl::OnMemberSettingsKey(hx5::ThreadMessage& message) {
  // Take moves the text out of the message, so from here on this method owns it. It is null if the
  // message carried no text.
  const std::unique_ptr<std::string> text = message.object.Take<std::string>();
  const int index = static_cast<int>(message.lParam);
  // The key is empty for an index outside the slots as well as for an unknown message number, so
  // this one test covers both.
  const std::string key = hx5m::MemberSettingsKey(message.message, index);
  if (!text || key.empty()) {
    hx5::DiagLogf(hx5::Severity::kWarning, "Control: member settings message %u for controller %lld without %s; ignored",
                  message.message, static_cast<long long>(message.lParam), text ? "a valid index" : "its text");
    return;
  }
  // The group name in memory is updated before the file is touched, so it takes effect even if the
  // file cannot be read or written.
  if (message.message == kSettingsKeyGroup) SetControllerGroupName(index, *text);
  // The file is loaded afresh for each key, changed and saved whole, which keeps the other
  // settings it holds at that moment. If loading fails nothing is saved, so an unreadable file is
  // not overwritten.
  CHx5mMemberConfigStore settings(MemberSettingsPath());
  if (!settings.IsLoaded()) {
    hx5::DiagLogf(hx5::Severity::kWarning, "Control: the member settings %s cannot be read; %s is not written",
                  settings.Path().c_str(), key.c_str());
    return;
  }
  settings.SetValue(key, hx5m::MemberSettingsValue(message.message, *text));
  if (!settings.Save()) {
    hx5::DiagLogf(hx5::Severity::kError, "Control: the member settings %s cannot be written (%s)",
                  settings.Path().c_str(), key.c_str());
  }
}

// ---- suspend, resume, end of monitoring, stop

void CHx5mUpsMemberControl::PostToMemberSequences(std::uint32_t message) {
  for (CHx5mSeqUmmUmcMember* sequence : memberSequences_) {
    if (sequence != nullptr) sequence->PostMessageWithRetry(message, 0, 0, 100);
  }
}

void CHx5mUpsMemberControl::StartEndMonitorSequences(std::uint16_t value0, std::uint16_t value1) {
  for (CHx5mSeqUmmUmcMember* sequence : memberSequences_) {
    if (sequence == nullptr) continue;
    const CHx5mSeqUmmUmcMember::State state = sequence->GetState();
    // A sequence that has not yet learned all three values is skipped, as the target could not be
    // filled in.
    if (state.port == 0 || state.configuredAddress.empty() || state.identity.empty()) continue;
    CHx5mSeqUmmUmcEndMonitor::Target target;
    // The address the controller was found at wins over the configured one, while the name below
    // is always the configured text.
    target.address = state.controllerAddress.empty() ? state.configuredAddress : state.controllerAddress;
    target.port = state.port;
    target.controllerName = state.configuredAddress;
    target.identity = state.identity;
    if (!StartChildThread(std::make_unique<CHx5mSeqUmmUmcEndMonitor>(GetThreadId(), value0, value1, target))) {
      hx5::DiagLogf(hx5::Severity::kError, "Control: controller %d is not told of the end of monitoring",
                    sequence->Index() + 1);
    }
  }
}

// A second call returns at the flag. If the monitoring stop is already claimed, the flag stays set
// but nothing is posted and no suspend time is marked. Otherwise the sequences are told first,
// then the controllers, and the one-second sleep leaves time for those telegrams before the event
// is posted.
void CHx5mUpsMemberControl::Suspend() {
  if (hx5m::IsSuspendFlag()) return;
  hx5m::SetSuspendFlag();
  if (!ClaimMonitoringStop()) return;
  MarkSuspendTime();
  hx5m::SetControlBusy(true);
  PostToMemberSequences(CHx5mSeqUmmUmcMember::kSuspend);
  PostToMemberShutdownSequences(msg::kSequenceSuspend, 0);
  PostToPowerFailureSequences(msg::kSequenceSuspend, 0);
  hx5m::BroadcastThreadMessage(msg::kEndMonitoringForSuspend, 0, 1);
  StartEndMonitorSequences(0, 1);
  hx5::Sleep(1000);
  PostOwnEvent(msg::kEventSuspended);
}

void CHx5mUpsMemberControl::Resume() {
  ResumeSocketSending();
  // Giving the claim back lets a later Suspend or EndMonitoring act again.
  ClearMonitoringStop();
  // Before the running phase the busy flag stays as it is, since the settings step clears it at
  // the end of the start-up.
  if (hx5m::IsServicePhase(hx5m::kPhaseMemberRunning)) hx5m::SetControlBusy(false);
  PostToMemberSequences(CHx5mSeqUmmUmcMember::kResume);
  PostOwnEvent(msg::kEventResumed);
  // The duration is taken once and the same number of seconds goes to both kinds of countdown.
  const std::uint32_t seconds = TakeSuspendDuration();
  PostToMemberShutdownSequences(msg::kSequenceResume, seconds);
  PostToPowerFailureSequences(msg::kSequenceResume, seconds);
  hx5m::ClearSuspendFlag();
}

void CHx5mUpsMemberControl::EndMonitoring(std::uint64_t wParam, std::int64_t lParam) {
  // Only the caller that wins the claim tells the controllers, so they are not told twice when a
  // stop follows a suspend.
  if (!ClaimMonitoringStop()) return;
  StartEndMonitorSequences(static_cast<std::uint16_t>(wParam), static_cast<std::uint16_t>(lParam));
  PostOwnEvent(msg::kEventMonitoringEnded);
}

void CHx5mUpsMemberControl::Stop(bool withShutdown) {
  hx5m::SetControlBusy(true);
  // This does nothing if the monitoring has already ended; the stop timer is started in either
  // case.
  EndMonitoring(0, 1);
  StartStopTimer(withShutdown);
}
