/*
 * Runs the UPS link as steps driven by messages: connect, poll, lost and stopped. Connect opens
 * the port and hands over to poll, which reads the UPS, looks for changes, posts notices to other
 * threads and restarts its timer. A drop request or a failed port leads through lost back to
 * connect. Switching, stop and test commands come through the same queue and so run between the
 * steps. The running_ flag tells reads and commands under way to end; port exchanges are made
 * under the commands' exchange lock, and shared record updates under the tables' link lock.
 */
#include "agent/ups/link_thread.h"

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <utility>

#include "agent/state/event_record.h"
#include "agent/state/service_state.h"
#include "agent/state/stop_start_result.h"
#include "agent/state/thread_ids.h"
#include "agent/ups/event_sink.h"
#include "agent/ups/link_access.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "platform/diag_log.h"

namespace {

// The UPS status record's view of a link that is down.
constexpr std::size_t kLinkSummaryField = 1540;
constexpr std::uint16_t kLinkDownSummary = 11;
constexpr std::size_t kSecondSummaryField = 1706;
constexpr std::uint16_t kLinkDownSecondSummary = 31;

// Indexes into the published status flags, used for a flag and for its change time alike.
constexpr std::size_t kContactPowerFailureFlag = 3;
constexpr std::size_t kContactLowBatteryFlag = 4;

// Lets the constructor's initialiser list fill in the defaults, so that services_ is complete from
// the moment it is built.
hx5::ups::UpsLinkServices WithDefaults(hx5::ups::UpsLinkServices services) {
  services.SetDefaults();
  return services;
}

}  // namespace

// UPS events and power-failure changes go to the control thread.
class CHx5MProtocol::EventPoster final : public hx5m::UpsEventSink {
 public:
  // Only a reference is kept, so the poster must not outlive the link's services_.
  explicit EventPoster(const hx5::ups::UpsLinkServices& services) : services_(services) {}

  void PostEvent(const CHx5mEventRecord& event, std::int64_t lParam) override {
    // The event is copied to the heap because the control thread handles it later, when the
    // caller's event may be gone.
    services_.postToControl(CHx5mEventRecord::kMessage, 0, lParam, std::make_unique<CHx5mEventRecord>(event));
  }
  void PowerFailureChanged(std::uint32_t mask, std::int64_t lParam) override {
    services_.postToControl(hx5m::kPowerFailureAlarmMessage, mask, lParam, {});
  }

 private:
  const hx5::ups::UpsLinkServices& services_;
};

// What the UPS commands post: results and outlet states to the control,
// the battery test's result to the self-test thread.
class CHx5MProtocol::CommandPoster final : public hx5::xcp::UpsCommandSink {
 public:
  explicit CommandPoster(CHx5MProtocol& link) : link_(link) {}

  void PostStopStartResult(int kind, const StopStartResult& record) override {
    link_.services_.postToControl(kStopStartResultMessage, static_cast<std::uint64_t>(kind), 0,
                                  std::make_unique<StopStartResult>(record));
  }
  void PostOutletState(int segment, std::uint16_t value) override {
    link_.services_.postToControl(hx5::xcp::kOutletStateMessage, static_cast<std::uint64_t>(segment), value, {});
  }
  void ConfigChanged() override { link_.services_.postToControl(hx5m::kConfigChangedMessage, 0, 0, {}); }
  void PostLinkNotice(int code, std::uint64_t value) override {
    // The code is part of the message number: code 2 is posted as kLinkNoticeBase + 2, with the
    // value as wParam.
    link_.services_.postToControl(hx5::xcp::kLinkNoticeBase + static_cast<std::uint32_t>(code), value, 0, {});
  }
  void BatteryTestResult(int result) override {
    link_.services_.postToSelfTest(hx5::xcp::kBatteryTestResultMessage, static_cast<std::uint64_t>(result), 0, {});
  }
  // Runs on the link thread: the stop requests come through its queue.
  void SuspendPolling() override { link_.pollTimer_ = link_.SuspendTimer(link_.pollTimer_); }

 private:
  CHx5MProtocol& link_;
};

