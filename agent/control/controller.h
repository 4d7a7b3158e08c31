// CHx5mRorIzaduvaControl: the control thread of a controller PC, and the
// base of the stand-alone and member controls, which share its message
// map. The control owns the service's data blocks (device table, segment
// schedule, group record, model record, the live alert manager), runs the
// start-up of its role as steps through the phase word of the service
// status record, starts and ends the other threads (UPS link, measurement
// log, telegram socket), serves the status monitor's requests, saves and
// rereads the data blocks when other threads ask, and ends the process
// in order.
//
// Stop: 2133 (plain) or 2143 (with a shutdown of the PC afterwards) ends
// the monitoring and starts a timer of twice the stagger delay + 1000 ms;
// its tick (2134) tells the status monitor (2025), turns posting quiet and
// asks the owner, the service-control thread, to quit with 99 after a
// stop with shutdown, else 0. That end happens once per process. A
// shutdown asked for while a plain stop is on its way is kept.
//
// Unlike the sequences, the control is not in the routing map: telegrams
// no routed thread takes come to it anyway, and the thread-wide broadcast
// reaches it by its well-known id.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/control/controller_reconciliation.h"
#include "agent/control/management_sequence_maker.h"
#include "agent/control/measure_log_start.h"
#include "agent/control/pending_block_writes.h"
#include "agent/control/power_log_export.h"
#include "agent/manager_sequences/self_test.h"
#include "agent/peers/end_monitor.h"
#include "agent/sequences/seq_base.h"
#include "agent/state/control_flags.h"
#include "agent/sequences/seq_shutdown.h"
#include "agent/state/event_record.h"
#include "agent/ups/reconfiguration.h"
#include "platform/power_events.h"

class CHx5MProtocol;
class CHx5mTimingReceiveBuffer;
class CHx5mAlertActions;
class CHx5mEventAction;
class CHx5mGroupData;
class CHx5mModelData;
class CHx5mSetLog;
class CHx5mSocketThread;
class CIpcData;
class CIpcWnd;
class CLoadObject;
class CSegmentData;
namespace hx5m {
class AlarmMapEventSource;
}

// What the control starts and talks to besides its own blocks; unset
// parts take the service's own. Tests put in their stand-ins.
struct CHx5mControlServices {
  // The IPC window (and with it the status monitor's requests).
  bool withIpcWindow = true;
  // Replaces the IPC window's power-event source; null: the system's.
  std::function<std::unique_ptr<hx5::PowerEvents>()> powerEvents;
  MeasureLogStarter measureLog;
  std::shared_ptr<CHx5mPowerLogExport> powerLog;
  ControllerReconciliation reconciliation;
  // The sequences toward the managers and a VarEzoz III client.
  ManagementSequenceMaker managementSequences;
  // The alert actions of the event action; null: the library's.
  CHx5mAlertActions* alertActions = nullptr;
  // The per-host delay factor of the stop; -1: CHx5aThread::GetStaggerDelay.
  int staggerDelay = -1;
  // What the self-test sequence asks of the UPS link; unset: the link's.
  CHx5mSelfTestServices selfTest;
  // What the power-failure shutdown sequences are given; unset parts take
  // the service's own (program execution of the library, the alarm tables).
  CHx5mShutdownServices shutdown;
};

class CHx5mRorIzaduvaControl : public CHx5mSeqBase, public hx5::ups::SegmentScheduleInit {
 public:
  static constexpr int kShutdownExitCode = 99;
  static constexpr int kScheduleSlots = 64;
  static constexpr int kUpsSlots = 4;
  explicit CHx5mRorIzaduvaControl(hx5::ThreadId ownerThreadId, CHx5mControlServices services = {});
  ~CHx5mRorIzaduvaControl() override;

  const char* GetClassName() const override { return "CHx5mRorIzaduvaControl"; }

