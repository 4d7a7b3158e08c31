/*
 * Runs a power failure through two steps of its own, the wink wait and the countdown, ahead of the
 * inherited shutdown steps. phase_ tells the first countdown run from later ones, and elapsed_ is
 * measured against the wink time plus the countdown minutes. Both steps stop short when the
 * shutdown has started elsewhere. The constructor claims the table slot of the UPS index, so
 * Entered has to be checked before the thread is started.
 */
#include "agent/sequences/seq_powerfail_shutdown.h"

#include "agent/sequences/countdown_plan.h"
#include "agent/state/shutdown_sequence_table.h"
#include "agent/state/thread_ids.h"
#include "platform/process_priority.h"
#include "platform/time_source.h"

namespace {

constexpr int kHighestPriorityNice = -20;

}  // namespace

CHx5mSeqUmcUmmPowerfailShutdown::CHx5mSeqUmcUmmPowerfailShutdown(hx5::ThreadId owner, int causeMask,
                                                                 int upsIndex, int elapsedSeconds,
                                                                 Services services)
    : CHx5mSeqShutDown(owner, causeMask, upsIndex, elapsedSeconds, std::move(services)) {
  phase_ = kCreated;
  for (std::uint32_t step : {kStepWink, kStepCountdown, kStepBeginShutdown, kStepEnd}) AddStep(step);
  entered_ = hx5m::EnterShutdownSequence(upsIndex, this);
}

bool CHx5mSeqUmcUmmPowerfailShutdown::InitInstance() {
  // Not granted without the right to raise priorities: it runs on as it is
  // (the platform layer logs the refusal).
  hx5::SetThreadNice(hx5::NativeThreadId(), kHighestPriorityNice);
  return CHx5mSeqShutDown::InitInstance();
}

void CHx5mSeqUmcUmmPowerfailShutdown::OnThreadMessage(hx5::ThreadMessage& message) {
  switch (message.message) {
    case kStepWink:
      OnWinkStep();
      return;
    case kStepCountdown:
      OnCountdownStep();
      return;
    default:
      CHx5mSeqShutDown::OnThreadMessage(message);
      return;
  }
}

void CHx5mSeqUmcUmmPowerfailShutdown::RequestUpsShutdown() {
  // The cast is to unsigned, so a negative elapsed time goes out as 0 and not as a huge number.
  hx5m::PostToProtocol(kLinkPowerFailureSwitching, static_cast<std::uint64_t>(elapsed_ > 0 ? elapsed_ : 0));
}

void CHx5mSeqUmcUmmPowerfailShutdown::OnWinkStep() {
  if (ShutdownStartedElsewhere()) {
    PostOccurrenceEvents(causeMask_, 0);
    phase_ = kApplicationEnd;
    return;  // waits for the recovery
  }
  phase_ = kWinkWait;
  // Moves the step without a post; PostCurrentStep below sends the message when there is nothing
  // left to wait for.
  GoToStep(kStepCountdown, false);
  const int wink = WinkSeconds();
  if (wink != 0 && elapsed_ < wink && !CheckHurryUp()) {
    // With a wink of 30 s and 10 s elapsed the timer gets 20 s as both limit and step, so its
    // first tick reaches the limit.
    StartPeriodic(wink - elapsed_, 0, wink - elapsed_);
    PostOccurrenceEvents(causeMask_, 1);
    return;
  }
  PostCurrentStep(0, 0);
}

void CHx5mSeqUmcUmmPowerfailShutdown::OnCountdownStep() {
  if (ShutdownStartedElsewhere()) {
    // These events are still owed only on the first countdown run; later runs have left kWinkWait.
    if (phase_ == kWinkWait) PostOccurrenceEvents(causeMask_, 0);
    phase_ = kApplicationEnd;
    return;
  }
  // A wink of 30 s and 2 countdown minutes put the end at 150 s; at 50 s elapsed the plan is made
  // for the remaining 100.
  const int end = WinkSeconds() + CountdownMinutes() * 60;
  const int elapsed = elapsed_;
  if (phase_ == kWinkWait) {
    PostOccurrenceEvents(causeMask_, 0);
    phase_ = kCountingDown;
    countdownStart_ = hx5::CurrentTime();
    lastReport_ = 0;
    StartLoadSegmentTimers();
    if (elapsed >= end) {
      GoToStep(kStepBeginShutdown, true);
      return;
    }
  }
  const hx5m::shutdown::CountdownPlan plan = hx5m::shutdown::PlanCountdown(end - elapsed);
  minutesLeft_ = plan.minutesLeft;
  bool report = plan.report;
  NextRunIn(plan.nextRunSeconds);
  if (CheckHurryUp()) {
    minutesLeft_ = 0;
    report = true;
  }
  const int minutes = minutesLeft_;
  minutesLeft_ = minutes - 1;
  if (minutes <= 0) {
    GoToStep(kStepBeginShutdown, true);
    return;
  }
  if (minutes == 1) {
    phase_ = kLastMinute;
    if (report && causeMask_ != 0) PostEvent(kEventLastMinute, 1, 0);
    // The step is moved but not posted, so the last minute still runs; at 0 minutes it is posted
    // at once.
    GoToStep(kStepBeginShutdown, false);
    return;
  }
  // A report within 6 seconds of the previous one is dropped; 0 counts as no report yet.
  if (report && (elapsed - lastReport_ > 6 || lastReport_ == 0)) {
    lastReport_ = elapsed;
    if (causeMask_ != 0) PostEvent(kEventCountdown, static_cast<std::uint16_t>(minutes), 0);
  }
}
