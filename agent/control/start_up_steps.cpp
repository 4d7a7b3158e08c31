// The start-up steps of the controller and stand-alone roles (the member's
// own steps are in member.cpp), and the schedule sequences' start.
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/alerts/alarm_map_event_source.h"
#include "agent/alerts/broadcast_list.h"
#include "agent/alerts/control_event_action.h"
#include "agent/alerts/event_action.h"
#include "agent/control/control_messages.h"
#include "agent/control/controller.h"
#include "agent/control/monitor_request_check.h"
#include "agent/control/service_status_fill.h"
#include "agent/control/stale_temporaries.h"
#include "agent/manager_sequences/self_test.h"
#include "agent/sequences/seq_schedule_shutdown.h"
#include "agent/state/control_flags.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "agent/ups/link_thread.h"
#include "common/alerts/alert_files.h"
#include "common/alerts/alert_manager.h"
#include "common/alerts/live_alert_manager.h"
#include "common/file_names.h"
#include "common/ipc/ipc_wnd.h"
#include "common/records/config_data.h"
#include "common/records/data_file_load.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/model_data.h"
#include "common/records/record_fields.h"
#include "common/records/recycle_info.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "platform/diag_log.h"
#include "platform/locations.h"
#include "platform/time_source.h"

namespace {

namespace msg = hx5m::control;
using hx5::fields::ReadU16;
using hx5::fields::WriteText;
using hx5::fields::WriteU16;
using hx5::records::DataFileLoad;
using Config = CHx5mConfigData;
using Group = CHx5mGroupData;
using GroupLock = std::lock_guard<hx5::CriticalSection>;

constexpr std::size_t kHostNameSize = 50;
constexpr std::size_t kUpsTextSize = Group::kUpsTextSize;
constexpr std::uint16_t kDomainMonitorKind = 49;

// Loads one block; true when the file is to be left as it is in this run:
// it could not be read, or entries of it were refused.
template <typename Block>
bool LoadBlock(Block& block, bool* unreadable) {
  // The defaults are handed over as a callback for the loader to use when the file gives no usable
  // content. Only a block that was really read is searched for impossible entries; an outcome that
  // is neither read nor unreadable gives false for both results, so the file may be written.
  const DataFileLoad outcome = hx5::records::LoadDataFile(block, [&block] { block.SetDefaults(); });
  *unreadable = outcome == DataFileLoad::kUnreadable;
  if (outcome == DataFileLoad::kRead) return block.RefuseImpossibleEntries() > 0;
  return *unreadable;
}

// "A", "A and B", "A, B and C".
std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // With three names, the second is preceded by a comma and the third by "and"; a single name
    // gets no separator, and an empty list gives an empty text.
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// One line for every alert file and the map that could not be read: which
// they are, and what the service does without them.
std::string AlertFilesFailureText(const std::vector<std::string>& unread, bool alertFiles, bool alarmMap,
                                  bool member) {
  std::vector<std::string> names;
  for (const std::string& path : unread) names.push_back(hx5::FileNameOf(path));
  // The list can be empty when the alarm map loaded and the alert files failed without a path
  // being reported; the general wording then stands in for the names.
  std::string text = (names.empty() ? std::string("the alert files") : Listed(names)) + " in " +
                     GetProgramFolder() + " cannot be read";
  if (member) {
    text += ": the start-up goes on, marked failed (phase 7)";
  } else {
    text += ", so the start-up stops in phase 7: no scheduled shutdown will run and the service never "
            "reaches its running phase; the UPS is still monitored and a power failure still shuts this PC "
            "down as set";
  }
  // The two consequences are added independently, so a start without both the alert files and the
  // map names both.
  if (!alertFiles) text += "; events are raised with the default text and without alert actions";
  if (!alarmMap) {
    text += "; no UPS alarm other than a power failure raises its own event, so a low battery does not hurry a "
            "countdown";
  }
  return text + " (hx5data make-config puts the shipped files in place)";
}

}  // namespace

