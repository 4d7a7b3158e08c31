#include "agent/control_stub.h"

#include <atomic>

#include "platform/diag_log.h"

namespace {

// The end of monitoring happens once per process, however many stop
// requests and timer ticks arrive.
std::atomic<bool> monitoringEnded{false};

}  // namespace

CHx5mControlStub::CHx5mControlStub(hx5::ThreadId ownerThreadId, int staggerDelay)
    : CHx5mSeqBase(ownerThreadId), staggerDelay_(staggerDelay) {}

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
      CHx5mSeqBase::OnThreadMessage(message);
      break;
  }
}

void CHx5mControlStub::OnStop(bool withShutdown) {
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
