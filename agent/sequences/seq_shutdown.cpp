/*
 * Takes a run from its start step to the PC's shutdown as a message-driven state machine. Step
 * posts, timer ticks and cause messages all arrive in OnThreadMessage, and phase_ decides what
 * they mean at that moment. Waits between steps are periodic timers that post the current step
 * again when they fire. Remaining times are worked out from elapsed_, so that clock must stay
 * right across suspends and timing changes. refused_ and done_ decide whether the end step shuts
 * the PC down, reports a refusal or does nothing, and holding_ records that a partner is still
 * owed a release.
 */
#include "agent/sequences/seq_shutdown.h"

#include <memory>

#include "agent/sequences/load_segment_plan.h"
#include "agent/state/control_flags.h"
#include "agent/state/event_record.h"
#include "agent/state/segment_state.h"
#include "agent/state/service_state.h"
#include "agent/state/shared_records.h"
#include "agent/state/shutdown_sequence_table.h"
#include "agent/state/thread_ids.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/records/shutdown_history.h"
#include "common/telegram_header.h"
#include "platform/diag_log.h"
#include "platform/time_source.h"

namespace {

using hx5::fields::ReadU16;


// Calling an empty std::function throws, so both gaps are filled once here and the call sites need
// no test.
CHx5mSeqShutDown::Services WithDefaults(CHx5mSeqShutDown::Services services) {
  if (!services.runCommand) {
    services.runCommand = [](const std::string& commandLine) {
      hx5::DiagLogf(hx5::Severity::kError, "Shutdown: no program runner for the command %s", commandLine.c_str());
    };
  }
  if (!services.isHurryUp) services.isHurryUp = [](int) { return false; };
  return services;
}

// Call with state lock D held: the partner is looked up afresh for every post, and this class
// leaves the table under the same lock. Without a partner nothing is sent.
void PostToHoldPartner(int index, std::uint32_t message) {
  const hx5::ThreadId partner = hx5m::FindHoldPartner(index);
  if (partner != 0) CHx5aThread::PostThreadMessageWithRetry(partner, message, 0, 0, 100);
}

}  // namespace

// elapsedSeconds seeds both counters. With 10 seconds already gone and a wink time of 30, a
// re-evaluation in the wink wait leaves 20.
CHx5mSeqShutDown::CHx5mSeqShutDown(hx5::ThreadId owner, int causeMask, int upsIndex, int elapsedSeconds,
                                   Services services)
    : CHx5mSeqBase(owner),
      upsIndex_(upsIndex),
      elapsed_(elapsedSeconds),
      minuteCounter_(elapsedSeconds),
      causeMask_(causeMask),
      services_(WithDefaults(std::move(services))) {}

CHx5mSeqShutDown::~CHx5mSeqShutDown() {
  // The thread has ended (or never ran): its timers went with it.
  hx5m::LockSegmentStateD();
  // The release comes first, since a partner still held would have nobody left to let it go. One
  // hold of lock D covers both the release and the removal from the table.
  if (holding_) PostToHoldPartner(upsIndex_, kRelease);
  holding_ = false;
  hx5m::LeaveShutdownSequence(upsIndex_, this);
  hx5m::UnlockSegmentStateD();
}

bool CHx5mSeqShutDown::InitInstance() {
  StartClockTimers();
  return CHx5mSeqBase::InitInstance();
}

// Two timers feed one clock. The second tick gives the resolution and the minute tick corrects the
// drift: if only 57 second ticks were handled in the first minute from 0, elapsed_ reads 57 until
// the minute tick sets it to 60.
void CHx5mSeqShutDown::StartClockTimers() {
  secondTimer_ = CreateTimer(1000, kSecondTick, 0);
  minuteTimer_ = CreateTimer(60000, kMinuteTick, 0);
}

// ---- the timing record

const std::uint8_t* CHx5mSeqShutDown::Timing() const {
  const CLoadObject* devices = hx5m::GetLoadObject();
  return devices ? devices->GetDeviceTiming(upsIndex_) : nullptr;
}