// ---- 2124: data files, alert files and version

void CHx5mRorIzaduvaControl::OnStepDataFiles() {
  // The order matters: leftovers of interrupted rewrites go before a file is loaded, and the
  // blocks are loaded before PrepareDataBlocks changes them. Failures on the way raise the failed
  // phase but do not stop the step; GoOn is reached in any case, and OnStepWaitForStatus later
  // ends the start-up.
  BuildLocalAddressList();
  RaisePhase(hx5m::kPhaseDataFiles);
  RemoveStaleTemporaryFiles(GetProgramFolder());

  LoadAlertFiles();

  LoadDataBlocks();
  if (hx5m::GetConfigData() == nullptr) {
    hx5::DiagLog(hx5::Severity::kError, "Control: no configuration record; the start-up is incomplete");
    RaisePhase(hx5m::kPhaseStartFailed);
  } else {
    PrepareDataBlocks();
  }
  // The record object can exist although its file was not read, so this is tested apart from the
  // null check above.
  if (!configRead_) RaisePhase(hx5m::kPhaseStartFailed);
  GoOn();
}

void CHx5mRorIzaduvaControl::LoadAlertFiles() {
  const std::shared_ptr<CHx5mAlertManager> manager = GetLiveAlertManager();
  std::vector<std::string> unread;
  // Without a live manager both flags become false through the short circuit, and the start is
  // reported as failed just as if the files were unreadable.
  const bool alertFiles = manager && manager->Load(hx5::alerts::kCustomisation, &unread) != 0;
  const bool alarmMap = manager && manager->LoadAlarmMap() != 0;
  // Covers the alert files but not the map. OnStepIpcWindow loads the same files again and uses
  // this flag to avoid reporting the same failure twice.
  alertFilesUnread_ = !alertFiles;
  if (alertFiles && alarmMap) return;
  if (!alarmMap) unread.push_back(GetProgramFolder() + hx5::files::kAlarmMap);
  hx5::DiagLogf(hx5::Severity::kError, "Control: %s",
                AlertFilesFailureText(unread, alertFiles, alarmMap, IsMemberControl()).c_str());
  RaiseToldStartFailure();
}

void CHx5mRorIzaduvaControl::LoadDataBlocks() {
  // An unread model record does not fail the start; modelRead_ merely keeps its text out of the
  // group record in PrepareDataBlocks.
  if (model_) modelRead_ = hx5::records::LoadDataBlock(*model_) == DataFileLoad::kRead;
  bool unreadable = false;
  // The kept flag and the failure differ: refused entries set devicesUnread_, so the file is left
  // as it is, but only an unreadable file counts as failed. Each LoadBlock call overwrites
  // unreadable, hence the running failed value.
  devicesUnread_ = LoadBlock(*devices_, &unreadable);
  bool failed = unreadable;
  {
    std::lock_guard<hx5::CriticalSection> lock(segments_->Lock());
    segmentsUnread_ = LoadBlock(*segments_, &unreadable);
  }
  failed = failed || unreadable;
  groupUnread_ = LoadBlock(*group_, &unreadable);
  failed = failed || unreadable;
  if (failed) RaisePhase(hx5m::kPhaseStartFailed);
}

