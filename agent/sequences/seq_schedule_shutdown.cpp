/*
 * Drives a scheduled switch-off from one periodic timer and the state in state_. Tick fetches the
 * minutes left from the virtual MinutesUntilSwitchOff, informs the member managers and moves from
 * idle through the countdown to the switch-off. OnSwitchOffReached then begins the own shutdown
 * or, when refused, holds the power-failure sequence of the same UPS index until the wait is over.
 * Suspend, resume, hold and release messages change the same state and timer. The schedule is
 * searched under the segment data's own lock, and the shutdown flags are used under the
 * segment-state locks.
 */
#include "agent/sequences/seq_schedule_shutdown.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/sequences/member_managers.h"
#include "agent/sequences/schedule_calendar.h"
#include "agent/sequences/seq_shutdown.h"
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

constexpr int kMinuteSeconds = 60;
constexpr std::uint32_t kPostSpacingMs = 100;

// Puts in a runner that just logs, so runCommand can be called without a test; calling an empty
// std::function would throw.
CHx5mSeqScheduleShutDown::Services WithDefaults(CHx5mSeqScheduleShutDown::Services services) {
  if (!services.runCommand) {
    services.runCommand = [](const std::string& commandLine) {
      hx5::DiagLogf(hx5::Severity::kError, "Schedule shutdown: no program runner for the command %s",
                    commandLine.c_str());
    };
  }
  return services;
}

// The segment whose devices decide: segment 0 while devices are on it.
bool SegmentZeroDecides(const CLoadObject& devices) { return devices.CountSegmentDevices(0) > 0; }

}  // namespace

CHx5mSeqScheduleShutDown::CHx5mSeqScheduleShutDown(hx5::ThreadId owner, int loadSegment, int upsIndex,
                                                   Services services)
    : CHx5mSeqBase(owner), upsIndex_(upsIndex), loadSegment_(loadSegment), services_(WithDefaults(std::move(services))) {}

CHx5mSeqScheduleShutDown::~CHx5mSeqScheduleShutDown() = default;

bool CHx5mSeqScheduleShutDown::IsMember() const {
  return hx5m::GetOwnNodeKind() == hx5::telegram::kNodeKindMemberService;
}

bool CHx5mSeqScheduleShutDown::InitInstance() {
  // No step list: the periodic timer drives the sequence.
  RegisterRouting();
  // Each tick of a member uses up one announced minute, so it must tick by the minute. Elsewhere
  // the minutes are worked out from the clock, and ticks may come every second or be stretched by
  // PaceIdleTicks.
  RestartTicks(IsMember() ? kMinuteSeconds : 1);
  return true;
}

void CHx5mSeqScheduleShutDown::RestartTicks(int thresholdSeconds) {
  // Only the hook counts: the timer need not tick in between.
  StopPeriodic();
  // Limit and step are equal, so the first timer tick already calls OnPeriodic.
  StartPeriodic(thresholdSeconds, 0, thresholdSeconds);
  // tickThreshold_ keeps the pace that was asked for and tickSeconds_ the pace now running.
  // PaceIdleTicks changes just the second, and so still recognises a one-second timer after
  // stretching it.
  tickThreshold_ = thresholdSeconds;
  tickSeconds_ = thresholdSeconds;
}

void CHx5mSeqScheduleShutDown::PaceIdleTicks() {
  // A member hears its minutes from its controller, and the minute ticks
  // after a release stay as they are.
  if (IsMember() || tickThreshold_ != 1 || !IsPeriodicRunning()) return;
  // A tick that returned before asking for the minutes leaves tickLooked_ false, and
  // nextSwitchOff_ may then be out of date; the pace stays at one second.
  const int seconds = state_ == kIdle && tickLooked_ ? IdleSecondsUntilDue() : 1;
  if (seconds == tickSeconds_) return;
  RestartPeriodic(seconds, 0, seconds);
  tickSeconds_ = seconds;
}

int CHx5mSeqScheduleShutDown::IdleSecondsUntilDue() const {
  const std::time_t now = hx5::CurrentTime();
  // The nearest of three moments wins: the recheck interval, the next change of the minutes figure
  // and the month's start. With a change in 12 s and the month's start in 40 s the answer is 12,
  // unless the recheck interval is shorter.
  int seconds = kIdleRecheckSeconds;
  const int minutesChange = hx5m::schedule::SecondsUntilMinutesChange(nextSwitchOff_, now);
  if (minutesChange > 0) seconds = std::min(seconds, minutesChange);
  // The calendar rolls at the month's start.
  const std::time_t month = hx5m::schedule::NextMonthStart(now);
  if (month > now && month - now < seconds) seconds = static_cast<int>(month - now);
  return std::max(seconds, 1);
}