// The link as the re-configuration check sees it.
class CHx5MProtocol::ReconfigurationView final : public hx5::ups::ReconfigurationLink,
                                                 public hx5::ups::ReconfigurationNotices {
 public:
  explicit ReconfigurationView(CHx5MProtocol& link) : link_(link) {}

  bool IsLinkUp() const override { return hx5m::IsUpsLinkUp(); }
  std::uint8_t CommunicationType() const override { return link_.CommType(); }
  std::uint8_t ModelClass() const override { return link_.modelClass_; }
  // Refills the one view_ at each call and returns a reference to it, so a caller that keeps the
  // reference sees the values of the latest call. The refill has no lock of its own.
  const hx5::ups::OutletTableView& Outlets() const override {
    for (int outlet = 0; outlet < hx5::ups::kOutlets; ++outlet) {
      const hx5::xcp::UpsOutletTable& table = link_.outlets_;
      view_.present[outlet] = table.IsPresent(outlet) ? 1 : 0;
      view_.timedSwitching[outlet] = table.IsTimedCapable(outlet) ? 1 : 0;
      view_.switchable[outlet] = table.IsSwitchableBySchedule(outlet) ? 1 : 0;
      view_.suppliesPower[outlet] = table.SuppliesPower(outlet);
    }
    return view_;
  }
  std::array<std::uint8_t, hx5::ups::kUpsInfoSize> BuildUpsInfo() const override { return link_.BuildUpsInfo(); }

  bool PostReinitialised() override {
    return link_.services_.postToControl(hx5::ups::PostedReconfigurationNotices::kReinitialisedMessage, 0, 0, {});
  }
  bool PostApplyOutletStates() override {
    // Goes through the link's own queue, so the states are applied after the current message is
    // finished and not in the middle of the configuration check.
    return link_.PostMessageWithRetry(kApplyScheduledStates, 0, 0, 100);
  }

 private:
  CHx5MProtocol& link_;
  mutable hx5::ups::OutletTableView view_;
};

// The config and model pointers must be set, since they are dereferenced here; segments and
// devices may be null. The hooks capture this, and one of them uses commands_, which is made only
// in the body, so no hook may run before the body has built it.
CHx5MProtocol::CHx5MProtocol(hx5::ThreadId ownerThreadId, hx5::ups::UpsLinkServices services)
    : CHx5mSeqBase(ownerThreadId),
      services_(WithDefaults(std::move(services))),
      eventPoster_(std::make_unique<EventPoster>(services_)),
      detector_(tables_, *eventPoster_, services_.alarmEvents ? *services_.alarmEvents : noAlarmEvents_),
      xcp_(*services_.config, *services_.model,
           hx5::xcp::XcpSerialLink::Hooks{
               [this] { return running_.load(); }, [this] { return dropLink_; }, [this] { MarkPortFailed(); },
               [this] { services_.postToControl(hx5m::kConfigChangedMessage, 0, 0, {}); },
               [this](const hx5::xcp::UpsIdData& id) { TakeAlarmMap(id); }, {}}),
      contact_([this] { MarkPortFailed(); }),
      reader_(xcp_, hx5::ups::UpsReader::Hooks{
                        [this] { return running_.load(); },
                        [this](bool busy) { busy_ = busy; },
                        [this](const std::vector<std::uint8_t>& bytes, std::uint32_t time) {
                          StoreActiveAlarms(bytes, time);
                        },
                        [this] { return commands_->RefreshOutletTable(); },
                        [this](const hx5::ups::UpsStatusFlags& flags, const hx5::ups::UpsMeterSets& meters,
                               const hx5::ups::UpsAlarmBlock& alarms) {
                          published_.PublishRead(flags, meters, alarms);
                        },
                        [this](const hx5::ups::UpsMeterSets& meters) { published_.PublishMeters(meters); },
                        [this](std::uint32_t message, std::uint8_t value) {
                          services_.postToSelfTest(message, value, 0, {});
                        }}) {
  CSegmentData* segments = services_.segments;
  if (segments == nullptr) segments = (ownSegments_ = std::make_unique<CSegmentData>()).get();
  CLoadObject* devices = services_.devices;
  if (devices == nullptr) devices = (ownDevices_ = std::make_unique<CLoadObject>()).get();
  commandPoster_ = std::make_unique<CommandPoster>(*this);
  commands_ = std::make_unique<hx5::xcp::UpsCommands>(xcp_.Blocks(), xcp_.Commands(), *services_.config, *segments,
                                                      *devices, outlets_, *commandPoster_, CommType());
  commands_->SetRunning([this] { return running_.load(); });
  reconfigurationView_ = std::make_unique<ReconfigurationView>(*this);
  // Tests what the caller gave and not the local pointers above, which are never null by now. When
  // one is missing, reconfiguration_ stays null and the check returns at once.
  if (services_.segments && services_.devices && services_.group) {
    reconfiguration_ = std::make_unique<hx5::ups::UpsReconfiguration>(
        *services_.group, *services_.segments, *services_.devices, *reconfigurationView_,
        services_.scheduleInit ? *services_.scheduleInit : noScheduleInit_);
  }

  AddStep(kConnectStep);
  AddStep(kPollStep);
  AddStep(kLostStep);
  AddStep(kStoppedStep);
  ResetState();
  // Entered last, because from here on other threads can get hold of the link and call it.
  hx5::ups::EnterUpsLink(*this);
}