// Carries out the device moves stored in the segment entries: each pending pair names a device
// index, and the matching device gets the number of the segment that holds the pair. The segment
// lock is taken before the group lock, as in ResetRunStates; opposite orders could deadlock.
void CHx5mRorIzaduvaControl::ApplyPendingAssignments() {
  std::lock_guard<hx5::CriticalSection> schedule(segments_->Lock());
  GroupLock lock(group_->GroupLock());
  for (int s = 0; s < CSegmentData::kSegments; ++s) {
    std::uint8_t* entry = segments_->GetSegment(s);
    // The number stored in the entry is what goes into the device, not the array position s.
    const std::uint16_t number = ReadU16(entry, CSegmentData::kEntryNumber);
    for (int pair = 0; pair < CSegmentData::kPendingPairs; ++pair) {
      // A pair is four bytes, a 16-bit flag followed by a 16-bit device index. Pair 2, for
      // example, has its flag at kEntryPending + 8 and its index at kEntryPending + 10; a flag
      // other than 1 means nothing is pending.
      const std::size_t at = CSegmentData::kEntryPending + 4 * static_cast<std::size_t>(pair);
      if (ReadU16(entry, at) != 1) continue;
      const std::uint16_t index = ReadU16(entry, at + 2);
      for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
        if (devices_->IsDeviceInUse(slot) && devices_->GetDeviceIndex(slot) == index) {
          WriteU16(devices_->GetDevice(slot), CLoadObject::kSegmentField, number);
          break;
        }
      }
      // Cleared even when no device had that index, so a pair is used up once and cannot move a
      // device that later receives the index.
      WriteU16(entry, at, 0);
      WriteU16(entry, at + 2, 0xFFFF);
    }
  }
  segmentsInUse_ = segments_->GetSegmentCount();
}

// The configuration record must exist; OnStepDataFiles calls this only after checking for it.
// Stored moves are applied first, then the texts of this PC are refreshed, and the run states are
// reset at the end.
void CHx5mRorIzaduvaControl::PrepareDataBlocks() {
  Config& config = *hx5m::GetConfigData();
  ApplyPendingAssignments();

  std::uint8_t* group = group_->Data();
  std::uint8_t* device0 = devices_->GetDevice(0);
  const std::string ownAddress = GetOwnAddressText();
  bool newGroup;
  {
    GroupLock lock(group_->GroupLock());
    // Remembered for the rest of the method. The marker itself stays set until
    // OnStepConfigurationCheck clears it.
    newGroup = ReadU16(group, Group::kGroupMarkerField) == Group::kNewGroupMarker;
    // Only a group that was already set up has its stored event bits passed to the alert manager;
    // a new group's bits are not used.
    if (!newGroup) {
      if (const auto manager = GetLiveAlertManager()) {
        manager->SetApplicableEventBits(group + Group::kApplicableEventsField);
      }
    }
    WriteU16(group, Group::kStartedField, 1);

    // System text, host name, access codes and version are written at every start, not just for a
    // new group, so a change on this PC since the last run replaces the stored text.
    const std::string osText = GetOsVersionText();
    WriteText(group, Group::kOsTextField, Group::kOsTextSize, osText);
    WriteText(device0, CLoadObject::kOsTextField, CLoadObject::kOsTextSize, osText);
    WriteText(group, Group::kHostNameField, kHostNameSize, GetLocalHostName());
    group_->SetAccessCodeRecord(config.GetAccessCodeRecord(0).data());

    // First-time set-up: device 0 is this PC's own entry and gets its name as "host(system)" and
    // its address, the group takes its name from the configuration record, and the UPS link is
    // asked to reconfigure.
    if (newGroup) {
      hx5::ups::SetReconfigurationRequest(hx5::ups::kReconfigureAlways);
      char name[CLoadObject::kNameSize + 64];
      std::snprintf(name, sizeof name, "%s(%s)", GetLocalHostName().c_str(), GetOsShortName().c_str());
      WriteText(device0, CLoadObject::kNameField, CLoadObject::kNameSize, name);
      WriteText(device0, CLoadObject::kAddressField, CLoadObject::kAddressSize, ownAddress);
      WriteText(group, Group::kOwnNameField, Group::kOwnNameSize, ownAddress);
      WriteText(group, Group::kGroupNameField, Group::kGroupNameSize,
                config.GetText(Config::kGroupNameField, Config::kGroupNameSize));
      // The member has no serial port to record. For the other roles a port text without a COM
      // number fails the start and leaves the stored port number as it was.
      if (!IsMemberControl()) {
        const std::string port = config.GetText(Config::kUpsPortField, Config::kPortTextSize);
        const std::optional<unsigned> number = msg::ComPortNumber(port);
        if (!number) {
          hx5::DiagLogf(hx5::Severity::kError,
                        "Control: the UPS port \"%s\" of the configuration record is no COM port name; "
                        "the start-up is incomplete",
                        port.c_str());
          RaisePhase(hx5m::kPhaseStartFailed);
        } else {
          WriteU16(group, Group::kSerialPortField, static_cast<std::uint16_t>(*number));
        }
      }
      // Placeholders until real texts are known. They must be written before the model text
      // further down, which replaces the first of them when the model record was read.
      for (std::size_t field : {Group::kModelTextField, Group::kUpsSecondTextField, Group::kUpsFirstTextField,
                                Group::kFirmwareTextField}) {
        WriteText(group, field, kUpsTextSize, "-");
      }
    }

    const std::string version = msg::ProductVersionText();
    WriteText(device0, CLoadObject::kVersionField, CLoadObject::kVersionSize, version);
    WriteText(group, Group::kVersionTextField, Group::kVersionTextSize, version);
    if (model_ && modelRead_ && !IsMemberControl()) {
      WriteText(group, Group::kModelTextField, kUpsTextSize, model_->GetModelText());
    }
  }
  if (GetOwnNodeKind() == 17) {
    group_->SetOwnNameAndPort(*devices_, ownAddress, GetMemberUdpPort());
    hx5m::NotifySegmentChanged(1);
  }
  ResetRunStates();
}