// Read anew on every call, so a changed record counts from the next calculation on. Without a
// record this and the times below are 0, which means no wait.
int CHx5mSeqShutDown::WinkSeconds() const {
  const std::uint8_t* timing = Timing();
  return timing ? ReadU16(timing, CLoadObject::kWinkTimeField) : 0;
}
int CHx5mSeqShutDown::CountdownMinutes() const {
  const std::uint8_t* timing = Timing();
  return timing ? ReadU16(timing, CLoadObject::kShutdownTimeField) : 0;
}
int CHx5mSeqShutDown::ApplicationEndSeconds() const {
  const std::uint8_t* timing = Timing();
  return timing ? ReadU16(timing, CLoadObject::kAppTermTimeOutField) : 0;
}
int CHx5mSeqShutDown::SystemDownSeconds() const {
  const std::uint8_t* timing = Timing();
  return timing ? ReadU16(timing, CLoadObject::kShutdownDelayField) : 0;
}
std::string CHx5mSeqShutDown::CommandLine() const {
  const CLoadObject* devices = hx5m::GetLoadObject();
  return devices ? devices->GetTimingCommandLine(upsIndex_) : std::string();
}

// ---- messages

void CHx5mSeqShutDown::OnThreadMessage(hx5::ThreadMessage& message) {
  switch (message.message) {
    case kStepBeginShutdown:
      OnBeginShutdownStep();
      return;
    case kStepEnd:
      OnEndStep();
      return;
    case kSegmentTimer:
      OnSegmentTimer(static_cast<std::uint32_t>(message.wParam));
      return;
    case kCauseStarted:
      OnCauseStarted(static_cast<int>(message.wParam));
      return;
    case kCauseEnded:
      OnCauseEnded(static_cast<int>(message.wParam));
      return;
    case kReevaluateTiming:
    case kTimingsChanged:
      OnReevaluateTiming();
      return;
    case kSecondTick:
      // The id test drops ticks that were still queued when a suspend stopped the timer, because
      // the stored id is 0 by then.
      if (message.wParam == secondTimer_) ++elapsed_;
      return;
    case kMinuteTick:
      if (message.wParam == minuteTimer_) {
        minuteCounter_ += 60;
        elapsed_ = minuteCounter_;
      }
      return;
    case kHurryUpCheck:
      if (CheckHurryUp()) PostMessageWithRetry(kStepCountdown, 0, 0, 100);
      return;
    case kSuspend:
      OnSuspend();
      return;
    case kResume:
      OnResume(static_cast<int>(message.wParam));
      return;
    case kHold:
      OnHold();
      return;
    case kRelease:
      OnRelease();
      return;
    default:
      CHx5mSeqBase::OnThreadMessage(message);
      return;
  }
}

// A wait ends by running whichever step is current, so the step must be selected before its timer
// fires.
void CHx5mSeqShutDown::OnPeriodic(int /*value*/) { PostCurrentStep(0, 0); }

// Pass post as false when a timer already started will run the step later. An unregistered step
// leaves the current one in place.
void CHx5mSeqShutDown::GoToStep(std::uint32_t step, bool post) {
  const int index = FindStep(step);
  if (index < 0) return;
  SetCurrentStep(index);
  if (post) PostCurrentStep(0, 0);
}

void CHx5mSeqShutDown::NextRunIn(int seconds) {
  StopPeriodic();
  StartPeriodic(seconds, 0, seconds);
}

void CHx5mSeqShutDown::EndRun() {
  StopPeriodic();
  StopLoadSegmentTimers();
  phase_ = kEnded;
  PostQuit(0);
}

// ---- events

void CHx5mSeqShutDown::PostEvent(std::uint16_t code, std::uint16_t value, std::uint32_t extra) {
  // Ownership of the record moves to the control with the message.
  auto record = std::make_unique<CHx5mEventRecord>(code, value, 0, extra);
  hx5m::PostToControl(CHx5mEventRecord::kMessage, 0, upsIndex_, std::move(record));
}

// The mask has one bit per cause: 1 gives the first event, 2 the second, 3 both and 0 none.
void CHx5mSeqShutDown::PostOccurrenceEvents(int mask, std::uint32_t extra) {
  if (mask == 1 || mask == 3) PostEvent(kEventAlarm57, 0, extra);
  if (mask == 2 || mask == 3) PostEvent(kEventAlarm59, 0, extra);
}