  // Set by the service-control thread before the thread starts: whether
  // the configuration record could be read.
  void SetConfigRead(bool read) { configRead_ = read; }
  bool IsConfigRead() const { return configRead_; }

  // The role.
  virtual std::uint16_t GetOwnNodeKind() const { return 17; }
  virtual bool IsMemberControl() const { return false; }
  // 0 when shutdown requests may go ahead, else the result code that
  // refuses them: 1 without an XCP link, 7 while the XCP link is down.
  virtual int GetUpsReadiness() const;

  // The system suspends (called on the IPC window's thread, which is this
  // thread) and resumes.
  void OnSuspend() override;
  virtual void Suspend();
  virtual void Resume();
  // Once per run: the monitoring ends (the stop, 2348 and 2351).
  virtual void EndMonitoring(std::uint64_t wParam, std::int64_t lParam);
  virtual void Stop(bool withShutdown);

  // The reset of the segment schedules, from the UPS link's thread.
  void InitSegmentScheduleData(int reload) override;

  std::uint32_t StopDelayMs() const;
  // The control's event action; null before step 2125 or without a control.
  static CHx5mEventAction* GetEventAction();
  // Index 0-3 of text among the four manager entries of the configuration
  // record, compared as text; 0 when none matches.
  static int FindConfiguredManagerIndex(const char* text32);

  // A new member identity: the installation identity's head and the next
  // number no device carries, which the configuration record keeps.
  static std::string NextFreeIdentifier();
  // Set while the first start of monitoring toward the domain monitor runs.
  bool IsDomainMonitorStarting() const { return hx5m::IsDomainMonitorStarting(); }

 protected:
  bool InitInstance() override;
  int ExitInstance() override;
  void OnExit(int exitCode) override;
  void OnThreadMessage(hx5::ThreadMessage& message) override;
  void OnChildEnded(hx5::ThreadId childId) override;
  // Telegrams the control sends for others (a relayed inquiry, an event
  // alert) end without moving its start-up steps on.
  void OnAllReplied() override {}
  void OnSendFailed() override {}
  void OnReplyTimedOut() override {}

  // A member's report, the setup tools' controller search and query.
  bool OnRequest035(CHx5mTelegram& telegram) override;
  bool OnRequest229(CHx5mTelegram& telegram) override;
  bool OnRequest230(CHx5mTelegram& telegram) override;
  // A console's 113 opens the way for the alerts kept for it.
  bool OnRequest113(CHx5mTelegram& telegram) override;
  // A member removed, the domain monitor's registration, a console's
  // shutdown timings and its cancel.
  bool OnRequest130(CHx5mTelegram& telegram) override;
  bool OnRequest175(CHx5mTelegram& telegram) override;
  bool OnRequest181(CHx5mTelegram& telegram) override;
  bool OnRequest214(CHx5mTelegram& telegram) override;

  // The role's step list.
  virtual void AddRoleSteps();
  // The member's own steps and messages; false when the message is not one.
  virtual bool OnRoleMessage(hx5::ThreadMessage& /*message*/) { return false; }

  // ---- for the derived roles
  void GoOn() { AdvanceAndPost(0, 0, 1); }
  void RaisePhase(std::uint32_t phase);
  void StartSocketThread();
  void ResumeSocketSending();
  void PostOwnEvent(std::uint16_t code, std::uint32_t time = 0);
  void MarkSuspendTime();
  std::uint32_t TakeSuspendDuration();
  void PostToPowerFailureSequences(std::uint32_t message, std::uint64_t wParam);
  bool ClaimMonitoringStop();
  void ClearMonitoringStop() { monitoringStopped_ = false; }
  // Tells the domain monitor or the console that the monitoring ends.
  void StartEndMonitor(std::uint16_t value0, std::uint16_t value1, CHx5mSeqUmcUdmEndMonitor::Manager manager);
  // The stop's timer; its tick (2134) ends the control.
  void StartStopTimer(bool withShutdown);
  const CHx5mControlServices& Services() const { return services_; }
  std::array<std::uint8_t, 140>& OwnTiming() { return ownTiming_; }
  std::uint8_t& OwnTimingFlag() { return ownTimingFlag_; }
  // How the member names controller i: kind, group name, host name.
  void SetControllerNaming(int i, std::uint8_t kind, std::string groupName, std::string hostName);
  void SetControllerGroupName(int i, std::string groupName);
  // Controller i's name in the member's texts, by how it is named.
  std::string ControllerNameByNaming(int i) const;