CHx5MProtocol::~CHx5MProtocol() {
  // Other threads' uses end before anything is torn down.
  hx5::ups::LeaveUpsLink(*this);
  running_ = false;
  if (!IsEnded()) PostQuit(0);
  // The thread works on this object's members, so it must have ended before they are destroyed.
  WaitForEnd();
}

// The flag is cleared before the quit is queued: a read or command under way can see it and end
// early, where the message alone would wait behind it.
bool CHx5MProtocol::PostQuit(int exitCode) {
  running_ = false;
  return CHx5mSeqBase::PostQuit(exitCode);
}

// Forgets the timer numbers without stopping the timers, so it may be used only while none is
// running.
void CHx5MProtocol::ResetState() {
  dropLink_ = false;
  busy_ = false;
  failureReported_ = false;
  connectTimer_ = 0;
  pollTimer_ = 0;
  lastPollTime_ = 0;
  modelClass_ = 4;
  tables_.Reset(CommType());
  published_.Reset();
  reader_.Reset();
  contactFlags_ = {};
  SetCurrentStep(FindStep(kConnectStep));
}

std::uint8_t CHx5MProtocol::CommType() const { return services_.config->GetCommunicationType(); }
std::uint32_t CHx5MProtocol::Now() const { return services_.now(); }

// Without the XCP protocol no identification brings an alarm map, so it is made from the
// configuration before the first step. For an XCP link TakeAlarmMap does this when the
// identification arrives.
bool CHx5MProtocol::InitInstance() {
  if (CommType() != CHx5mConfigData::kXcpLink) MakeContactAlarmMap();
  return CHx5mSeqBase::InitInstance();
}

// The step numbers are message numbers too, so a timer and PostCurrentStep start a step in the
// same way. Messages are handled one after the other: a command that arrives during a read waits
// until the read has returned.
void CHx5MProtocol::OnThreadMessage(hx5::ThreadMessage& message) {
  switch (message.message) {
    case kConnectStep:
      OnConnectStep();
      break;
    case kPollStep:
      OnPollStep();
      break;
    case kLostStep:
      // Only the poll step posts kPortLost, when it found the port failed; a requested drop and a
      // failed resume post 0.
      OnLostStep(message.wParam == kPortLost);
      break;
    case kStoppedStep:
      OnStoppedStep();
      break;
    case kStopShort:
      OnStopRequest(kRunShortShutdown, message);
      break;
    case kStopLong:
      OnStopRequest(kRunLongShutdown, message);
      break;
    case kStopPermanent:
      OnStopRequest(kRunPermanentShutdown, message);
      break;
    case kApplyScheduledStates:
      commands_->ApplyScheduledStates();
      break;
    case kPowerFailureSwitching:
      commands_->PowerFailureSwitching(static_cast<std::uint32_t>(message.wParam));
      break;
    case kSwitchSegmentOff:
      commands_->SwitchSegmentOff(static_cast<int>(message.wParam), 0);
      break;
    case kTimedSwitch:
      commands_->TimedSwitch(static_cast<int>(message.wParam), static_cast<std::time_t>(message.lParam), Now());
      break;
    case kBatteryTest:
      commands_->RunBatteryTest();
      break;
    case kRelayToControl:
      services_.postToControl(kRelayedNotice, 0, 0, {});
      break;
    case kDropLink:
      // Only sets the flag. The XCP link can see it through its hook, and the poll step goes to
      // the lost step after its current work.
      dropLink_ = true;
      break;
    case kPause:
      // A pause keeps the port open and the step unchanged; kShutLink also closes the port.
      running_ = false;
      StopPollTimer();
      break;
    case kResume:
      OnResume();
      break;
    case kShutLink:
      OnShutLink();
      break;
    default:
      CHx5mSeqBase::OnThreadMessage(message);
      break;
  }
}

// ---- steps

void CHx5MProtocol::OnConnectStep() {
  SetCurrentStep(FindStep(kConnectStep));
  SuspendTimer(connectTimer_);
  // The link counts as down for the whole attempt, so other threads do not take old values for
  // current ones.
  hx5m::SetUpsLinkUp(false);
  const int result = ConnectUps();
  const std::uint32_t now = Now();
  if (result == 0) {
    // Both failure flags are cleared before DetectStatusChanges runs below, so that it can notice
    // the restored link.
    tables_.LivePair().SetPortFailed(0);
    tables_.LivePair().SetCommFailed(0, now);
    hx5m::SetUpsLinkUp(true);
    SetCurrentStep(FindStep(kPollStep));
    // The first poll is posted at once and does not wait for a timer. The connect timer has done
    // its work and is removed.
    PostCurrentStep(0, 0);
    StopTimer(connectTimer_);
    connectTimer_ = 0;
    DetectStatusChanges();
    tables_.PublishUpsRecord();
    return;
  }
  // The group record may not exist. Its lock covers both writes, so nobody who holds it sees one
  // summary without the other.
  if (CHx5mGroupData* group = hx5m::GetGroupData()) {
    std::lock_guard hold(group->GroupLock());
    hx5::fields::WriteU16(group->Data(), kLinkSummaryField, kLinkDownSummary);
    hx5::fields::WriteU16(group->Data(), kSecondSummaryField, kLinkDownSecondSummary);
  }
  tables_.LivePair().SetCommFailed(1, now);
  hx5m::SetUpsLinkUp(false);
  // The next attempt comes after kConnectRetryMs, and this repeats until a connect succeeds or the
  // link is stopped.
  StartConnectTimer();
  DetectStatusChanges();
  tables_.PublishUpsRecord();
  services_.postToControl(kConnectStep, 0, 0, {});
}