void CHx5mSeqScheduleShutDown::OnScheduleChanged() {
  // Ticks that come every second see the change at the next one anyway.
  if (IsMember() || state_ != kIdle || tickSeconds_ == 1 || !IsPeriodicRunning()) return;
  // The idle timer may be stretched far ahead, so the new schedule is looked at now and the pace
  // set from its result.
  Tick();
  PaceIdleTicks();
}

void CHx5mSeqScheduleShutDown::OnThreadMessage(hx5::ThreadMessage& message) {
  switch (message.message) {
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
    case kScheduleChanged:
      OnScheduleChanged();
      return;
    default:
      CHx5mSeqBase::OnThreadMessage(message);
      return;
  }
}

void CHx5mSeqScheduleShutDown::OnPeriodic(int /*value*/) {
  Tick();
  PaceIdleTicks();
}

void CHx5mSeqScheduleShutDown::PostEvent(std::uint16_t code, int value) {
  auto record = std::make_unique<CHx5mEventRecord>(code, static_cast<std::uint16_t>(value),
                                                   static_cast<std::uint16_t>(loadSegment_), 0);
  hx5m::PostToControl(CHx5mEventRecord::kMessage, 0, upsIndex_, std::move(record));
}

// ---- the timing record of the index

int CHx5mSeqScheduleShutDown::TimingSeconds(std::size_t field) const {
  const CLoadObject* devices = hx5m::GetLoadObject();
  const std::uint8_t* timing = devices ? devices->GetDeviceTiming(upsIndex_) : nullptr;
  // A missing load object or timing record reads as 0; OnSwitchOffReached turns a total of 0 into
  // a wait of one second.
  return timing ? ReadU16(timing, field) : 0;
}

std::string CHx5mSeqScheduleShutDown::CommandLine() const {
  const CLoadObject* devices = hx5m::GetLoadObject();
  return devices ? devices->GetTimingCommandLine(upsIndex_) : std::string();
}

// ---- the variant's operations (schedule)

void CHx5mSeqScheduleShutDown::RollCalendarIfDue() {
  CSegmentData* segments = hx5m::GetSegmentData();
  // Leaves lastYear_ and lastMonth_ untouched, so the next call tries again.
  if (segments == nullptr) return;
  const std::time_t now = hx5::CurrentTime();
  const hx5m::schedule::YearMonth current = hx5m::schedule::LocalYearMonth(now);
  if (current.year == lastYear_ && current.month == lastMonth_) return;
  // Year 0 means this thread has not looked yet. The calendar is then rolled only if it does not
  // start in the current month, so a service restart within the month leaves it alone; a month
  // change seen later rolls it without that test.
  const bool first = lastYear_ == 0;
  bool rolled = false;
  {
    std::lock_guard<hx5::CriticalSection> lock(segments->Lock());
    if (!first || hx5m::schedule::CalendarStart(*segments, loadSegment_) != current) {
      hx5m::schedule::RollCalendar(*segments, loadSegment_, now);
      rolled = true;
    }
  }
  // The notice goes out after the block above has released the segment lock.
  if (rolled) hx5m::NotifySegmentChanged(1);
  lastYear_ = current.year;
  lastMonth_ = current.month;
}

int CHx5mSeqScheduleShutDown::MinutesUntilSwitchOff() {
  RollCalendarIfDue();
  // Cleared first, so that an early return leaves no old time for IdleSecondsUntilDue to pace by.
  nextSwitchOff_ = 0;
  if (!hx5m::IsUpsLinkUp()) return kNoMinutes;
  const CLoadObject* devices = hx5m::GetLoadObject();
  CSegmentData* segments = hx5m::GetSegmentData();
  if (devices == nullptr || segments == nullptr) return kNoMinutes;
  int segment = loadSegment_;
  // While segment 0 has devices its schedule stands for the other segments too. The next line can
  // therefore stop only the sequence of segment 0 itself.
  if (segment != 0 && SegmentZeroDecides(*devices)) segment = 0;
  if (segment == 0 && !SegmentZeroDecides(*devices)) return kNoMinutes;
  const std::time_t now = hx5::CurrentTime();
  {
    std::lock_guard<hx5::CriticalSection> lock(segments->Lock());
    nextSwitchOff_ = segments->FindNextSwitchTime(segment, 0, now);
  }
  return hx5m::schedule::MinutesUntil(nextSwitchOff_, now);
}

