/*
 * Builds up, runs and takes down the service's control thread. InitInstance creates the data
 * containers, publishes them through global pointers and queues the start-up steps; each step then
 * comes back as a message to OnThreadMessage, the switch through which the thread's work passes.
 * OnChildEnded forgets children that have gone, so that no handler uses a dead pointer or thread
 * id. At the end OnExit blocks further messages, ExitInstance closes what belongs to the thread,
 * and the destructor withdraws the global pointers before the objects behind them are freed.
 */
#include "agent/control/controller.h"

#include <atomic>
#include <cstring>

#include "agent/alerts/alarm_map_event_source.h"
#include "agent/alerts/control_event_action.h"
#include "agent/alerts/event_action.h"
#include "agent/control/control_messages.h"
#include "agent/control/timing_receive_buffer.h"
#include "agent/routing/socket_thread.h"
#include "agent/sequences/thread_broadcast.h"
#include "agent/state/control_flags.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/segment_state.h"
#include "agent/state/service_state.h"
#include "agent/state/set_log.h"
#include "agent/state/shared_records.h"
#include "agent/state/thread_ids.h"
#include "agent/ups/link_thread.h"
#include "common/alerts/alert_manager.h"
#include "common/alerts/live_alert_manager.h"
#include "common/ipc/ipc_wnd.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/model_data.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/telegram_header.h"
#include "platform/diag_log.h"

namespace {

namespace msg = hx5m::control;

// The control that static callers such as GetEventAction reach. The constructor sets it and the
// destructor clears it; null means there is none.
std::atomic<CHx5mRorIzaduvaControl*> currentControl{nullptr};

// UPS events, power failures and the summary.
constexpr std::uint32_t kPowerFailureMessage = 2336;
constexpr std::uint32_t kAlarmBroadcast = 2337;
constexpr std::uint32_t kHurryUpBroadcast = 2345;
constexpr std::uint32_t kRunEventActions = 2338;
// This id and the next lead to the same OnStatusSummary call; there wParam 1 makes the difference,
// not the id.
constexpr std::uint32_t kStatusSummary = 2339;
constexpr std::uint32_t kStatusSummaryNow = 2340;
constexpr std::uint32_t kSegmentStateMessage = 2350;

// Words of the service status record the control clears at start: the
// two voltage classes and the first-status-copy mark.
constexpr std::size_t kInputClassOffset = 44;
constexpr std::size_t kOutputClassOffset = 48;
constexpr std::size_t kFirstCopyOffset = 3168;

// Fills in only the services the caller left empty, so a caller may replace one of them and keep
// the defaults for the rest.
CHx5mControlServices WithDefaults(CHx5mControlServices services) {
  if (!services.measureLog) services.measureLog = DefaultMeasureLogStarter();
  if (!services.powerLog) services.powerLog = DefaultPowerLogExport();
  if (!services.reconciliation) services.reconciliation = DefaultControllerReconciliation();
  if (!services.managementSequences) services.managementSequences = DefaultManagementSequenceMaker();
  return services;
}

// A negative delay stands for "not given" and takes the thread class's own value; 0 is a valid
// delay and is kept.
int StaggerDelayOf(const CHx5mControlServices& services) {
  return services.staggerDelay >= 0 ? services.staggerDelay : CHx5aThread::GetStaggerDelay();
}

}  // namespace

// The delay is read from services_, not from the parameter, which has been moved from by then.
// Members are initialised in the order of their declaration, so services_ must stay declared
// before staggerDelay_.
CHx5mRorIzaduvaControl::CHx5mRorIzaduvaControl(hx5::ThreadId ownerThreadId, CHx5mControlServices services)
    : CHx5mSeqBase(ownerThreadId),
      services_(WithDefaults(std::move(services))),
      staggerDelay_(StaggerDelayOf(services_)) {
  currentControl = this;
}