// One poll: read, check the configuration, set the link flags, look for changes, send notices,
// then choose what follows. The flags come before the detection, which compares them with the
// earlier record.
void CHx5MProtocol::OnPollStep() {
  SetCurrentStep(FindStep(kPollStep));
  SuspendTimer(pollTimer_);
  const int result = PollUps();
  // The read was cut short, so its result is not judged. With the suspend flag set the link only
  // rests with its port open until it is resumed; otherwise it goes to the stopped step, which
  // closes the port.
  if (!running_) {
    if (hx5m::IsSuspendFlag()) {
      StopPollTimer();
    } else {
      SetCurrentStep(FindStep(kStoppedStep));
      PostCurrentStep(0, 0);
    }
    return;
  }
  CheckUpsConfiguration();
  const std::uint32_t now = Now();
  // Any result but 0 marks the communication as failed, yet the link stays in the poll step and
  // tries again. Only a drop request or a failed port leads to a new connect.
  tables_.LivePair().SetCommFailed(result == 0 ? 0 : 1, now);
  hx5m::SetUpsLinkUp(result == 0);

  // Contact-signal UPSs switch only as a whole: they have no outlets to watch.
  const bool outletsChanged = CommType() == CHx5mConfigData::kXcpLink && commands_->UpdateOutletStates();
  // Both results are stored before they are combined, so that a change found by one detection does
  // not keep the other from running.
  const bool statusChanged = DetectStatusChanges();
  const int alarmChanges = DetectAlarmChanges();
  // The status copy tells the control of what a read published; a serial
  // UPS is read at most every 5 s, so the polls between two reads have
  // nothing new for it. The link notice (1034) would only clear the
  // control's busy flag again, which the copy has just cleared.
  if (std::exchange(readSinceCopy_, false)) services_.postToControl(kTakeStatusCopy, 0, 0, {});
  if (statusChanged || alarmChanges > 0 || outletsChanged) services_.broadcast(kPollBroadcast);

  // A port that failed (a USB adapter pulled) stays failed until it is
  // opened again: the link goes the lost way and connects anew.
  const bool portLost = PortFailed();
  if (dropLink_ || portLost) {
    SetCurrentStep(FindStep(kLostStep));
    PostCurrentStep(portLost ? kPortLost : 0, 0);
  } else {
    // Restarted only after all the work, so the interval runs from the end of one poll to the
    // start of the next, and slow reads do not pile up polls.
    StartPollTimer();
  }
}

void CHx5MProtocol::OnLostStep(bool portLost) {
  SetCurrentStep(FindStep(kLostStep));
  CloseUpsPort();
  // Cleared before the next connect, which would otherwise still see the old request through the
  // XCP link's hook.
  dropLink_ = false;
  StopAllTimers();
  connectTimer_ = 0;
  pollTimer_ = 0;
  SetCurrentStep(FindStep(kConnectStep));
  // A lost port has just been reported (events 9 and 10). Its failure and
  // the UPS's alarms stand until a connect succeeds: the failing connects
  // report nothing new, and a power failure under way does not end because
  // a cable was pulled.
  if (!portLost) {
    std::lock_guard hold(tables_.LinkLock());
    // The previous record gets the same values as the live one, so the reset itself does not look
    // like a change. 0xFF differs from the 0 and 1 that the connect and poll steps write.
    for (hx5m::UpsUnitRecord* record : {&tables_.Live(), &tables_.Previous(), &tables_.Mirror()}) {
      record->SetPortFailed(0);
      record->SetCommFailed(0xFF);
    }
    tables_.LivePair().ClearActiveAlarms();
  }
  // Runs after the alarms were cleared, so that their end is noticed here, and after the lock
  // above has been released.
  DetectAlarmChanges();
  PostCurrentStep(0, 0);
}