  // What the shutdown sequences are given: the test's services, the
  // service's own where they leave a part unset.
  CHx5mShutdownServices ShutdownServicesWithDefaults() const;

 private:
  // Start-up steps.
  void OnStepDataFiles();
  void LoadAlertFiles();
  // Phase 7 for a failure whose own line has said what it means.
  void RaiseToldStartFailure();
  void OnStepIpcWindow();
  void OnStepUpsLink();
  // Started before the UPS link, which reports to it.
  bool StartSelfTest();
  void OnStepConfigurationCheck();
  void OnStepSocket();
  // The line that ends a failed start-up: what runs and what does not.
  std::string StartFailureText() const;
  void OnStepBroadcastList();
  void OnStepWaitForStatus();
  void OnStepRunning();
  void OnStartScheduleSequences();
  void OnRefreshBroadcastList();
  void LoadDataBlocks();
  void PrepareDataBlocks();
  void ApplyPendingAssignments();
  void ResetRunStates();
  void ReadRecycleInformation();
  // A step that waits for the first UPS status runs again on the link's
  // notices instead of polling.
  void OnLinkNotice();
  // The UPS link's notices clear the busy flag while the monitoring runs.
  void ClearBusyForLink();

  // Stop.
  void OnStopMessage(bool withShutdown);
  void OnEnd(std::int64_t argument);
  void OnCloseDesktopThenShutdown();

  // Requests of the status monitor.
  void OnMonitorRequest(hx5::ThreadMessage& message);
  // The answer replaces the request's data; true when the reply went out.
  bool ReplyWith(CIpcData& request, const std::uint8_t* data, std::uint32_t length);
  bool ReplyConfigRecord(CIpcData& request);
  void OnStoreTimings(CIpcData& request);
  void OnStoreSchedule(CIpcData& request);
  void OnStoreAssignment(CIpcData& request);
  void OnRegistration(CIpcData& request);
  void OnServiceStatus(CIpcData& request);
  void OnInformation(CIpcData& request);
  void OnPortNames(CIpcData& request);
  void OnStorePortNames(CIpcData& request);
  void OnMeasureRate();
  void SendOldestPopUp(bool clearMarker);
  bool SendToMonitor(CIpcData& record);
  void SendNoticeToMonitor(std::uint32_t code);
  std::array<int, kUpsSlots> PowerFailureSteps();
  // The names of the member's controllers for the status monitor.
  virtual std::array<std::string, kUpsSlots> ControllerNames() const;

  // Data blocks, alert manager, settings log.
  void SaveConfig();
  void ReloadConfig();
  void SaveDataBlocks(std::uint64_t noticeFlag);
  void ReloadDataBlocks(std::uint64_t noticeFlag);
  // The schedule sequences work their next switch-off out again.
  void TellScheduleSequencesOfChange();
  void SaveAlertCustomisation(std::uint64_t noticeFlag, std::int64_t saveFlag);
  void ReloadAlertFiles();
  void StoreApplicableEvents();
  void SetMemberState(int kind, std::uint64_t wParam, std::int64_t state);
  void OnStopStartResult(hx5::ThreadMessage& message);
  // The schedule sequence of a segment reached its switch-off: a new
  // settings-log entry collects this run's members.
  void NewScheduleLog(std::uint64_t segment);
  void RenewAlertManager(int alertType);
  void TellMonitorSettingsChanged(std::uint64_t noticeFlag);
  // False only when the write failed: a block not read whole at start is
  // left unwritten and counts as done.
  bool WriteBlock(CIpcData& block, bool unread, bool& skipLogged, const char* what);
  bool WriteConfigRecord();
  bool WriteDataBlock(DataBlock block);
  // Writes the pending blocks, then blocks, and keeps the retry timer.
  void SaveBlocks(std::initializer_list<DataBlock> blocks);
  void WritePendingBlocks(std::initializer_list<DataBlock> except = {});
  void NoteBlockWrite(DataBlock block, bool written);
  void KeepPendingWriteTimer();
  // A pending block is not read again: its file lacks the change.
  bool KeepsPendingChange(DataBlock block);
  // The ordered stop's last try.
  void WritePendingBlocksAtStop();