bool CHx5mSeqScheduleShutDown::MayShutOwnPcDown() {
  const CLoadObject* devices = hx5m::GetLoadObject();
  const CSegmentData* segments = hx5m::GetSegmentData();
  // An empty segment never takes this PC down. Segment 0 needs nothing more than a device; another
  // segment must also be the controller's segment.
  if (devices == nullptr || devices->CountSegmentDevices(loadSegment_) == 0) return false;
  return loadSegment_ == 0 || (segments != nullptr && segments->IsControllerSegment(*devices, loadSegment_));
}

void CHx5mSeqScheduleShutDown::NotifyMembers(int minutes) {
  // Tick comes here with the same figure many times a minute; without this test the managers would
  // get a message each time.
  if (minutes == lastMemberNotice_) return;
  lastMemberNotice_ = minutes;
  const CLoadObject* devices = hx5m::GetLoadObject();
  if (devices == nullptr) return;
  const bool zeroDecides = SegmentZeroDecides(*devices);
  // Either segment 0's sequence speaks or those of the other segments, never both, so a member
  // does not get two figures.
  const bool decides = loadSegment_ == 0 ? zeroDecides : !zeroDecides;
  if (minutes == 0 && decides) hx5m::PostToControl(kControlNewScheduleLog, static_cast<std::uint64_t>(loadSegment_));
  if (!decides) return;  // another segment's sequence speaks for these members
  std::vector<std::string> keys;
  for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
    if (!devices->IsDeviceValid(slot) || devices->GetNodeKind(slot) == CLoadObject::kNodeKindController) continue;
    // Segment 0 addresses devices on all segments, another segment just its own.
    if (loadSegment_ != 0 && devices->GetDeviceSegment(slot) != loadSegment_) continue;
    keys.push_back(devices->GetDeviceKey(slot));
  }
  for (const std::string& key : keys) {
    hx5m::PostToMemberManagerOf(key, kManagerCountdown, static_cast<std::uint64_t>(static_cast<std::int64_t>(minutes)));
  }
}

// ---- the tick

void CHx5mSeqScheduleShutDown::Tick() {
  tickLooked_ = false;
  const bool mayShutDown = MayShutOwnPcDown();
  // A sequence that may shut the PC down stops its timer once a shutdown has started, except in
  // the application-end wait, which has to be counted to its close. One that may not merely skips
  // the tick while its segment is switching, and looks again at the next.
  if (mayShutDown) {
    hx5m::LockSegmentStateA();
    const bool started = hx5m::IsShutdownStarted();
    hx5m::UnlockSegmentStateA();
    if (started && state_ != kApplicationEndWait) {
      StopPeriodic();
      return;
    }
  } else {
    hx5m::LockSegmentStateB();
    const bool switching = hx5m::IsShutdownRequested(loadSegment_);
    hx5m::UnlockSegmentStateB();
    if (switching) return;
  }

  int c = MinutesUntilSwitchOff();
  tickLooked_ = true;
  // A 0 met while idle is not passed on, since no countdown led up to it and the idle case below
  // ignores it too.
  if (!IsMember() && (c != 0 || state_ != kIdle)) NotifyMembers(c);
  const CLoadObject* devices = hx5m::GetLoadObject();
  // From here on a figure beyond the countdown window counts as none, as does one of another
  // segment while segment 0 decides. The members have been given the unclipped figure above.
  if ((loadSegment_ != 0 && devices != nullptr && SegmentZeroDecides(*devices)) || c > kCountdownMinutes) {
    c = kNoMinutes;
  }

  switch (state_) {
    case kIdle:
      if (c < 1 || c > kCountdownMinutes) return;
      state_ = kCountingDown;
      tickStart_ = hx5::GetTickCount();
      // The first countdown event goes out on this same tick.
      [[fallthrough]];
    case kCountingDown:
      // With one-second ticks the same minute comes up about sixty times; only a change is acted
      // on.
      if (c == lastMinutes_) return;
      if (c == 0) {
        if (!IsMember()) {
          std::time_t switchOn = 0;
          if (CSegmentData* segments = hx5m::GetSegmentData()) {
            std::lock_guard<hx5::CriticalSection> lock(segments->Lock());
            // The link gets the next switch-on time along with the order; without segment data it
            // gets 0.
            switchOn = segments->FindNextSwitchTime(loadSegment_, 1, hx5::CurrentTime());
          }
          hx5m::PostToProtocol(kLinkTimedSwitch, static_cast<std::uint64_t>(loadSegment_),
                               static_cast<std::int64_t>(switchOn));
        }
        lastMinutes_ = kNoMinutes;
        if (mayShutDown) {
          // The next one-second tick enters OnSwitchOffReached. A sequence that may not shut this
          // PC down is finished with the order above and goes back to idle.
          state_ = kSwitchOffReached;
          RestartTicks(1);
        } else {
          state_ = kIdle;
        }
        return;
      }
      // A negative figure during the countdown calls it off: the end event goes out and a later
      // figure can start a new one.
      if (c < 0) {
        state_ = kIdle;
        PostEvent(loadSegment_ == 0 ? kEventEndedWhole : kEventEndedSegment, c);
        tickStart_ = 0;
        lastMinutes_ = c;
        return;
      }
      PostEvent(loadSegment_ == 0 ? kEventCountdownWhole : kEventCountdownSegment, c);
      // Marks the start of the announced minute, from which OnSuspend measures how much of it has
      // run.
      tickStart_ = hx5::GetTickCount();
      // This tick may have come on the shortened interval set by OnResume, so whole minutes are
      // restored.
      if (IsMember()) RestartTicks(kMinuteSeconds);
      lastMinutes_ = c;
      return;
    case kSwitchOffReached:
      OnSwitchOffReached();
      return;
    case kApplicationEndWait:
      OnApplicationEndTick();
      return;
    default:
      return;
  }
}