void CHx5mSeqShutDown::PostRecoveryEvents(int mask, std::uint32_t extra) {
  if (mask == 1 || mask == 3) PostEvent(kEventAlarm57Ended, 0, extra);
  if (mask == 2 || mask == 3) PostEvent(kEventAlarm59Ended, 0, extra);
}

// ---- shared tests

bool CHx5mSeqShutDown::ShutdownStartedElsewhere() {
  hx5m::LockSegmentStateA();
  const bool started = hx5m::IsShutdownStarted();
  hx5m::UnlockSegmentStateA();
  // Stopping the timer here keeps the current step from being run again by a tick.
  if (started) StopPeriodic();
  return started;
}

bool CHx5mSeqShutDown::CheckHurryUp() {
  if (!services_.isHurryUp(upsIndex_)) return false;
  hx5m::LockSegmentStateC();
  hx5m::SetSegmentUpsState(upsIndex_, 2);
  hx5m::UnlockSegmentStateC();
  // Counting down, the remaining minutes drop to 0 and the minute wait starts over. In the wink
  // wait, true alone lets the caller go on to the countdown.
  switch (phase_) {
    case kCountingDown:
      minutesLeft_ = 0;
      RestartMinuteWait();
      return true;
    case kWinkWait:
      return true;
    case kLastMinute:
      // The last minute is cut short by running the current step now. False keeps the caller from
      // posting the countdown step as well.
      StopPeriodic();
      PostCurrentStep(0, 0);
      return false;
    default:
      return false;
  }
}

void CHx5mSeqShutDown::RestartMinuteWait() { NextRunIn(60); }

// ---- step 1026: the own shutdown begins

bool CHx5mSeqShutDown::BeginOwnShutdown() {
  hx5m::RaiseServicePhase(hx5m::kPhaseShutdown);
  // With several UPSs the others' sequences get a moment to decide first.
  if (hx5m::GetNamedControllerCount() > 1) hx5::Sleep(1000);
  // Only a power failure has to ask for permission and write history here; other runs go straight
  // to the announcement.
  if (IsPowerFailure()) {
    bool may = false;
    bool started = false;
    {
      // The test and the history line share one lock, so two sequences cannot both find the
      // shutdown not yet started.
      hx5m::SegmentDecisionLock lock;
      may = hx5m::MaySegmentShutDown(upsIndex_);
      started = may && hx5m::IsShutdownStarted();
      // The first sequence of the process to get here writes the history
      // line, which also marks the shutdown as started.
      if (may && !started) hx5m::WriteShutdownHistory(kShutdownReasonPowerFailure, upsIndex_);
    }
    if (!may) {
      PostEvent(kEventRefused, 0, 0);
      hx5m::LockSegmentStateD();
      const hx5::ThreadId partner = hx5m::FindHoldPartner(upsIndex_);
      // holding_ is set only when the hold was really posted, so a release is sent only to a
      // partner that was told to wait.
      if (partner != 0 && PostThreadMessageWithRetry(partner, kHold, 0, 0, 100)) holding_ = true;
      hx5m::UnlockSegmentStateD();
      refused_ = true;
      done_ = true;
      return false;
    }
    if (started) {
      StopPeriodic();
      return false;
    }
  }
  PostEvent(kEventShutdownBegins, 0, 0);
  RequestUpsShutdown();
  const std::string command = CommandLine();
  if (!command.empty()) services_.runCommand(command);
  return true;
}

int CHx5mSeqShutDown::ApplicationEndWait() const {
  return refused_ ? ApplicationEndSeconds() + SystemDownSeconds() : ApplicationEndSeconds();
}

void CHx5mSeqShutDown::OnBeginShutdownStep() {
  phase_ = kApplicationEnd;
  StopPeriodic();
  BeginOwnShutdown();
  // Worked out after BeginOwnShutdown, because a refusal there lengthens the wait. With 60 seconds
  // for applications and a delay of 30, it is 60 normally and 90 when refused.
  const int wait = ApplicationEndWait();
  appEndStart_ = elapsed_;
  if (wait < 1) {
    GoToStep(kStepEnd, true);
    return;
  }
  StartPeriodic(wait, 0, wait);
  GoToStep(kStepEnd, false);
}

