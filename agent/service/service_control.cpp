/*
 * Links the application thread, the control and the priority watchdog. InitInstance loads the
 * configuration, then starts the control for its operating mode and the watchdog. From then on
 * controlThread_ decides how a stop is handled: it goes to a running control, or ends this thread
 * directly. At the end NotifyOwner passes the exit code to the application thread, whose WM_QUIT
 * lets it destroy this object.
 */
#include "agent/service/service_control.h"

#include <string>

#include "agent/bodies/service_bodies.h"
#include "agent/control/control_messages.h"
#include "agent/control/controller.h"
#include "agent/control/member.h"
#include "agent/control/stand_alone.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "alertlib/hxaact.h"
#include "common/file_names.h"
#include "common/records/config_data.h"
#include "platform/diag_log.h"
#include "platform/shutdown.h"
#include "platform/time_source.h"

namespace {

using hx5m::KnownThread;

void ClearKnownThread(KnownThread thread, hx5::ThreadId id) {
  // Clears the entry only while it still holds this id, so a thread that has since taken the place
  // stays published.
  if (hx5m::GetKnownThreadId(thread) == id) hx5m::SetKnownThreadId(thread, 0);
}

}  // namespace

CHx5aServiceControl::CHx5aServiceControl(hx5::ThreadId applicationThread)
    : CHx5mSeqBase(0),
      applicationThread_(applicationThread),
      config_(std::make_unique<CHx5mConfigData>()) {
  // The block stays owned by config_; the destructor withdraws this pointer before it frees the
  // block.
  hx5m::SetConfigData(config_.get());
  hx5m::SetKnownThreadId(KnownThread::kServiceControl, GetThreadId());
}

CHx5aServiceControl::~CHx5aServiceControl() {
  // The thread still uses the members below until it has ended.
  WaitForEnd();
  watchdog_.Stop();
  ClearKnownThread(KnownThread::kServiceControl, GetThreadId());
  hx5m::SetConfigData(nullptr);
  config_.reset();
  m_ac_IFLogEnd();
}

bool CHx5aServiceControl::PostToServiceControl(std::uint32_t message, std::uint64_t wParam,
                                               std::int64_t lParam) {
  return hx5m::PostToKnownThread(KnownThread::kServiceControl, message, wParam, lParam);
}

bool CHx5aServiceControl::InitInstance() {
  // Not a sequence: no steps, no routing.
  m_ac_IFLogInit();
  std::string problem;
  const bool configRead = config_->Load(&problem);
  // A failed load does not end the start: the control is still created, and learns of the failure
  // through SetConfigRead.
  if (!configRead) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "%s: %s; the UPS is not being monitored (no UPS link is started)",
                  hx5::files::kConfigRecord, problem.c_str());
  }
  hx5m::RegisterServiceTelegramBodies();
  StartControl(configRead);
  watchdog_.Start();
  // True even when no control was started, so that this thread stays to take the stop request.
  return true;
}

bool CHx5aServiceControl::StartControl(bool configRead) {
  const std::uint8_t mode = config_->GetOperatingMode();
  // The mode is unsigned, so one upper limit is enough. A mode of 3 returns here with
  // controlThread_ still 0, and the next stop request then takes the PostQuit branch.
  if (mode > CHx5mConfigData::kMember) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "Configuration record: operating mode %u is none of 0 (stand-alone), "
                  "1 (controller), 2 (member); no control is started and a stop request "
                  "ends the service",
                  static_cast<unsigned>(mode));
    return false;
  }
  std::unique_ptr<CHx5mRorIzaduvaControl> control;
  switch (mode) {
    case CHx5mConfigData::kStandAlone:
      control = std::make_unique<CHx5mUpsStandalonControl>(GetThreadId());
      break;
    case CHx5mConfigData::kController:
      control = std::make_unique<CHx5mRorIzaduvaControl>(GetThreadId());
      break;
    default:
      control = std::make_unique<CHx5mUpsMemberControl>(GetThreadId());
      break;
  }
  control->SetConfigRead(configRead);
  // Read now because the move below empties the pointer.
  const hx5::ThreadId id = control->GetThreadId();
  // Published before the thread runs, so that a stop request finds it.
  hx5m::SetKnownThreadId(KnownThread::kControl, id);
  if (!StartChildThread(std::move(control))) {
    hx5m::SetKnownThreadId(KnownThread::kControl, 0);
    hx5::DiagLog(hx5::Severity::kError, "The control thread cannot be started");
    return false;
  }
  controlThread_ = id;
  return true;
}

void CHx5aServiceControl::OnThreadMessage(hx5::ThreadMessage& message) {
  if (message.message != kStopRequest) {
    CHx5mSeqBase::OnThreadMessage(message);
    return;
  }
  // With no control to end the service, the stop ends it here.
  if (controlThread_ == 0 || !hx5m::PostToControl(hx5m::control::kStop)) PostQuit(0);
}

void CHx5aServiceControl::OnExit(int exitCode) {
  // Withdrawn as soon as the thread ends, not only when the object is destroyed. The same call in
  // the destructor then finds nothing to clear, unless the thread never ran.
  ClearKnownThread(KnownThread::kServiceControl, GetThreadId());
  CHx5mSeqBase::OnExit(exitCode);
}

void CHx5aServiceControl::OnChildEnded(hx5::ThreadId childId) {
  // The test against 0 keeps a child id of 0 from matching the value for no control.
  if (childId == controlThread_ && controlThread_ != 0) {
    ClearKnownThread(KnownThread::kControl, controlThread_);
    controlThread_ = 0;
  }
  CHx5mSeqBase::OnChildEnded(childId);
}

bool CHx5aServiceControl::NotifyOwner(int code) {
  // Only asks the watchdog to end; the destructor waits for its thread.
  watchdog_.RequestStop();
  hx5::Sleep(kEndDelayMs);
  if (code == kShutdownExitCode) D_cm_ShutdownWindows();
  // Posted last, after the delay and any shutdown call. The application thread then leaves its
  // loop and waits in WaitForEnd for this thread. With code 99 the shutdown is requested first and
  // wParam carries 99.
  hx5::PostThreadMessage(applicationThread_, hx5::WM_QUIT, static_cast<std::uint64_t>(code));
  return true;
}