void CHx5mRorIzaduvaControl::ResetRunStates() {
  {
    // Run states loaded from file describe the previous run, so summaries and the states of
    // segments in use return to 0 before anything reads them as current.
    std::lock_guard<hx5::CriticalSection> schedule(segments_->Lock());
    GroupLock lock(group_->GroupLock());
    WriteU16(group_->Data(), Group::kSummaryField, 0);
    WriteU16(group_->Data(), Group::kSecondSummaryField, 0);
    for (int s = 0; s < CSegmentData::kSegments; ++s) {
      std::uint8_t* entry = segments_->GetSegment(s);
      if (ReadU16(entry, CSegmentData::kEntryInUse) != 0) WriteU16(entry, CSegmentData::kEntryState, 0);
    }
    for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
      if (!devices_->IsDeviceInUse(slot)) continue;
      // A valid device that is not a controller starts as not in contact until it is heard from;
      // controllers and entries not marked valid start as in contact. Unused slots keep their
      // state.
      const bool managed =
          devices_->IsDeviceValid(slot) && devices_->GetNodeKind(slot) != CLoadObject::kNodeKindController;
      devices_->SetDeviceState(slot, managed ? CLoadObject::kStateNotInContact : CLoadObject::kStateInContact);
    }
  }
  // Taken after the segment and group locks are gone, so the three are not held together. With
  // both fields at 0, OnStatusSummary sends no group status until the domain monitor or a console
  // is registered again.
  if (Config* config = hx5m::GetConfigData()) {
    std::lock_guard lock(config->RecordLock());
    config->SetU8(Config::kDomainMonitorRegisteredField, 0);
    config->SetU8(Config::kConsoleLinkField, 0);
  }
}

// ---- 2125: IPC window, event action, measurement log, installation events