// Posts no further step and leaves no timer, so the link rests until another message arrives.
void CHx5MProtocol::OnStoppedStep() {
  SetCurrentStep(FindStep(kStoppedStep));
  CloseUpsPort();
  StopAllTimers();
  connectTimer_ = 0;
  pollTimer_ = 0;
}

// The flag is set first, because reads and commands give up while it is cleared. An XCP link only
// starts polling again; a contact link has its port closed and opened anew.
void CHx5MProtocol::OnResume() {
  running_ = true;
  const std::uint8_t type = CommType();
  if (type == CHx5mConfigData::kXcpLink) {
    StartPollTimer();
  } else if (type >= CHx5mConfigData::kFirstContactSignalType) {
    contact_.Close();
    if (contact_.Open(*services_.config) != hx5::contact::kContactOpen) {
      // Marked as reported by hand, so the connect attempts that follow do not publish the same
      // failure again. The state is set directly and not through ReportFailure, which would stay
      // silent after an earlier report.
      failureReported_ = true;
      SetLinkState(hx5::ups::kLinkFailureCode);
      SetCurrentStep(FindStep(kLostStep));
      PostCurrentStep(0, 0);
    } else {
      StartPollTimer();
    }
  }
}

void CHx5MProtocol::OnShutLink() {
  running_ = false;
  CloseUpsPort();
  StopPollTimer();
}

// Each request carries its own control block: the 52-byte block and the
// u16 restart delay after it.
void CHx5MProtocol::OnStopRequest(int kind, hx5::ThreadMessage& message) {
  // The block holds the hold field and the restart delay. Without it neither is known, so the
  // request is dropped and no default is assumed.
  const auto request = message.object.Take<std::vector<std::uint8_t>>();
  if (!request) {
    hx5::DiagLogf(hx5::Severity::kError, "UPS link: stop request %u without its control block; not sent",
                  static_cast<unsigned>(message.message));
    return;
  }
  commands_->StopUps(kind, *request);
}

void CHx5MProtocol::CheckUpsConfiguration() {
  if (!reconfiguration_) return;
  // Read before the check, so that the save notices follow the request that stood at the start,
  // even if the check clears it.
  const bool requested = hx5::ups::GetReconfigurationRequest() != hx5::ups::kReconfigureNone;
  reconfiguration_->CheckUpsConfiguration(*reconfigurationView_);
  if (requested) {
    // The check changed the blocks in memory; the control saves them.
    services_.postToControl(hx5m::kSegmentChangedMessage, 1, 0, {});
    services_.postToControl(hx5m::kGroupChangedMessage, 1, 0, {});
    services_.postToControl(hx5m::kObjectChangedMessage, 1, 1, {});
  }
}

// RestartTimer gets the present number, or 0 for none, and returns the one to keep: a later stop
// needs it.
void CHx5MProtocol::StartConnectTimer() {
  connectTimer_ = RestartTimer(connectTimer_, kConnectRetryMs, kConnectStep, 0);
}

void CHx5MProtocol::StartPollTimer() { pollTimer_ = RestartTimer(pollTimer_, kPollMs, kPollStep, 0); }

// A stopped timer cannot be restarted: the next start makes a new one.
void CHx5MProtocol::StopPollTimer() {
  StopTimer(pollTimer_);
  pollTimer_ = 0;
}

// ---- connect

int CHx5MProtocol::ConnectUps() {
  reader_.Reset();
  const std::uint8_t type = CommType();
  // SetLinkState does nothing while busy_ is set. The provisional values for the type are
  // therefore written directly.
  busy_ = true;
  published_.SetLinkByte(0);
  if (type < CHx5mConfigData::kFirstContactSignalType) {
    // Provisional for a link that must first be identified; ConnectXcp replaces it with the class
    // the UPS reports. For contact signals the type alone gives the class.
    modelClass_ = 1;
    published_.SetLinkStateValue(hx5::ups::kLinkUndetermined);
    published_.SetLinkByte(0xFF);
  } else {
    published_.SetLinkStateValue(hx5::ups::kLinkLinked);
    modelClass_ = hx5::contact::ContactSettingsFor(type, 0).modelClass;
  }
  busy_ = false;
  // A failed attempt can return with its port still open, so each new one begins by closing it.
  CloseUpsPort();
  if (type == CHx5mConfigData::kXcpLink) return ConnectXcp();
  if (type >= CHx5mConfigData::kFirstContactSignalType) return ConnectContact();
  // No UPS link of its own: the connect repeats, never linked.
  failureReported_ = false;
  SetLinkState(1);
  return 1;
}

