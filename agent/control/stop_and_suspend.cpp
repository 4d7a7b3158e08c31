// Suspend, resume, the end of monitoring and the stop of the controller
// and stand-alone roles (the member's bodies are in member.cpp), and the
// end of the control thread.
#include <atomic>
#include <mutex>

#include "agent/control/control_messages.h"
#include "agent/control/controller.h"
#include "agent/peers/end_monitor.h"
#include "agent/routing/socket_thread.h"
#include "agent/sequences/thread_broadcast.h"
#include "agent/state/control_flags.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/segment_state.h"
#include "agent/state/shutdown_sequence_table.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "agent/ups/link_thread.h"
#include "common/ipc/ipc_data.h"
#include "common/ipc/ipc_wnd.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "platform/diag_log.h"
#include "platform/service_notify.h"
#include "platform/time_source.h"

namespace {

namespace msg = hx5m::control;
using Config = CHx5mConfigData;

// The end of the control happens once per process, however many stops and
// timer ticks arrive.
std::atomic<bool> controlEnded{false};

bool ConfigByte(std::size_t field) {
  const Config* config = hx5m::GetConfigData();
  return config && config->GetU8(field) != 0;
}

}  // namespace

// ---- helpers shared with the member

bool CHx5mRorIzaduvaControl::ClaimMonitoringStop() {
  if (monitoringStopped_) return false;
  monitoringStopped_ = true;
  return true;
}

void CHx5mRorIzaduvaControl::MarkSuspendTime() { suspendTime_ = hx5::CurrentTime(); }

std::uint32_t CHx5mRorIzaduvaControl::TakeSuspendDuration() {
  const std::time_t now = hx5::CurrentTime();
  const std::uint32_t seconds = now > suspendTime_ ? static_cast<std::uint32_t>(now - suspendTime_) : 0;
  suspendTime_ = static_cast<std::time_t>(seconds);
  return seconds;
}

void CHx5mRorIzaduvaControl::PostToPowerFailureSequences(std::uint32_t message, std::uint64_t wParam) {
  hx5m::LockSegmentStateD();
  for (int i = 0; i < hx5m::kShutdownSequenceSlots; ++i) {
    if (CHx5mSeqShutDown* sequence = hx5m::FindShutdownSequence(i)) {
      sequence->PostMessageWithRetry(message, wParam, 0, 100);
    }
  }
  hx5m::UnlockSegmentStateD();
}

void CHx5mRorIzaduvaControl::StartEndMonitor(std::uint16_t value0, std::uint16_t value1,
                                             CHx5mSeqUmcUdmEndMonitor::Manager manager) {
  if (!StartChildThread(std::make_unique<CHx5mSeqUmcUdmEndMonitor>(GetThreadId(), value0, value1, manager))) {
    hx5::DiagLogf(hx5::Severity::kError, "Control: the %s is not told of the end of monitoring",
                  manager == CHx5mSeqUmcUdmEndMonitor::Manager::kConsole ? "console" : "domain monitor");
  }
}

// ---- suspend and resume

void CHx5mRorIzaduvaControl::OnSuspend() { Suspend(); }

void CHx5mRorIzaduvaControl::Suspend() {
  if (hx5m::IsSuspendFlag()) return;
  hx5m::SetSuspendFlag();
  if (!ClaimMonitoringStop()) return;
  MarkSuspendTime();
  hx5m::SetControlBusy(true);
  // A polling link stops at its next poll; a link still connecting goes on
  // trying (threads are not suspended here), which a sleeping machine
  // cannot disturb.
  linkWasPolling_ = link_ && hx5m::IsUpsLinkUp();
  if (linkWasPolling_) link_->ClearRunning();
  for (CHx5mSeqBase* sequence : scheduleSequences_) {
    if (sequence) sequence->PostMessageWithRetry(msg::kSequenceSuspend, 0, 0, 100);
  }
  PostToPowerFailureSequences(msg::kSequenceSuspend, 0);
  hx5m::PostToLogMeasure(msg::kLogMeasureStop);
  hx5m::BroadcastThreadMessage(msg::kEndMonitoringForSuspend, 0, 1);
  hx5m::BroadcastThreadMessage(msg::kSuspendNotice);
  if (socketThread_) socketThread_->PostMessageWithRetry(msg::kSocketFlushOutstanding, 0, 0, 100);
  if (ConfigByte(Config::kDomainMonitorRegisteredField)) {
    StartEndMonitor(0, 0, CHx5mSeqUmcUdmEndMonitor::Manager::kDomainMonitor);
    if (Config* config = hx5m::GetConfigData()) config->SetU8(Config::kDomainMonitorRegisteredField, 0);
  }
  hx5m::ReleaseExclusiveUse(1);
  hx5::Sleep(1000);
  PostOwnEvent(msg::kEventSuspended);
}

