#include "agent/control/member.h"

#include "agent/control/control_messages.h"
#include "agent/sequences/thread_broadcast.h"
#include "agent/sequences/seq_base.h"
#include "agent/state/control_flags.h"
#include "agent/state/segment_state.h"
#include "agent/state/service_state.h"
#include "common/records/config_data.h"
#include "common/system_info.h"
#include "platform/diag_log.h"
#include "platform/time_source.h"

namespace {

namespace msg = hx5m::control;

constexpr std::uint16_t kDefaultTelegramPort = 3069;
constexpr std::uint32_t kSettleMs = 500;

}  // namespace

void CHx5mUpsMemberControl::AddRoleSteps() {
  for (std::uint32_t step : {msg::kStepDataFiles, msg::kStepIpcWindow, msg::kStepReconciliation, msg::kStepSocket,
                             msg::kStepMemberPause, msg::kStepMemberSettings, msg::kStepWaitForStatus,
                             msg::kStepRunning}) {
    AddStep(step);
  }
}

bool CHx5mUpsMemberControl::OnRoleMessage(hx5::ThreadMessage& message) {
  switch (message.message) {
    case msg::kStepReconciliation:
      OnStepReconciliation();
      return true;
    case msg::kReconciliationDone:
      OnReconciliationDone(static_cast<std::uint8_t>(message.wParam));
      return true;
    case msg::kStepMemberSettings:
      // The member settings and the member sequences come later; the
      // start-up ends here in any case.
      hx5m::SetControlBusy(false);
      TakeLater(message, "member settings and member sequences");
      return true;
    default:
      return false;
  }
}

void CHx5mUpsMemberControl::OnStepReconciliation() {
  ControllerReconciliationRequest request;
  request.configuredAddress = GetConfiguredIpAddress();
  request.port = CHx5mUdpServicePort("HX5UM", kDefaultTelegramPort);
  request.programFolder = GetProgramFolder();
  request.ownTiming = &OwnTiming();
  request.ownTimingFlag = &OwnTimingFlag();
  ControllerReconciliation reconcile = Services().reconciliation;
  reconciliationWorker_ = BeginWorkerThread([request, reconcile](CHx5aThread& control) {
    const std::uint8_t result = reconcile(request);
    control.PostMessageWithRetry(msg::kReconciliationDone, result, 0, 100);
    control.PostNotifyMessage(0);
  });
  if (reconciliationWorker_ == 0) {
    hx5::DiagLog(hx5::Severity::kError, "Control: the reconciliation with the controllers cannot be started");
    RaisePhase(hx5m::kPhaseStartFailed);
  }
}

void CHx5mUpsMemberControl::OnReconciliationDone(std::uint8_t result) {
  reconciliationWorker_ = 0;
  if (CHx5mConfigData* config = hx5m::GetConfigData(); config && IsConfigRead() && !config->ReadFile()) {
    hx5::DiagLog(hx5::Severity::kError, "Control: the configuration record could not be read again");
  }
  hx5m::BroadcastThreadMessage(CHx5mSeqBase::kConfigSavedNotice);
  hx5m::SetShutdownControlMode(result);
  hx5::Sleep(kSettleMs);
  RaisePhase(hx5m::kPhaseMemberRunning);
  GoOn();
}

void CHx5mUpsMemberControl::LogNoControllerSequence(const char* what) {
  hx5::DiagLogf(hx5::Severity::kInfo, "Control: the controllers are not told of the %s (no member sequences yet)",
                what);
}

void CHx5mUpsMemberControl::Suspend() {
  if (hx5m::IsSuspendFlag()) return;
  hx5m::SetSuspendFlag();
  if (!ClaimMonitoringStop()) return;
  MarkSuspendTime();
  hx5m::SetControlBusy(true);
  PostToPowerFailureSequences(msg::kSequenceSuspend, 0);
  hx5m::BroadcastThreadMessage(msg::kEndMonitoringForSuspend, 0, 1);
  LogNoControllerSequence("suspend");
  hx5::Sleep(1000);
  PostOwnEvent(msg::kEventSuspended);
}

void CHx5mUpsMemberControl::Resume() {
  ResumeSocketSending();
  ClearMonitoringStop();
  if (hx5m::IsServicePhase(hx5m::kPhaseMemberRunning)) hx5m::SetControlBusy(false);
  PostOwnEvent(msg::kEventResumed);
  PostToPowerFailureSequences(msg::kSequenceResume, TakeSuspendDuration());
  hx5m::ClearSuspendFlag();
}

void CHx5mUpsMemberControl::EndMonitoring(std::uint64_t /*wParam*/, std::int64_t /*lParam*/) {
  if (!ClaimMonitoringStop()) return;
  LogNoControllerSequence("end of monitoring");
  PostOwnEvent(msg::kEventMonitoringEnded);
}

void CHx5mUpsMemberControl::Stop(bool withShutdown) {
  hx5m::SetControlBusy(true);
  EndMonitoring(0, 1);
  StartStopTimer(withShutdown);
}