CHx5mRorIzaduvaControl::~CHx5mRorIzaduvaControl() {
  // The thread must have ended before anything below is freed, because its message handlers use
  // the same members.
  WaitForEnd();
  // The link reads the blocks: it ends before they go.
  if (link_) {
    // The id is fetched first because the link is gone after the reset. The registered id is
    // cleared only if it is still this link's, so an entry set by another thread survives; the
    // self-test and control ids below follow the same rule.
    const hx5::ThreadId linkId = link_->GetThreadId();
    link_.reset();
    if (hx5m::GetKnownThreadId(hx5m::KnownThread::kProtocol) == linkId) {
      hx5m::SetKnownThreadId(hx5m::KnownThread::kProtocol, 0);
    }
  }
  if (selfTestId_ != 0 && hx5m::GetKnownThreadId(hx5m::KnownThread::kSelfTest) == selfTestId_) {
    hx5m::SetKnownThreadId(hx5m::KnownThread::kSelfTest, 0);
  }
  ipcWindow_.reset();
  // The global pointer is withdrawn before the action it points to is deleted.
  hx5m::SetControlEventAction(nullptr);
  eventAction_.reset();
  // Deleting an entry writes it.
  for (auto& entry : memberShutdownLogs_) entry.reset();
  for (auto& entry : powerFailureLogs_) entry.reset();
  for (auto& entry : scheduleLogs_) entry.reset();
  // The containers themselves are freed only when the members are destroyed, after this body;
  // clearing the globals here keeps them from pointing at freed objects.
  hx5m::SetModelData(nullptr);
  hx5m::SetSegmentData(nullptr);
  hx5m::SetLoadObject(nullptr);
  hx5m::SetGroupData(nullptr);
  SetLiveAlertManager(nullptr);
  hx5m::DeleteSegmentState();
  if (hx5m::GetKnownThreadId(hx5m::KnownThread::kControl) == GetThreadId()) {
    hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, 0);
  }
  // Clears the pointer only if it still names this control; one constructed later has put itself
  // there and must stay. The exchange needs a variable for the expected value, as it overwrites it
  // on failure.
  CHx5mRorIzaduvaControl* self = this;
  currentControl.compare_exchange_strong(self, nullptr);
}

// Gives null both when there is no control and when the control holds no event action, so callers
// must test the result.
CHx5mEventAction* CHx5mRorIzaduvaControl::GetEventAction() {
  CHx5mRorIzaduvaControl* control = currentControl;
  return control ? control->eventAction_.get() : nullptr;
}

// Compares at most kManagerAddressSize characters, so the text needs no terminator when it fills
// the field. The first equal entry wins. 0 is also the answer for no configuration, a null text or
// no match, so it does not prove that entry 0 matched.
int CHx5mRorIzaduvaControl::FindConfiguredManagerIndex(const char* text32) {
  const CHx5mConfigData* config = hx5m::GetConfigData();
  if (config == nullptr || text32 == nullptr) return 0;
  const std::string wanted(text32, strnlen(text32, CHx5mConfigData::kManagerAddressSize));
  for (int i = 0; i < CHx5mConfigData::kControllerEntries; ++i) {
    if (config->GetManagerAddress(i) == wanted) return i;
  }
  return 0;
}

// Gives 1 without a configuration or with a communication type other than kXcpLink, whatever the
// link's state. Only for that type does the link count: 0 when it is up, 7 when it is down.
int CHx5mRorIzaduvaControl::GetUpsReadiness() const {
  const CHx5mConfigData* config = hx5m::GetConfigData();
  if (config == nullptr || config->GetCommunicationType() != CHx5mConfigData::kXcpLink) return 1;
  return hx5m::IsUpsLinkUp() ? 0 : 7;
}

// Two stagger delays plus a second: a delay of 500 gives 2000 ms, a delay of 0 gives 1000 ms.
std::uint32_t CHx5mRorIzaduvaControl::StopDelayMs() const {
  return static_cast<std::uint32_t>(2 * staggerDelay_ + 1000);
}

// A failed start is also marked as untold, before the phase is raised. RaiseToldStartFailure
// raises the same phase without the mark, for a failure that needs no further telling.
void CHx5mRorIzaduvaControl::RaisePhase(std::uint32_t phase) {
  if (phase == hx5m::kPhaseStartFailed) startFailureUntold_ = true;
  hx5m::RaiseServicePhase(phase);
}