void CHx5mRorIzaduvaControl::Resume() {
  ReloadDataBlocks(1);
  {
    std::lock_guard<hx5::CriticalSection> lock(group_->GroupLock());
    for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
      if (devices_->IsDeviceInUse(slot) && devices_->GetNodeKind(slot) == CLoadObject::kNodeKindMember) {
        devices_->SetDeviceState(slot, CLoadObject::kStateNotInContact);
      }
    }
  }
  hx5m::NotifySegmentChanged(1);
  ResumeSocketSending();
  ClearMonitoringStop();
  if (hx5m::IsServicePhase(hx5m::kPhaseRunning)) hx5m::SetControlBusy(false);
  PostOwnEvent(msg::kEventResumed);
  const std::uint32_t seconds = TakeSuspendDuration();
  hx5m::PostToLogMeasure(msg::kLogMeasureResume);
  if (linkWasPolling_) hx5m::PostToProtocol(msg::kLinkResume);
  linkWasPolling_ = false;
  for (CHx5mSeqBase* sequence : scheduleSequences_) {
    if (sequence) sequence->PostMessageWithRetry(msg::kSequenceResume, seconds, 0, 100);
  }
  PostToPowerFailureSequences(msg::kSequenceResume, seconds);
  if (ConfigByte(Config::kConsoleLinkField)) TellConsoleOfResume();
  const Config* config = hx5m::GetConfigData();
  if (config && config->GetU16(Config::kManagerNodeKindField) != 0) {
    hx5::Sleep(1000);
    PostMessageWithRetry(msg::kDomainMonitorHealthCheck, 0, 0, 100);
  }
  hx5m::ClearSuspendFlag();
}

// ---- end of monitoring and stop

void CHx5mRorIzaduvaControl::EndMonitoring(std::uint64_t wParam, std::int64_t lParam) {
  if (!ClaimMonitoringStop()) return;
  hx5m::SetControlBusy(true);
  hx5m::PostToLogMeasure(msg::kLogMeasureStop);
  hx5::Sleep(1000);
  hx5m::BroadcastThreadMessage(msg::kEndMonitoring, wParam, lParam);
  const auto value0 = static_cast<std::uint16_t>(wParam);
  const auto value1 = static_cast<std::uint16_t>(lParam);
  if (ConfigByte(Config::kDomainMonitorRegisteredField)) {
    StartEndMonitor(value0, value1, CHx5mSeqUmcUdmEndMonitor::Manager::kDomainMonitor);
  }
  if (ConfigByte(Config::kConsoleLinkField)) StartEndMonitor(value0, value1, CHx5mSeqUmcUdmEndMonitor::Manager::kConsole);
  PostOwnEvent(msg::kEventMonitoringEnded);
}

void CHx5mRorIzaduvaControl::Stop(bool withShutdown) {
  hx5m::SetControlBusy(true);
  if (link_) link_->ClearRunning();
  EndMonitoring(0, 1);
  StartStopTimer(withShutdown);
}

void CHx5mRorIzaduvaControl::StartStopTimer(bool withShutdown) {
  stopTimerId_ = CreateTimer(StopDelayMs(), msg::kEnd, withShutdown ? 1 : 0);
  if (stopTimerId_ == 0) {
    // Without the timer the stop must not be lost: end now.
    hx5::DiagLog(hx5::Severity::kError, "Control: no stop timer; the control ends at once");
    OnEnd(withShutdown ? 1 : 0);
  }
}

void CHx5mRorIzaduvaControl::OnStopMessage(bool withShutdown) {
  // A stop signal has told the service manager already; an end request
  // through the IPC window has not.
  if (!withShutdown && hx5m::ClaimStopPendingReport()) hx5::NotifyServiceManager("STOPPING=1");
  // A shutdown asked for while a plain stop is on its way is kept; the
  // stop itself is not started again.
  withShutdown_ = withShutdown_ || withShutdown;
  if (stopping_) return;
  stopping_ = true;
  Stop(withShutdown);
}

void CHx5mRorIzaduvaControl::OnEnd(std::int64_t argument) {
  if (controlEnded.exchange(true)) return;
  if (ipcWindow_) {
    CIpcData notice(msg::kMonitorServiceEnds);
    ipcWindow_->SendData(notice);
  }
  WritePendingBlocksAtStop();
  StopAllTimers();
  CHx5aThread::Quiet();
  PostQuitTo(GetOwnerThreadId(), argument != 0 || withShutdown_ ? kShutdownExitCode : 0);
}

void CHx5mRorIzaduvaControl::OnCloseDesktopThenShutdown() {
  if (!ipcWindow_) {
    PostMessageWithRetry(msg::kStopWithShutdown, 0, 0, 100);
    return;
  }
  // The close runs on the window's timer and posts 2143 when it is done.
  if (!ipcWindow_->IsCloseRequested()) ipcWindow_->LoadWindowRules();
}