void CHx5mRorIzaduvaControl::OnStepIpcWindow() {
  if (services_.withIpcWindow) {
    ipcWindow_ = std::make_unique<CIpcWnd>(*this, IpcWndSettings::Service());
    if (services_.powerEvents) ipcWindow_->UsePowerEvents(services_.powerEvents());
  }
  CHx5mEventActionServices actions;
  actions.actions = services_.alertActions;
  eventAction_ = std::make_unique<CHx5mEventAction>(GetLiveAlertManager(), actions);
  // A failure here marks the start as failed but the step carries on, so events can still be
  // posted through the event action.
  if (eventAction_->Initialise(hx5::alerts::kCustomisation) == 0) {
    // The same files as at the first step, which told them already.
    if (alertFilesUnread_) {
      RaiseToldStartFailure();
    } else {
      RaisePhase(hx5m::kPhaseStartFailed);
    }
  }
  // The console's alert-setting telegrams run on this thread with it.
  hx5m::SetControlEventAction(eventAction_.get());

  // The member role runs without a measurement log. For the other roles a log that cannot start
  // ends the step chain, because the return skips GoOn.
  if (!IsMemberControl()) {
    const hx5::ThreadId id = services_.measureLog(*this);
    if (id == 0) {
      hx5::DiagLog(hx5::Severity::kError, "Control: the measurement log cannot be started; the start-up stops");
      RaisePhase(hx5m::kPhaseStartFailed);
      return;
    }
    measureLogId_ = id;
    hx5m::SetKnownThreadId(hx5m::KnownThread::kLogMeasure, id);
    // Holds the control thread for one second after the log's start; messages to the control wait
    // in its queue meanwhile.
    hx5::Sleep(1000);
  }
  // Comes before the service-started event, so after an installation the events are posted in the
  // order uninstalled, installed, started.
  ReadRecycleInformation();
  PostOwnEvent(msg::kEventServiceStarted);
  GoOn();
}

void CHx5mRorIzaduvaControl::ReadRecycleInformation() {
  CHx5mRecycleInfo recycle;
  recycle.ReadFile();
  // Any status other than a fresh installation leaves both the event list and the reconfiguration
  // request untouched.
  if (recycle.GetManagementFileStatus() != CHx5mRecycleInfo::kInstall) return;
  // Carries the recorded time of the uninstallation, since the event is posted long after it
  // happened; the installed event is posted without a time of its own.
  PostOwnEvent(msg::kEventUninstalled, recycle.GetUninstallTime());
  PostOwnEvent(msg::kEventInstalled);
  hx5::ups::SetReconfigurationRequest(hx5::ups::kReconfigureDecide);
}

// ---- 2126: UPS link

void CHx5mRorIzaduvaControl::OnStepUpsLink() {
  RaisePhase(hx5m::kPhaseUpsLink);
  // The self-test sequence must be running before the link, which reports to it. If it cannot
  // start, no link is made and the step chain ends.
  if (!StartSelfTest()) {
    hx5::DiagLog(hx5::Severity::kError, "Control: the self-test sequence cannot be started; the start-up stops");
    RaisePhase(hx5m::kPhaseStartFailed);
    return;
  }
  if (!configRead_) {
    // With a zeroed record there is no UPS to reach (the service-control
    // thread has said so).
    GoOn();
    return;
  }
  // The link receives plain pointers to blocks that this control owns, and to the control itself
  // as scheduleInit, so these objects must outlive the link thread.
  hx5::ups::UpsLinkServices services;
  services.config = hx5m::GetConfigData();
  services.model = model_.get();
  services.segments = segments_.get();
  services.devices = devices_.get();
  services.group = group_.get();
  services.scheduleInit = this;
  alarmEvents_ = std::make_unique<hx5m::AlarmMapEventSource>();
  services.alarmEvents = alarmEvents_.get();
  link_ = std::make_unique<CHx5MProtocol>(GetThreadId(), std::move(services));
  // Published before the thread is created, so that messages for the link can be addressed from
  // its first moment, and withdrawn if creation fails.
  hx5m::SetKnownThreadId(hx5m::KnownThread::kProtocol, link_->GetThreadId());
  if (!link_->CreateThread()) {
    hx5m::SetKnownThreadId(hx5m::KnownThread::kProtocol, 0);
    hx5::DiagLog(hx5::Severity::kError, "Control: the UPS link thread cannot be started; the start-up stops");
    // An empty link_ is what later steps go by: OnStepConfigurationCheck does not wait for a
    // notice, and StartFailureText does not claim that the UPS is monitored.
    link_.reset();
    RaisePhase(hx5m::kPhaseStartFailed);
    return;
  }
  GoOn();
}