int CHx5MProtocol::ConnectXcp() {
  // Held for the whole connect, so that no telegram executor gets between its exchanges. The mutex
  // is recursive, so commands called from here can take it again.
  std::lock_guard exchanges(commands_->ExchangeLock());
  if (xcp_.OpenXcpLink() != hx5::xcp::kLinkUp) {
    ReportFailure(hx5::ups::kLinkFailureCode);
    return 3;
  }
  modelClass_ = xcp_.GetUpsModelClass();
  // Only a stop ends the connect here; any other result of the outlet list is accepted. A stop is
  // not a failure and is not reported.
  if (commands_->ReadOutletList() == hx5::xcp::kCommandStopped) return 3;
  if (!reader_.ApplyIdentification()) {
    ReportFailure(hx5::ups::kLinkFailureCode);
    return 7;
  }
  const int result = reader_.Read(Now(), published_.StatusFlags());
  if (result != hx5::ups::kReadDone) {
    // Removes the meter values, so that those of a partial or earlier read do not pass for current
    // ones.
    reader_.ClearMeters();
    if (result != hx5::ups::kReadStopped) ReportFailure(result);
    return result;
  }
  failureReported_ = false;
  SetLinkState(0);
  return 0;
}

int CHx5MProtocol::ConnectContact() {
  // An open port is enough to count as linked. The signal lines are first read by the poll step.
  if (contact_.Open(*services_.config) != hx5::contact::kContactOpen) {
    ReportFailure(hx5::ups::kLinkFailureCode);
    return 3;
  }
  if (!running_) return 3;
  commands_->ReadOutletList();
  failureReported_ = false;
  SetLinkState(0);
  return 0;
}

void CHx5MProtocol::CloseUpsPort() {
  const std::uint8_t type = CommType();
  if (type == CHx5mConfigData::kXcpLink) {
    xcp_.CloseXcpLink();
  } else if (type >= CHx5mConfigData::kFirstContactSignalType) {
    contact_.Close();
  }
}

// Publishes the first failure of an outage only: after five failing connects in a row the code has
// been set once. A successful connect clears the mark, so the next outage is reported again.
void CHx5MProtocol::ReportFailure(int code) {
  if (failureReported_) return;
  failureReported_ = true;
  SetLinkState(code);
}

void CHx5MProtocol::SetLinkState(int code) {
  // A state set while busy is dropped and not kept for later, so the caller must set it again if
  // it still matters.
  if (busy_) return;
  published_.SetLinkState(code, Now());
}

// ---- poll

int CHx5MProtocol::PollUps() {
  // Taken before the read; DetectAlarmChanges passes it to the detector as the time of this poll.
  lastPollTime_ = Now();
  const std::uint8_t type = CommType();
  int result = 1;
  if (type == CHx5mConfigData::kXcpLink) {
    result = ReadXcp();
    if (result == hx5::ups::kReadStopped) return result;
  } else if (type >= CHx5mConfigData::kFirstContactSignalType) {
    result = busy_ ? 1 : ReadContact();
  }
  // After a failed alarm read ReadXcp has already published the failure code, which a 0 here would
  // overwrite.
  if (result != hx5::ups::kReadStopped && result != hx5::ups::kReadAlarmsFailed) SetLinkState(0);
  return result;
}

int CHx5MProtocol::ReadXcp() {
  std::lock_guard exchanges(commands_->ExchangeLock());
  const int result = reader_.Read(Now(), published_.StatusFlags());
  if (result == hx5::ups::kReadAlarmsFailed) {
    readSinceCopy_ = true;  // the meters are gone
    reader_.ClearMeters();
    SetLinkState(hx5::ups::kLinkFailureCode);
  }
  return result;
}

int CHx5MProtocol::ReadContact() {
  readSinceCopy_ = true;  // the lines are read at every poll
  busy_ = true;
  const std::optional<hx5::contact::ContactLines> lines = contact_.Read();
  // Without lines the flags and alarms stay as they were, and the 1 makes the poll step mark the
  // communication as failed.
  if (!lines) {
    busy_ = false;
    return 1;
  }
  const std::uint32_t now = Now();
  const hx5::contact::ContactSettings& settings = contact_.settings();
  hx5::contact::UpdateContactFlags(settings, *lines, now, contactFlags_);
  // Starts from the published flags and replaces two of them, so the others keep their values and
  // change times.
  hx5::ups::UpsStatusFlags flags = published_.StatusFlags();
  flags.flags[kContactPowerFailureFlag] = contactFlags_.powerFailureFlag;
  flags.changeTimes[kContactPowerFailureFlag] = contactFlags_.powerFailureSince;
  flags.flags[kContactLowBatteryFlag] = contactFlags_.lowBatteryFlag;
  flags.changeTimes[kContactLowBatteryFlag] = contactFlags_.lowBatterySince;
  published_.PublishFlags(flags);
  busy_ = false;

  std::lock_guard hold(tables_.LinkLock());
  // The alarms follow the lines as just read, while the flags above go through UpdateContactFlags,
  // which works on the state kept from the last poll.
  tables_.LivePair().SetAlarmActive(hx5::contact::kPowerFailureAlarm, lines->powerFailure ? 1 : 0, now);
  // When the low-battery line is not in use its level means nothing, and the alarm is left alone.
  if (settings.lowBatteryUsed) {
    tables_.LivePair().SetAlarmActive(hx5::contact::kLowBatteryAlarm, lines->lowBattery ? 1 : 0, now);
  }
  return 0;
}