void CHx5mRorIzaduvaControl::RaiseToldStartFailure() { hx5m::RaiseServicePhase(hx5m::kPhaseStartFailed); }

// Runs before the first start-up step. The shared state is reset and the containers are published
// here, so the steps find them in place.
bool CHx5mRorIzaduvaControl::InitInstance() {
  hx5m::SetKnownThreadId(hx5m::KnownThread::kControl, GetThreadId());
  RaisePhase(hx5m::kPhaseCreated);
  hx5m::SetSocketState(0);
  {
    // The lock covers the three writes together, so a reader that takes it never sees only some of
    // the words cleared.
    hx5m::ServiceStatusLock lock;
    std::uint8_t* status = hx5m::GetServiceStatus().GetDataPointer();
    hx5::fields::WriteU32(status, kInputClassOffset, 0);
    hx5::fields::WriteU32(status, kOutputClassOffset, 0);
    hx5::fields::WriteU32(status, kFirstCopyOffset, 0);
  }
  initialCopyCountdown_ = 2;
  // The control starts out busy; kClearBusy lifts this later through ClearBusyForLink.
  hx5m::SetControlBusy(true);
  hx5m::SetOwnNodeKind(IsMemberControl() ? hx5::telegram::kNodeKindMemberService
                                         : hx5::telegram::kNodeKindControllerService);
  hx5m::InitSegmentState();
  hx5::ups::SetReconfigurationRequest(hx5::ups::kReconfigureNone);

  devices_ = std::make_unique<CLoadObject>();
  segments_ = std::make_unique<CSegmentData>();
  group_ = std::make_unique<CHx5mGroupData>();
  SetLiveAlertManager(std::make_shared<CHx5mAlertManager>(1));
  // A member control has no model data: model_ stays empty and SetModelData below publishes null,
  // which readers of the model must allow for.
  if (!IsMemberControl()) model_ = std::make_unique<CHx5mModelData>();
  hx5m::SetLoadObject(devices_.get());
  hx5m::SetSegmentData(segments_.get());
  hx5m::SetGroupData(group_.get());
  hx5m::SetModelData(model_.get());

  AddRoleSteps();
  return CHx5mSeqBase::InitInstance();
}

// The plain sequence of start-up steps. The member pause, member settings and reconciliation steps
// are not in it, although OnThreadMessage does handle the pause.
void CHx5mRorIzaduvaControl::AddRoleSteps() {
  for (std::uint32_t step : {msg::kStepDataFiles, msg::kStepIpcWindow, msg::kStepUpsLink,
                             msg::kStepConfigurationCheck, msg::kStepSocket, msg::kStepBroadcastList,
                             msg::kStepWaitForStatus, msg::kStepRunning}) {
    AddStep(step);
  }
}

int CHx5mRorIzaduvaControl::ExitInstance() {
  StopAllTimers();
  ipcWindow_.reset();  // on its own thread; closes the bridge
  return 1;
}

void CHx5mRorIzaduvaControl::OnExit(int exitCode) {
  // Its children are asked to quit now: what is still queued (a start-up
  // step) must start no more of them.
  quitting_ = true;
  // The link is held in link_ and gets its quit here; the object itself lives on until the
  // destructor resets it.
  if (link_) link_->PostQuit(0);
  CHx5mSeqBase::OnExit(exitCode);
}