void CHx5mSeqScheduleShutDown::PostToPowerFailureSequence(std::uint32_t message) {
  hx5m::LockSegmentStateD();
  // The pointer from the table is used while lock D is still held; do not carry it past the
  // unlock.
  if (CHx5mSeqShutDown* sequence = hx5m::FindShutdownSequence(upsIndex_)) {
    sequence->PostMessageWithRetry(message, 0, 0, kPostSpacingMs);
  }
  hx5m::UnlockSegmentStateD();
}

void CHx5mSeqScheduleShutDown::OnSwitchOffReached() {
  StopPeriodic();
  hx5m::RaiseServicePhase(hx5m::kPhaseShutdown);
  bool may = false;
  bool started = false;
  {
    // Permission, the started flag and the history entry are handled under one lock, so no other
    // holder can decide in between.
    hx5m::SegmentDecisionLock lock;
    may = hx5m::MaySegmentShutDown(upsIndex_);
    started = may && hx5m::IsShutdownStarted();
    if (may && !started) hx5m::WriteShutdownHistory(kShutdownReasonSchedule, upsIndex_);
  }
  if (started) {
    // Another sequence is already shutting down. The timer was stopped above, so this one rests
    // here.
    state_ = kShutdownTaken;
    return;
  }
  const int appEnd = TimingSeconds(CLoadObject::kAppTermTimeOutField);
  if (may) {
    PostEvent(kEventShutdownBegins, 0);
    const std::string command = CommandLine();
    if (!command.empty()) services_.runCommand(command);
    waitSeconds_ = appEnd == 0 ? 1 : appEnd;
  } else {
    PostEvent(kEventRefused, 0);
    PostToPowerFailureSequence(kHold);
    refused_ = true;
    // The power-failure sequence is held for the application-end time plus the shutdown delay: 60
    // and 30 give 90 s, two zeros give 1.
    waitSeconds_ = std::max(appEnd + TimingSeconds(CLoadObject::kShutdownDelayField), 1);
  }
  RestartTicks(1);
  state_ = kApplicationEndWait;
}