// ---- records

// The live record is the link thread's own. A port the lost step has
// closed already does not count again.
bool CHx5MProtocol::PortFailed() {
  const bool open = CommType() == CHx5mConfigData::kXcpLink ? xcp_.IsOpen() : contact_.IsOpen();
  return open && tables_.Live().PortFailed() != 0;
}

// Called through the hooks of both port types. It only records the failure; the poll step finds it
// with PortFailed and starts the way back to connect.
void CHx5MProtocol::MarkPortFailed() {
  std::lock_guard hold(tables_.LinkLock());
  tables_.LivePair().SetPortFailed(1);
}

// The record is published after the detection even when nothing changed, because the steps may
// have set flags in it before.
bool CHx5MProtocol::DetectStatusChanges() {
  const bool changed = detector_.DetectLocalStatusChanges(Now());
  tables_.PublishUpsRecord();
  return changed;
}

int CHx5MProtocol::DetectAlarmChanges() {
  const int changes = detector_.DetectLocalAlarmChanges(
      {Now(), lastPollTime_, services_.config->IsMemberMode()});
  // Working out the power state here also renews the mark that IsUpsPowerStateUnknown hands out.
  if (changes > 0) services_.postToSelfTest(kAlarmsChanged, GetUpsPowerState(), 0, {});
  return changes;
}

// The supported alarms are set in the records first and the finished map is copied out, so that
// the lock is free again when the alarm events and the control are called.
void CHx5MProtocol::MakeContactAlarmMap() {
  std::array<std::uint8_t, hx5::xcp::kAlarmMapCapacity> bitmap{};
  {
    std::lock_guard hold(tables_.LinkLock());
    for (int alarm : hx5::contact::ContactSupportedAlarms(
             services_.config->GetU8(CHx5mConfigData::kLowBatterySignalField))) {
      tables_.LivePair().SetSupportedAlarm(alarm);
    }
    const auto map = tables_.Live().Bitmap();
    std::copy(map.begin(), map.end(), bitmap.begin());
  }
  if (services_.alarmEvents) services_.alarmEvents->SetApplicableEventsFromAlarms(bitmap);
  services_.postToControl(kAlarmMapSet, 0, 0, {});
}

// Writes the length and bytes of the UPS's map into the live record and its mirror under one lock,
// so that the two agree. The span points into id and is good only during this call.
void CHx5MProtocol::TakeAlarmMap(const hx5::xcp::UpsIdData& id) {
  const std::span<const std::uint8_t> map(id.alarmMap.data(), id.alarmMapLength);
  {
    std::lock_guard hold(tables_.LinkLock());
    for (hx5m::UpsUnitRecord* record : {&tables_.Live(), &tables_.Mirror()}) {
      record->SetBitmapLength(id.alarmMapLength);
      std::copy(map.begin(), map.end(), record->Bytes() + hx5m::kUpsBitmapOffset);
    }
  }
  if (services_.alarmEvents) services_.alarmEvents->SetApplicableEventsFromAlarms(map);
  services_.postToControl(kAlarmMapSet, 0, 0, {});
}

// The reader calls this with freshly read alarms. Both records get the bytes and the read time
// under one lock, so whoever holds it sees alarms and time from the same read. The mark makes the
// poll step send a status copy.
void CHx5MProtocol::StoreActiveAlarms(const std::vector<std::uint8_t>& activeBytes, std::uint32_t readTime) {
  readSinceCopy_ = true;
  std::lock_guard hold(tables_.LinkLock());
  for (hx5m::UpsUnitRecord* record : {&tables_.Live(), &tables_.Mirror()}) {
    for (std::size_t i = 0; i < activeBytes.size(); ++i) record->SetActiveByte(static_cast<int>(i), activeBytes[i]);
    record->SetTimeStamp(readTime);
  }
}

// ---- getters

std::uint16_t CHx5MProtocol::GetUpsPowerState() {
  const hx5::ups::UpsPowerState state =
      hx5::ups::UpsPowerStateFromBattery(hx5m::IsUpsLinkUp(), published_.BatteryMeters());
  powerStateUnknown_ = state.unknown;
  return state.state;
}

// Reading clears the mark: a second call gives false until GetUpsPowerState again finds the state
// unknown.
bool CHx5MProtocol::IsUpsPowerStateUnknown() { return powerStateUnknown_.exchange(false); }

