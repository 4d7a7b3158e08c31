#include "agent/control_stub.h"

#include <atomic>

#include "agent/hx5m_service_state.h"
#include "common/ipc_wnd.h"
#include "platform/diag_log.h"
#include "platform/service_notify.h"

namespace {

// The end of monitoring happens once per process, however many stop
// requests and timer ticks arrive.
std::atomic<bool> monitoringEnded{false};

}  // namespace

CHx5mControlStub::CHx5mControlStub(hx5::ThreadId ownerThreadId, int staggerDelay,
                                   bool withIpcWindow)
    : CHx5mSeqBase(ownerThreadId), staggerDelay_(staggerDelay), withIpcWindow_(withIpcWindow) {}

// The window belongs to the thread, which has ended here.
CHx5mControlStub::~CHx5mControlStub() { WaitForEnd(); }

bool CHx5mControlStub::InitInstance() {
  if (withIpcWindow_) ipcWindow_ = std::make_unique<CIpcWnd>(*this, IpcWndSettings::Service());
  return true;
}

int CHx5mControlStub::ExitInstance() {
  ipcWindow_.reset();  // closes the bridge
  return CHx5mSeqBase::ExitInstance();
}

std::uint32_t CHx5mControlStub::StopDelayMs() const {
  return static_cast<std::uint32_t>(2 * staggerDelay_ + 1000);
}

void CHx5mControlStub::OnThreadMessage(hx5::ThreadMessage& message) {
  switch (message.message) {
    case kStopMessage:
      OnStop(false);
      break;
    case kStopWithShutdownMessage:
      OnStop(true);
      break;
    case kStopTimerMessage:
      OnStopTimer();
      break;
    default:
      if (message.message >= kFirstIpcRequest && message.message <= kLastIpcRequest) {
        // The record goes with the message.
        if (droppedCodes_.insert(message.message).second) {
          hx5::DiagLogf(hx5::Severity::kInfo,
                        "Control: IPC request %u not served yet; dropped (and its like after it)",
                        static_cast<unsigned>(message.message));
        }
        break;
      }
      CHx5mSeqBase::OnThreadMessage(message);
      break;
  }
}

void CHx5mControlStub::OnStop(bool withShutdown) {
  // A stop signal has told the service manager already; an end request
  // through the IPC window has not.
  if (!withShutdown && hx5m::ClaimStopPendingReport()) hx5::NotifyServiceManager("STOPPING=1");
  // A shutdown asked for while a plain stop is on its way is kept; the
  // stop itself is not started again.
  withShutdown_ = withShutdown_ || withShutdown;
  if (stopTimerId_ != 0) return;
  stopTimerId_ = CreateTimer(StopDelayMs(), kStopTimerMessage, 0);
  if (stopTimerId_ == 0) {
    // Without the timer the stop must not be lost: end now.
    hx5::DiagLog(hx5::Severity::kError, "Control: no stop timer; the control ends at once");
    OnStopTimer();
  }
}

void CHx5mControlStub::OnStopTimer() {
  if (monitoringEnded.exchange(true)) return;
  StopAllTimers();
  CHx5aThread::Quiet();
  PostQuitTo(GetOwnerThreadId(), withShutdown_ ? kShutdownExitCode : 0);
}