void CHx5mSeqScheduleShutDown::OnApplicationEndTick() {
  // The test comes before the decrement: a wait of 2 passes ticks at 2 and 1, and the third tick,
  // at 0, goes on.
  if (waitSeconds_-- >= 1) return;
  if (refused_) {
    PostEvent(kEventRefusedWaited, 0);
    // The refused run ends by undoing the hold: the other sequence is released, the index's
    // decision and flag are cleared under lock C, and this sequence idles again. Clearing refused_
    // matters, or the next permitted shutdown would take this branch.
    PostToPowerFailureSequence(kRelease);
    hx5m::LockSegmentStateC();
    hx5m::ClearSegmentDecided(upsIndex_);
    hx5m::SetSegmentFlagC(upsIndex_, 0);
    hx5m::SetSegmentWatch(upsIndex_, 1);
    hx5m::UnlockSegmentStateC();
    refused_ = false;
    lastMinutes_ = kNoMinutes;
    state_ = kIdle;
    RestartTicks(kMinuteSeconds);
    return;
  }
  // State and timer are settled before the call, so a tick already in the message queue finds
  // nothing to do and cannot start the shutdown twice.
  state_ = kShutdownTaken;
  StopPeriodic();
  ShutOwnPcDown();
}

void CHx5mSeqScheduleShutDown::ShutOwnPcDown() {
  PostEvent(kEventPcDown, 0);
  // The pause lies between the event and the order to end monitoring, which leaves the control
  // time to take the event first.
  hx5::Sleep(services_.pcDownPauseMs);
  hx5m::PostToControl(kControlEndMonitoring, 0, 1);
  // A member has no UPS link to carry the order, so its control closes down the PC.
  if (IsMember()) {
    hx5m::PostToControl(kControlCloseThenShutdown);
  } else {
    hx5m::PostToProtocol(kLinkOwnShutdown);
  }
}

// ---- suspend, resume, hold

void CHx5mSeqScheduleShutDown::OnSuspend() {
  StopPeriodic();
  // Keeps the part of the current minute used before the suspend; OnResume adds it to the time
  // slept.
  if (state_ == kCountingDown) suspendedInCountdownMs_ = hx5::GetTickCount() - tickStart_;
}

void CHx5mSeqScheduleShutDown::OnResume(int seconds) {
  if (seconds < 0) seconds = 0;
  if (state_ == kApplicationEndWait) waitSeconds_ = std::max(waitSeconds_ - seconds, 0);
  // With 150 s asleep and 30 s used before, 180 s are spent. A countdown at 2 minutes (120 s) is
  // over, one at 3 (180 s) is not, as the comparison is strict.
  const int spent = seconds + static_cast<int>(suspendedInCountdownMs_ / 1000);
  const bool countdownOver = state_ == kCountingDown && spent > lastMinutes_ * kMinuteSeconds;
  if (IsMember()) {
    switch (state_) {
      case kIdle:
        RestartTicks(kMinuteSeconds);
        return;
      case kCountingDown:
        if (countdownOver) {
          memberMinutes_ = kNoMinutes;
          Tick();
          RestartTicks(kMinuteSeconds);
        } else {
          // 150 s spent take off 2 minutes, and the first tick comes after 30 s, the rest of the
          // third minute. Later ticks return to whole minutes in Tick.
          memberMinutes_ -= spent / kMinuteSeconds;
          RestartTicks(kMinuteSeconds - spent % kMinuteSeconds);
        }
        return;
      case kSwitchOffReached:
      case kApplicationEndWait:
        RestartTicks(1);
        return;
      default:
        return;
    }
  }
  // Neither state has a timer to resume: one has left the shutdown to run, the other waits for its
  // release.
  if (state_ == kShutdownTaken || state_ == kHeld) return;
  // The switch-off passed during the sleep, so the countdown is closed with its end event and the
  // next tick works out the minutes afresh from the clock.
  if (countdownOver) {
    state_ = kIdle;
    PostEvent(loadSegment_ == 0 ? kEventEndedWhole : kEventEndedSegment, 0);
    tickStart_ = 0;
    lastMinutes_ = kNoMinutes;
  }
  RestartTicks(1);
}

// Freezes the sequence whatever its state: with the timer stopped and kHeld set, nothing counts on
// until OnRelease, and a member also ignores telegram 81 meanwhile.
void CHx5mSeqScheduleShutDown::OnHold() {
  refused_ = true;
  lastMinutes_ = kNoMinutes;
  state_ = kHeld;
  StopPeriodic();
}

void CHx5mSeqScheduleShutDown::OnRelease() {
  refused_ = false;
  // Forgets the last minute reported, so the first figure after the release counts as a change and
  // gets its event.
  lastMinutes_ = kNoMinutes;
  state_ = kIdle;
  RestartTicks(kMinuteSeconds);
}