// ---- step 1027: the end

void CHx5mSeqShutDown::OnEndStep() {
  if (!refused_) {
    if (done_) return;  // held
    phase_ = kPcShutdown;
    StopPeriodic();
    ShutOwnPcDown();
    return;
  }
  PostEvent(kEventRefusedWaited, 0, 0);
  if (holding_) {
    hx5m::LockSegmentStateD();
    PostToHoldPartner(upsIndex_, kRelease);
    hx5m::UnlockSegmentStateD();
    holding_ = false;
  }
  done_ = true;
  // done_ set with refused_ cleared marks a refused run that has finished waiting. OnCauseEnded
  // looks for this pair to end the run on recovery.
  refused_ = false;
  StopPeriodic();
  hx5m::LockSegmentStateC();
  hx5m::SetSegmentWatch(upsIndex_, 1);
  hx5m::UnlockSegmentStateC();
  if (causeMask_ != 0) return;  // the run ends on recovery
  hx5m::LockSegmentStateC();
  hx5m::ClearSegmentDecided(upsIndex_);
  hx5m::UnlockSegmentStateC();
  EndRun();
}

void CHx5mSeqShutDown::ShutOwnPcDown() {
  PostEvent(kEventPcDown, 0, 0);
  hx5::Sleep(services_.pcDownPauseMs);
  // wParam tells the control whether a power failure was the cause. This message goes out before
  // the shutdown request below.
  hx5m::PostToControl(kControlEndMonitoring, IsPowerFailure() ? 1 : 0, 1);
  if (hx5m::GetOwnNodeKind() == hx5::telegram::kNodeKindMemberService) {
    hx5m::PostToControl(kControlCloseThenShutdown);
  } else {
    hx5m::PostToProtocol(kLinkOwnShutdown);
  }
}

// ---- load segments

void CHx5mSeqShutDown::StartLoadSegmentTimers() {
  const CLoadObject* devices = hx5m::GetLoadObject();
  const CSegmentData* segments = hx5m::GetSegmentData();
  if (devices == nullptr || segments == nullptr) return;
  // afterSeconds counts from now, as it is used directly as the timer's length. The map ties the
  // timer id to its segment, and a timer that could not be created is left out.
  for (const auto& planned : hx5m::shutdown::PlanLoadSegmentSwitches(*devices, *segments, Timing(), elapsed_)) {
    const std::uint32_t id =
        CreateTimer(static_cast<std::uint32_t>(planned.afterSeconds) * 1000u, kSegmentTimer, 0);
    if (id != 0) segmentTimers_[id] = planned.segment;
  }
}

void CHx5mSeqShutDown::StopLoadSegmentTimers() {
  for (const auto& [id, segment] : segmentTimers_) StopTimer(id);
  segmentTimers_.clear();
}

void CHx5mSeqShutDown::OnSegmentTimer(std::uint32_t timerId) {
  const auto found = segmentTimers_.find(timerId);
  // A tick queued before the timers were stopped finds no entry, so a cancelled switch-off is not
  // sent.
  if (found == segmentTimers_.end()) return;
  const int segment = found->second;
  hx5m::PostToProtocol(kLinkSwitchSegmentOff, static_cast<std::uint64_t>(segment));
  if (CSegmentData* segments = hx5m::GetSegmentData()) {
    std::lock_guard<hx5::CriticalSection> lock(segments->Lock());
    // Only an untouched state is marked as requested, so another switching state already recorded
    // is kept.
    if (segments->GetSwitchState(segment) == CSegmentData::kSwitchNone) {
      segments->SetSwitchState(segment, CSegmentData::kSwitchOffRequested);
    }
  }
  segmentTimers_.erase(found);
  // Erasing the entry and stopping the timer make it fire for its segment once.
  StopTimer(timerId);
}

// ---- causes of a power failure

void CHx5mSeqShutDown::OnCauseStarted(int cause) {
  if (causeMask_ == 3 || cause == causeMask_) return;
  if (phase_ != kCreated) PostOccurrenceEvents(cause, phase_ == kWinkWait ? 1 : 0);
  // With cause 1 active, cause 2 makes the mask 3, and the run then needs both to end.
  causeMask_ |= cause;
}