// Drops what the control remembers of a child that has ended. Each id or pointer is compared on
// its own, and 0 or null afterwards means that no such thread is running.
void CHx5mRorIzaduvaControl::OnChildEnded(hx5::ThreadId childId) {
  if (socketThread_ && socketThread_->GetThreadId() == childId) socketThread_ = nullptr;
  if (childId == measureLogId_ && measureLogId_ != 0) {
    // The registered id is cleared only while it is still this child's, so the entry of a
    // successor is left alone.
    if (hx5m::GetKnownThreadId(hx5m::KnownThread::kLogMeasure) == childId) {
      hx5m::SetKnownThreadId(hx5m::KnownThread::kLogMeasure, 0);
    }
    measureLogId_ = 0;
  }
  if (childId == broadcastWorker_) broadcastWorker_ = 0;
  // Taken by reference, so that the null goes into the array itself and not into a copy.
  for (CHx5mSeqBase*& sequence : scheduleSequences_) {
    if (sequence != nullptr && sequence->GetThreadId() == childId) sequence = nullptr;
  }
  if (childId == healthCheckId_) healthCheckId_ = 0;
  // The starting flag falls whenever this thread ends, whether or not it succeeded; otherwise the
  // monitor would go on counting as being started.
  if (childId == startMonitorFirstId_) {
    startMonitorFirstId_ = 0;
    hx5m::SetDomainMonitorStarting(false);
  }
  if (childId == selfTestId_ && selfTestId_ != 0) {
    if (hx5m::GetKnownThreadId(hx5m::KnownThread::kSelfTest) == childId) {
      hx5m::SetKnownThreadId(hx5m::KnownThread::kSelfTest, 0);
    }
    selfTestId_ = 0;
  }
  // The base comes last, because the comparisons above still call GetThreadId on the child
  // objects.
  CHx5mSeqBase::OnChildEnded(childId);
}