  // The shutdowns an operator commands (2534-2536, the telegram attached).
  static bool IsMemberShutdownRequest(std::uint32_t message);
  void OnMemberShutdownRequest(hx5::ThreadMessage& message);
  // A new settings-log entry of kind 29-31; the earlier one of the kind is
  // written out.
  void StartMemberShutdownLog(int kind);

  // Changes of management data, access codes, the device table and the
  // own address, serialised by exclusive-use slot 1.
  void OnManagementData(hx5::ThreadMessage& message, bool fromConsole);
  void OnAccessCodeChange(hx5::ThreadMessage& message, bool fromConsole);
  void OnDeviceTableChanged(std::uint64_t noticeFlag, std::int64_t holder);
  void OnOwnAddressChanged(hx5::ThreadMessage& message);
  // Tells the managers of a change: starts the access-code change
  // sequence toward the domain monitor with slot 1 held for holder with
  // reason 16; slot 1 is released when it does not start.
  void StartCodeChangeNotice(std::int32_t holder);
  // After a resume: the registered console is told to read everything
  // again, with slot 1 held for it while it does.
  void TellConsoleOfResume();
  // Shutdown-timing transfer.
  bool ApplyReceivedTimings(CHx5mTelegram& telegram, bool allSegments);

  // Domain monitor, uninstall, VarEzoz III.
  void OnDomainMonitorHealthCheck();
  void OnDomainMonitorStart();
  void StartFirstMonitoring();
  void OnUninstall();
  void OnVarEzozStart(hx5::ThreadMessage& message);
  void OnManagerUnregistered();

  // Makes and starts a sequence of kind; false (and nothing left running)
  // when it cannot be made or started. started: its thread id.
  bool StartManagementSequence(ManagementSequence kind, const std::vector<std::uint8_t>& payload,
                               hx5::ThreadId* started = nullptr);
  // The request becomes its reply with code and is sent.
  void Answer(std::unique_ptr<CHx5mTelegram> request, std::uint8_t code);

  // UPS status copies, UPS events, power failures and the summary.
  void OnStatusCopy();
  void OnUpsEvent(std::unique_ptr<CHx5mEventRecord> event, std::int64_t upsIndex);
  void ScheduleEventActions(std::unique_ptr<CHx5mEventRecord> event);
  void OnRunEventActions(hx5::ThreadMessage& message);
  void SendEventAlerts(const CHx5mEventRecord& event, int level);
  void WriteEventCommLog(std::uint16_t code);
  void PostMeasureMarkers(const CHx5mEventRecord& event);
  std::string ControllerNameForEvent(int index) const;
  void OnPowerFailure(std::uint64_t mask, std::int64_t lParam);
  void StartPowerFailureSequence(int mask, int ups);
  void SendPowerRestoredNotices(int mask, int ups);
  std::uint32_t PowerFailureElapsed(int ups) const;
  void OnStatusSummary(bool forceSend);
  void OnSegmentState(int segment, int state);
  void OnDeliverDeferredAlert();