bool CHx5mRorIzaduvaControl::StartSelfTest() {
  auto selfTest = std::make_unique<CHx5mSeqSelfTest>(GetThreadId(), services_.selfTest);
  // Read before the move below, after which selfTest is empty.
  const hx5::ThreadId id = selfTest->GetThreadId();
  // Known before it runs: the UPS link reports to it from its first read.
  hx5m::SetKnownThreadId(hx5m::KnownThread::kSelfTest, id);
  if (!StartChildThread(std::move(selfTest))) {
    hx5m::SetKnownThreadId(hx5m::KnownThread::kSelfTest, 0);
    return false;
  }
  selfTestId_ = id;
  return true;
}

// ---- 2127: the first configuration check

void CHx5mRorIzaduvaControl::OnStepConfigurationCheck() {
  const Config* config = hx5m::GetConfigData();
  // While a reconfiguration request is open the step parks itself: it records its number and
  // returns without GoOn, and OnLinkNotice posts it again. The test of link_ is essential, because
  // without a link no notice would come and the start-up would wait for good.
  if (config && config->GetCommunicationType() == Config::kXcpLink && link_ &&
      hx5::ups::GetReconfigurationRequest() != hx5::ups::kReconfigureNone) {
    waitingStep_ = msg::kStepConfigurationCheck;  // the link's next notice runs it again
    return;
  }
  {
    // Cleared once the check has let the start-up pass, so the group counts as new up to this
    // point.
    GroupLock lock(group_->GroupLock());
    WriteU16(group_->Data(), Group::kGroupMarkerField, 0);
  }
  hx5m::NotifySegmentChanged(1);
  GoOn();
}

// ---- 2130: telegram socket

void CHx5mRorIzaduvaControl::OnStepSocket() {
  RaisePhase(hx5m::kPhaseSocket);
  StartSocketThread();
  GoOn();
}

// ---- 2131, 2138: the network-message destination list

void CHx5mRorIzaduvaControl::OnStepBroadcastList() {
  // The first refresh is posted at once because the timer's first tick comes only after 180,000
  // ms, three minutes; later refreshes follow from the timer.
  PostMessageWithRetry(msg::kRefreshBroadcastList, 0, 0, 100);
  broadcastTimer_ = CreateTimer(180000, msg::kRefreshBroadcastList, 0);
  GoOn();
}

void CHx5mRorIzaduvaControl::OnRefreshBroadcastList() {
  // A non-zero id marks a refresh under way, and requests that arrive meanwhile are dropped rather
  // than queued. The walk runs on a worker so that the control thread can go on handling its
  // messages.
  if (broadcastWorker_ != 0) return;  // the last refresh still walks the network
  broadcastWorker_ = BeginWorkerThread([](CHx5aThread& control) {
    RefreshLiveBroadcastList();
    control.PostNotifyMessage(0);
  });
  // The id is still 0 when no worker could be started, so the timer's next tick tries again.
  if (broadcastWorker_ == 0) RaisePhase(hx5m::kPhaseStartFailed);
}

// ---- 2136, 2137: the first UPS status, then running

void CHx5mRorIzaduvaControl::OnStepWaitForStatus() {
  // Tested before the failed phase: while the control is busy the step waits for a link notice,
  // and the verdict on the start-up is given when it runs again.
  if (hx5m::IsControlBusy()) {
    waitingStep_ = msg::kStepWaitForStatus;
    return;
  }
  // Failures that let earlier steps go on take effect here. Without GoOn the running step is not
  // reached, so no schedule sequences start; the text is logged just when the failure has not been
  // reported yet.
  if (hx5m::IsServicePhase(hx5m::kPhaseStartFailed)) {
    if (startFailureUntold_) hx5::DiagLogf(hx5::Severity::kError, "Control: %s", StartFailureText().c_str());
    return;
  }
  GoOn();
}