// The order of the tests matters: after quitting_ nothing is handled, then the role may take a
// message before the common handling sees it, then come the two id ranges and last the switch.
void CHx5mRorIzaduvaControl::OnThreadMessage(hx5::ThreadMessage& message) {
  if (quitting_) return;
  if (OnRoleMessage(message)) return;
  const std::uint32_t id = message.message;
  // Both ends belong to the range. A case added to the switch with an id from 2224 to 2247 would
  // never be reached.
  if (id >= msg::kFirstMonitorRequest && id <= msg::kLastMonitorRequest) {
    OnMonitorRequest(message);
    return;
  }
  // Covers 1035 to 1045; kClearBusy, 1034, lies just below and still reaches the switch.
  if (id >= msg::kFirstIgnoredLinkNotice && id <= msg::kLastIgnoredLinkNotice) return;
  switch (id) {
    case msg::kStepDataFiles:
      OnStepDataFiles();
      return;
    case msg::kStepIpcWindow:
      OnStepIpcWindow();
      return;
    case msg::kStepUpsLink:
      OnStepUpsLink();
      return;
    case msg::kStepConfigurationCheck:
      OnStepConfigurationCheck();
      return;
    case msg::kStepSocket:
      OnStepSocket();
      return;
    case msg::kStepBroadcastList:
      OnStepBroadcastList();
      return;
    case msg::kStepMemberPause:
      // The pause has no work of its own here and goes straight on to the next step.
      GoOn();
      return;
    case msg::kStepWaitForStatus:
      OnStepWaitForStatus();
      return;
    case msg::kStepRunning:
      OnStepRunning();
      return;
    case msg::kClearBusy:
      ClearBusyForLink();
      // Called even when ClearBusyForLink left the control busy.
      OnLinkNotice();
      return;
    case CHx5MProtocol::kTakeStatusCopy:
      OnStatusCopy();
      return;
    case CHx5mEventRecord::kMessage:
      // Take hands the record over to the handler; the message no longer owns it.
      OnUpsEvent(message.object.Take<CHx5mEventRecord>(), message.lParam);
      return;
    case kPowerFailureMessage:
      OnPowerFailure(message.wParam, message.lParam);
      return;
    case kAlarmBroadcast:
      hx5m::BroadcastThreadMessage(kHurryUpBroadcast);
      return;
    case kRunEventActions:
      OnRunEventActions(message);
      return;
    case kStatusSummary:
    case kStatusSummaryNow:
      OnStatusSummary(message.wParam == 1);
      return;
    case kSegmentStateMessage:
      OnSegmentState(static_cast<int>(message.wParam), static_cast<int>(message.lParam));
      return;
    case msg::kDeliverDeferredAlert:
      OnDeliverDeferredAlert();
      return;
    case msg::kStartScheduleSequences:
      OnStartScheduleSequences();
      return;
    case msg::kStop:
      OnStopMessage(false);
      return;
    case msg::kStopWithShutdown:
      OnStopMessage(true);
      return;
    case msg::kEnd:
      OnEnd(message.lParam);
      return;
    case msg::kRefreshBroadcastList:
      OnRefreshBroadcastList();
      return;
    case msg::kResume:
      Resume();
      return;
    case msg::kCloseDesktopThenShutdown:
      OnCloseDesktopThenShutdown();
      return;
    case msg::kMonitorNoticeLater:
      // lParam 1 marks the timer's tick, any other value a request. Requests made while the timer
      // runs are merged: with requests at 0 s and 1 s, only the first starts the timer, and one
      // notice goes out at 3 s. A tick whose id is not the current timer's is dropped.
      if (message.lParam == 1) {
        // The timer's tick: once.
        if (message.wParam != noticeTimerId_ || noticeTimerId_ == 0) return;
        StopTimer(noticeTimerId_);
        noticeTimerId_ = 0;
        SendNoticeToMonitor(msg::kMonitorLater);
      } else if (noticeTimerId_ == 0) {
        noticeTimerId_ = CreateTimer(3000, msg::kMonitorNoticeLater, 1);
      }
      return;
    case msg::kEndMonitoring:
    case msg::kEndMonitoringForSuspend:
      EndMonitoring(message.wParam, message.lParam);
      return;
    case CHx5mSocketThread::kSocketFailedNotice:
      SendNoticeToMonitor(msg::kMonitorNoSocket);
      return;
    case msg::kSaveConfig:
      SaveConfig();
      return;
    case msg::kReloadConfig:
      ReloadConfig();
      return;
    case msg::kSaveDataBlocks:
      SaveDataBlocks(message.wParam);
      return;
    case msg::kReloadDataBlocks:
      ReloadDataBlocks(message.wParam);
      // The slot is released only after the reload, so its next user does not start while the
      // blocks are still being read. Without this lParam the slot is left as it is.
      if (message.lParam == hx5m::kReleaseManagementSlotAfterReread) hx5m::ReleaseExclusiveUse(1);
      return;
    case msg::kSaveAlertCustomisation:
      SaveAlertCustomisation(message.wParam, message.lParam);
      return;
    case msg::kRetryPendingWrites:
      // Writing comes first, so that the timer is then judged by what is still pending.
      WritePendingBlocks();
      KeepPendingWriteTimer();
      return;
    case msg::kReloadAlertFiles:
      ReloadAlertFiles();
      return;
    case msg::kStoreApplicableEvents:
      StoreApplicableEvents();
      return;
    case msg::kShortShutdownMemberState:
      SetMemberState(kRunShortShutdown, message.wParam, message.lParam);
      return;
    case msg::kLongShutdownMemberState:
      SetMemberState(kRunLongShutdown, message.wParam, message.lParam);
      return;
    case msg::kPermanentShutdownMemberState:
      SetMemberState(kRunPermanentShutdown, message.wParam, message.lParam);
      return;
    case msg::kScheduleMemberState:
      // Unlike a plain member number, wParam here carries the segment too: segment 2, member 5
      // comes as 2 x 65536 + 5 = 131077.
      SetMemberState(kRunSchedule, message.wParam, message.lParam);
      return;
    case msg::kNewScheduleLog:
      NewScheduleLog(message.wParam);
      return;
    case msg::kStopStartResult:
      OnStopStartResult(message);
      return;
    case msg::kRenewAlertManager:
      RenewAlertManager(static_cast<int>(message.wParam));
      return;
    case msg::kManagementDataDomain:
      // The flag tells the handler where the change came from: false for the domain, true for a
      // console. The access code messages below use it in the same way.
      OnManagementData(message, false);
      return;
    case msg::kManagementDataConsole:
      OnManagementData(message, true);
      return;
    case msg::kAccessCodeDomain:
      OnAccessCodeChange(message, false);
      return;
    case msg::kAccessCodeConsole:
      OnAccessCodeChange(message, true);
      return;
    case msg::kDeviceTableChanged:
      OnDeviceTableChanged(message.wParam, message.lParam);
      return;
    case CHx5mSocketThread::kAddressChangedNotice:
      OnOwnAddressChanged(message);
      return;
    case msg::kDomainMonitorHealthCheck:
      OnDomainMonitorHealthCheck();
      return;
    case msg::kDomainMonitorStart:
      OnDomainMonitorStart();
      return;
    case msg::kUninstall:
      OnUninstall();
      return;
    case msg::kVarEzozStart:
      OnVarEzozStart(message);
      return;
    case msg::kManagerUnregistered:
      OnManagerUnregistered();
      return;
    case 2129:
    case 2151:
    case 2332:
      return;  // accepted and ignored
    default:
      if (IsMemberShutdownRequest(message.message)) {
        OnMemberShutdownRequest(message);
        return;
      }
      // Telegrams, timers and notices of the sequence base; anything else
      // (a broadcast the control has no use for) is ignored.
      CHx5mSeqBase::OnThreadMessage(message);
      return;
  }
}