void CHx5mSeqShutDown::OnCauseEnded(int cause) {
  if (causeMask_ == 0 || (cause & causeMask_) == 0) return;
  // Only causes that were active count: if 3 ends while the mask is 1, just the event for 1 is
  // posted and the mask becomes 0.
  const int ended = cause & causeMask_;
  // Before the first step nothing was announced, so nothing is called off.
  if (phase_ != kCreated) PostRecoveryEvents(ended, phase_ == kWinkWait ? 1 : 0);
  causeMask_ &= ~cause;
  if (causeMask_ != 0) return;
  // Past the last minute recovery no longer calls the shutdown off. It ends the run only after a
  // refusal has been waited out or a hold released.
  if (phase_ > kLastMinute) {
    if (done_ && !refused_) {
      hx5m::LockSegmentStateC();
      hx5m::ClearSegmentDecided(upsIndex_);
      hx5m::UnlockSegmentStateC();
      EndRun();
    }
    return;
  }
  if (phase_ == kCountingDown || phase_ == kLastMinute) PostEvent(kEventCalledOff, 0, 0);
  EndRun();
}

// ---- timing changes, suspend, resume, hold

void CHx5mSeqShutDown::OnReevaluateTiming() {
  const int wink = WinkSeconds();
  if (phase_ == kWinkWait) {
    StopPeriodic();
    if (elapsed_ < wink) {
      StartPeriodic(wink - elapsed_, 0, wink - elapsed_);
    } else {
      PostCurrentStep(0, 0);
    }
    return;
  }
  if (phase_ == kCountingDown) {
    // The countdown ends at wink time plus countdown. With 30 seconds and 5 minutes that is 330:
    // at 200 the step runs again and the segment switches are planned anew, at 340 the run
    // advances.
    if (elapsed_ < wink + CountdownMinutes() * 60) {
      StopPeriodic();
      PostCurrentStep(0, 0);
      StopLoadSegmentTimers();
      StartLoadSegmentTimers();
    } else {
      AdvanceAndPost(0, 0, 1);
    }
  }
}

void CHx5mSeqShutDown::OnSuspend() {
  StopLoadSegmentTimers();
  StopPeriodic();
  if (secondTimer_ != 0) StopTimer(secondTimer_);
  if (minuteTimer_ != 0) StopTimer(minuteTimer_);
  // Zeroed ids tell OnResume that the clock must be started again.
  secondTimer_ = minuteTimer_ = 0;
}

void CHx5mSeqShutDown::OnResume(int seconds) {
  elapsed_ += seconds;
  // Both counters must move together. At 130 elapsed with the minute counter at 120, a suspend of
  // 300 gives 430 for both; a counter left at 120 would set the clock back to 180 at the next
  // minute tick.
  minuteCounter_ = elapsed_;
  if (secondTimer_ == 0 && minuteTimer_ == 0) StartClockTimers();
  if (phase_ == kLastMinute) {
    const int end = WinkSeconds() + CountdownMinutes() * 60;
    if (elapsed_ < end) {
      NextRunIn(end - elapsed_);
    } else {
      PostCurrentStep(0, 0);
    }
    StopLoadSegmentTimers();
    StartLoadSegmentTimers();
    return;
  }
  if (phase_ == kApplicationEnd) {
    // If the wait began at 400 and the clock now reads 460, 60 seconds are used up and a wait of
    // 90 has 30 to go.
    const int waited = elapsed_ - appEndStart_;
    const int wait = ApplicationEndWait();
    if (waited >= wait) {
      PostCurrentStep(0, 0);
    } else {
      NextRunIn(wait - waited);
    }
    return;
  }
  OnReevaluateTiming();
}

void CHx5mSeqShutDown::OnHold() {
  refused_ = true;
  done_ = true;
  // This phase lies beyond the last minute, so a recovery during the hold does not call the run
  // off, and refused_ keeps it from ending there.
  phase_ = kHandedOver;
  StopPeriodic();
}

void CHx5mSeqShutDown::OnRelease() {
  // With refused_ cleared and done_ kept, the end step does nothing and the next full recovery
  // ends the run.
  refused_ = false;
  done_ = true;
  phase_ = kHandedOver;
}
