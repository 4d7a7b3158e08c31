/*
 * Runs the process from the instance lock to the final state report. The main thread starts the
 * service-control thread and then sits in its message loop, while the signal thread turns stop
 * signals into a request to that thread. The two meet on stopMutex_, whose two flags decide which
 * of them posts the request.
 */
#include "agent/service/service_app.h"

#include <memory>

#include "agent/service/service_control.h"
#include "agent/state/service_state.h"
#include "platform/diag_log.h"
#include "platform/named_mutex.h"
#include "platform/service_notify.h"
#include "platform/time_source.h"

int CHx5mServiceApp::Main() {
  hx5::PrepareStopSignals();
  hx5::NamedMutex instance(kMutexName);
  if (!instance.TryLock()) return 0;  // another instance runs on this root

  ReportState(State::kStartPending);
  signals_.Start([this](int signal) { OnStopSignal(signal); });
  Run();
  ReportState(State::kStopped);
  signals_.Stop();
  return 0;
}

int CHx5mServiceApp::Run() {
  const hx5::ThreadId self = hx5::CurrentThreadId();
  // The queue is open before the service-control thread exists, so the quit message that thread
  // sends finds it.
  hx5::OpenMessageQueue(self);
  applicationThread_ = self;

  hx5::Sleep(kStartDelayMs);
  auto serviceControl = std::make_unique<CHx5aServiceControl>(self);
  if (!serviceControl->CreateThread()) {
    hx5::DiagLog(hx5::Severity::kError, "The service-control thread cannot be started");
    return 0;
  }
  ReportState(State::kRunning);
  bool stopNow;
  {
    std::lock_guard guard(stopMutex_);
    serviceControlRunning_ = true;
    // Both sides set one flag and read the other under the same mutex, so one of them posts the
    // stop. A signal during the start delay finds serviceControlRunning_ false and leaves the post
    // to this thread; a later one posts it itself.
    stopNow = stopRequested_;  // a stop signal came before there was anyone to tell
  }
  if (stopNow) CHx5aServiceControl::PostToServiceControl(CHx5aServiceControl::kStopRequest);

  hx5::ThreadMessage message;
  while (hx5::GetMessage(message)) message = {};
  // The loop clears only messages it goes on from, so the one that ended it still holds its code.
  const int code = static_cast<int>(message.wParam);
  serviceControl->WaitForEnd();
  serviceControl.reset();
  hx5::CloseMessageQueue(self);
  return code;
}

void CHx5mServiceApp::OnStopSignal(int signal) {
  bool post;
  {
    std::lock_guard guard(stopMutex_);
    if (stopRequested_) {
      hx5::DiagLogf(hx5::Severity::kInfo, "Signal %d: the service is already stopping", signal);
      return;
    }
    stopRequested_ = true;
    post = serviceControlRunning_;
  }
  ReportState(State::kStopPending);
  if (post) CHx5aServiceControl::PostToServiceControl(CHx5aServiceControl::kStopRequest);
}

void CHx5mServiceApp::ReportState(State state) {
  if (state == State::kRunning) {
    State expected = State::kStartPending;
    // Running may only follow start pending. If a signal has already set stop pending, the
    // exchange fails and READY=1 is not sent.
    if (!state_.compare_exchange_strong(expected, state)) return;
  } else {
    state_ = state;
  }
  if (state == State::kRunning) hx5::NotifyServiceManager("READY=1");
  if (state == State::kStopPending && hx5m::ClaimStopPendingReport()) {
    hx5::NotifyServiceManager("STOPPING=1");
  }
}