void CHx5mRorIzaduvaControl::ClearBusyForLink() {
  // A link still trying to connect goes on reporting while the PC sleeps
  // or the service stops; that must not open the control to requests.
  if (!monitoringStopped_ && !stopping_) hx5m::SetControlBusy(false);
}

// Posts the event to the control's own queue, so it is handled by OnUpsEvent in its turn and not
// inside the caller. A time of 0 means none was given, and the record is built without one.
void CHx5mRorIzaduvaControl::PostOwnEvent(std::uint16_t code, std::uint32_t time) {
  auto event = time != 0 ? std::make_unique<CHx5mEventRecord>(time, code, 0, 0, 0)
                         : std::make_unique<CHx5mEventRecord>(code, 0, 0, 0);
  PostMessageWithRetry(CHx5mEventRecord::kMessage, 0, 0, 100, std::move(event));
}

void CHx5mRorIzaduvaControl::StartSocketThread() {
  auto socket = std::make_unique<CHx5mSocketThread>(*this, IsMemberControl());
  // The plain pointer is taken before the move empties the unique_ptr. It does not own the thread;
  // OnChildEnded sets it back to null.
  CHx5mSocketThread* raw = socket.get();
  if (StartChildThread(std::move(socket))) {
    socketThread_ = raw;
    return;
  }
  hx5::DiagLog(hx5::Severity::kError, "Control: the telegram socket thread cannot be started");
  // A socket that does not start leaves the control running: the failure is put into the
  // configuration and announced. Without a configuration only the log entry remains.
  if (CHx5mConfigData* config = hx5m::GetConfigData()) {
    config->ChangeManagementState(4, false);
    hx5m::NotifyConfigChanged();
  }
}

void CHx5mRorIzaduvaControl::ResumeSocketSending() {
  if (socketThread_) socketThread_->ResumeSending();
}

// The kind decides which of the two names ControllerNameByNaming gives: 1 the group name, 2 the
// host name. An index outside 0 to kUpsSlots - 1 is ignored.
void CHx5mRorIzaduvaControl::SetControllerNaming(int i, std::uint8_t kind, std::string groupName,
                                                 std::string hostName) {
  if (i < 0 || i >= kUpsSlots) return;
  identificationKinds_[i] = kind;
  controllerGroupNames_[i] = std::move(groupName);
  controllerHostNames_[i] = std::move(hostName);
}

void CHx5mRorIzaduvaControl::SetControllerGroupName(int i, std::string groupName) {
  if (i < 0 || i >= kUpsSlots) return;
  controllerGroupNames_[i] = std::move(groupName);
}

// For kinds 1 and 2 the stored name is returned even when it is empty; there is no fall-back to
// the address. Any other kind gives the configured manager address, or an empty string without a
// configuration.
std::string CHx5mRorIzaduvaControl::ControllerNameByNaming(int i) const {
  if (i < 0 || i >= kUpsSlots) return {};
  switch (identificationKinds_[i]) {
    case 1:
      return controllerGroupNames_[i];
    case 2:
      return controllerHostNames_[i];
    default:
      break;
  }
  const CHx5mConfigData* config = hx5m::GetConfigData();
  return config != nullptr ? config->GetManagerAddress(i) : std::string();
}