// Builds the list from the members that exist now rather than from the steps that ran, so a link
// that failed to start is not claimed as running.
std::string CHx5mRorIzaduvaControl::StartFailureText() const {
  // What the steps before this one started goes on; only what follows the
  // first UPS status is left out.
  std::string running;
  const auto add = [&running](const char* what) {
    if (!running.empty()) running += ", ";
    running += what;
  };
  if (link_) add("the UPS is monitored, and a power failure shuts down as set");
  if (socketThread_ != nullptr) add("telegrams of members and consoles are answered");
  if (ipcWindow_) add("the status monitor is answered");
  if (running.empty()) running = "nothing but the service itself";
  return "the start-up failed (phase 7): schedule shutdowns do not run and the service does not reach its "
         "running phase; still running: " +
         running;
}

void CHx5mRorIzaduvaControl::OnLinkNotice() {
  if (waitingStep_ == 0) return;
  const std::uint32_t step = waitingStep_;
  // Cleared before posting, so two notices in a row do not run the step twice; a step that still
  // has to wait sets it again.
  waitingStep_ = 0;
  // A notice is ignored when the start-up is no longer at the step that was waiting, as running it
  // then would repeat work.
  if (FindStep(step) == GetCurrentStep()) PostCurrentStep(0, 0);
}

void CHx5mRorIzaduvaControl::OnStepRunning() {
  RaisePhase(hx5m::kPhaseRunning);
  const Config* config = hx5m::GetConfigData();
  // Posted before the schedule start, and as messages rather than direct calls, so both are
  // handled after this step has returned.
  if (config && config->GetU16(Config::kManagerNodeKindField) == kDomainMonitorKind) {
    PostMessageWithRetry(msg::kDomainMonitorStart, 0, 0, 100);
  }
  PostMessageWithRetry(msg::kStartScheduleSequences, 0, 0, 100);
  // The step list ends here: the control runs on its messages.
}

// The schedule sequence has its own constant for the message it posts to the control. The build
// stops if the two numbers drift apart, which would otherwise lose the message silently.
static_assert(msg::kNewScheduleLog == CHx5mSeqScheduleShutDown::kControlNewScheduleLog);

void CHx5mRorIzaduvaControl::OnStartScheduleSequences() {
  const Config* config = hx5m::GetConfigData();
  if (!config || config->GetCommunicationType() != Config::kXcpLink) return;
  {
    // The first configuration check may have set the segments up since
    // step 2124 counted them.
    std::lock_guard<hx5::CriticalSection> lock(segments_->Lock());
    segmentsInUse_ = segments_->GetSegmentCount();
  }
  CHx5mScheduleShutdownServices services;
  services.runCommand = ShutdownServicesWithDefaults().runCommand;
  // Bounded by the segments in use and by the size of the slot array, whichever is smaller.
  for (int s = 0; s < segmentsInUse_ && s < kScheduleSlots; ++s) {
    // A slot that already has a sequence is skipped, so this message can come more than once
    // without two sequences switching the same segment.
    if (scheduleSequences_[static_cast<std::size_t>(s)] != nullptr) continue;
    auto sequence = std::make_unique<CHx5mSeqScheduleShutDown>(GetThreadId(), s, 0, services);
    // The plain pointer is kept because ownership passes to StartChildThread. It is stored only
    // after a successful start, so a slot that failed stays null and a later message can try it
    // again.
    CHx5mSeqScheduleShutDown* raw = sequence.get();
    if (!StartChildThread(std::move(sequence))) {
      hx5::DiagLogf(hx5::Severity::kError,
                    "Control: the schedule shutdown of load segment %d cannot be started; the segments after it "
                    "are not switched by schedule",
                    s);
      RaisePhase(hx5m::kPhaseStartFailed);
      // Returns instead of trying the next segment: sequences already started keep running, and
      // the rest have none.
      return;
    }
    scheduleSequences_[static_cast<std::size_t>(s)] = raw;
  }
}