std::array<std::uint8_t, hx5::ups::kUpsInfoSize> CHx5MProtocol::BuildUpsInfo() const {
  hx5::ups::UpsInfoSource source;
  // The type alone is not enough: before a valid identification the block carries just the model
  // text.
  source.identifiedXcpLink = CommType() == CHx5mConfigData::kXcpLink && xcp_.IdData().valid;
  source.limits = reader_.Limits();
  source.settings = reader_.Settings();
  // Left empty when the UPS has no such version, which the firmware text shows as "--.--".
  if (xcp_.IdData().hasSecondCpuVersion) source.secondCpuVersion = xcp_.IdData().secondCpuVersion;
  return hx5::ups::BuildUpsInfo(*services_.model, source);
}

void CHx5MProtocol::FillUpsStateReply(std::uint8_t* payload, std::size_t size) {
  constexpr std::size_t kPowerStateField = 4;
  constexpr std::size_t kFlagsField = 8;
  constexpr std::size_t kTimeField = 508;
  // The time is the last field, so a payload under 508 + 4 = 512 bytes is left untouched and not
  // filled in part.
  if (size < kTimeField + 4) return;
  hx5::fields::WriteU16(payload, kPowerStateField, GetUpsPowerState());
  const auto flags = published_.StatusFlags().ToBytes();
  std::copy(flags.begin(), flags.end(), payload + kFlagsField);
  hx5::fields::WriteU32(payload, kTimeField, Now());
}

bool CHx5MProtocol::WantsRequest(const CHx5mTelegram& telegram) { return telegram.IsId(kUpsStateTelegram); }

bool CHx5MProtocol::OnRequest163(CHx5mTelegram& telegram) {
  const std::size_t length = telegram.DataLength();
  // The data length includes the telegram's header, so only what exceeds it is payload. A telegram
  // without payload is still taken as handled.
  if (length > hx5::telegram::kPayloadOffset) {
    FillUpsStateReply(telegram.Payload(), length - hx5::telegram::kPayloadOffset);
  }
  return true;
}

// Queues the operation for the link thread and waits for its result. kCommandStopped also stands
// for a failed post or a time-out, and after a time-out the operation may still run, so that
// result does not prove that nothing was sent. Do not call it from the link thread, which would
// wait for a task in its own queue.
int CHx5MProtocol::CallOnLinkThread(std::function<int(hx5::xcp::UpsCommands&)> operation,
                                    std::uint32_t timeoutMs) {
  struct Call {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<int> result;
  };
  // Shared: a task that runs after the caller gave up still finds it.
  const auto call = std::make_shared<Call>();
  const bool posted = hx5::PostThreadTask(GetThreadId(), [this, call, operation = std::move(operation)] {
    // Runs before the mutex is taken. Otherwise a long exchange would hold the caller past its
    // time-out, since the wait needs the mutex to return.
    const int result = operation(*commands_);
    std::lock_guard hold(call->mutex);
    call->result = result;
    call->done.notify_all();
  });
  if (!posted) return hx5::xcp::kCommandStopped;
  std::unique_lock hold(call->mutex);
  // The condition also covers a result stored before the wait began and a wake-up without a
  // result.
  if (!call->done.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&call] { return call->result.has_value(); })) {
    return hx5::xcp::kCommandStopped;
  }
  return *call->result;
}

int CHx5MProtocol::ExecuteControlBlock(std::span<const std::uint8_t> payload) {
  // Copied because the task can run after a time-out, when the caller's payload may be gone.
  std::vector<std::uint8_t> block(payload.begin(), payload.end());
  return CallOnLinkThread(
      [block = std::move(block)](hx5::xcp::UpsCommands& commands) { return commands.ExecuteControlBlock(block); },
      kExecutorTimeoutMs);
}

// ---- member side

bool CHx5MProtocol::StoreRemoteUpsRecord(const std::uint8_t* record, std::size_t size, int index, bool whole) {
  const std::optional<std::uint8_t> commType = tables_.StoreRemoteUpsRecord(record, size, index, whole);
  // A record that was not accepted leaves the configuration alone; otherwise the type that came
  // with it becomes the configured communication type.
  if (!commType) return false;
  services_.config->SetU8(CHx5mConfigData::kCommunicationTypeField, *commType);
  return true;
}

// Unlike DetectAlarmChanges, this posts nothing to the self-test thread; it only returns the
// detector's count.
int CHx5MProtocol::DetectUpsAlarmChanges(int index) { return detector_.DetectUpsAlarmChanges(index, Now()); }

bool CHx5MProtocol::DetectUpsStatusChanges(int index) { return detector_.DetectUpsStatusChanges(index, Now()); }