  CHx5mControlServices services_;
  const int staggerDelay_;
  bool configRead_ = false;
  // A failure of the start-up that no line has told yet: the phase-7 line
  // at the wait for the first UPS status is written only for such.
  bool startFailureUntold_ = false;
  // The alert files could not be read at the first step (nor by a reload
  // since): their customisation is not written over them in this run.
  bool alertFilesUnread_ = false;
  bool alertFilesSkipLogged_ = false;

  // The blocks; the UPS link uses them, so it is declared after them and
  // ends first.
  std::unique_ptr<CLoadObject> devices_;
  std::unique_ptr<CSegmentData> segments_;
  std::unique_ptr<CHx5mGroupData> group_;
  std::unique_ptr<CHx5mModelData> model_;
  bool modelRead_ = false;
  // Blocks whose file could not be read whole at start: not written back
  // in this run, so the file stays as it is.
  bool devicesUnread_ = false;
  bool segmentsUnread_ = false;
  bool groupUnread_ = false;
  bool devicesSkipLogged_ = false;
  bool segmentsSkipLogged_ = false;
  bool groupSkipLogged_ = false;
  bool configSkipLogged_ = false;
  PendingBlockWrites pendingWrites_;
  int segmentsInUse_ = 0;

  std::unique_ptr<CIpcWnd> ipcWindow_;  // lives on this thread
  std::unique_ptr<CHx5mEventAction> eventAction_;
  std::unique_ptr<hx5m::AlarmMapEventSource> alarmEvents_;
  std::unique_ptr<CHx5MProtocol> link_;
  CHx5mSocketThread* socketThread_ = nullptr;  // a child; null once it ended
  hx5::ThreadId measureLogId_ = 0;
  hx5::ThreadId selfTestId_ = 0;
  hx5::ThreadId broadcastWorker_ = 0;
  std::uint32_t broadcastTimer_ = 0;

  // Sequences of later handlers; null until they exist. The power-failure
  // sequences are in the shutdown-sequence table (lock D).
  std::array<CHx5mSeqBase*, kScheduleSlots> scheduleSequences_{};

  // Settings-log entries: the member shutdowns (kinds 29-31) and one per
  // segment of the power-failure (32) and schedule (81) runs.
  std::array<std::unique_ptr<CHx5mSetLog>, 3> memberShutdownLogs_;
  std::array<std::unique_ptr<CHx5mSetLog>, kScheduleSlots> powerFailureLogs_;
  std::array<std::unique_ptr<CHx5mSetLog>, kScheduleSlots> scheduleLogs_;

  // A member's identification of its controllers.
  std::array<std::string, kUpsSlots> controllerGroupNames_;
  std::array<std::string, kUpsSlots> controllerHostNames_;
  std::array<std::uint8_t, kUpsSlots> identificationKinds_{};
  std::array<std::uint8_t, 140> ownTiming_{};
  std::uint8_t ownTimingFlag_ = 0;

  int initialCopyCountdown_ = 2;
  // Events whose actions wait for their delay, by timer id.
  std::map<std::uint32_t, std::unique_ptr<CHx5mEventRecord>> delayedActions_;
  // Alert telegrams kept until a console announces itself, oldest first.
  std::deque<std::unique_ptr<CHx5mTelegram>> deferredConsoleAlerts_;
  std::time_t suspendTime_ = 0;
  bool monitoringStopped_ = false;
  std::uint32_t waitingStep_ = 0;  // a step that waits for the UPS link's notices
  bool withShutdown_ = false;
  bool stopping_ = false;
  bool quitting_ = false;  // the first quit request came
  bool linkWasPolling_ = false;  // at the suspend
  std::uint32_t stopTimerId_ = 0;
  std::uint32_t noticeTimerId_ = 0;

  std::unique_ptr<CHx5mTimingReceiveBuffer> timingBuffer_;
  hx5::ThreadId healthCheckId_ = 0;
  hx5::ThreadId startMonitorFirstId_ = 0;
};
