/*
 * Turns stop, switch, schedule and battery-test requests into UPS commands and reports the outcome
 * through the sink. Most operations check the link type and the usable commands first, then send
 * through Send, low byte first; a contact link sends no command and gets a notice with a delay
 * instead. Sequences of several exchanges hold exchangeLock_ throughout while Send takes it again,
 * so that lock has to be recursive. The shutdown-request flags tie the operations together:
 * switching sets them, PowerFailureSwitching skips segments that have them, and UpdateOutletStates
 * clears them when an outlet has power again.
 */
#include "agent/ups/commands.h"

#include <algorithm>
#include <vector>

#include "agent/state/segment_state.h"
#include "agent/state/service_state.h"
#include "agent/xcp/contact_signals.h"
#include "common/records/config_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "platform/diag_log.h"
#include "platform/time_source.h"

namespace hx5::xcp {

namespace {

using hx5::fields::ReadU16;

constexpr std::uint8_t kBatteryTestData[] = {1, 125};
constexpr std::uint8_t kScheduledStateSelector = 2;
constexpr std::uint8_t kBatteryTestReplyType = kAcknowledgementType;
constexpr int kReadFailed = 6;
constexpr std::uint16_t kEntrySwitchedOff = 20;
constexpr std::uint16_t kEntryOffOrSwitching = 21;
constexpr std::int64_t kSecondsPerDay = 86400;

// The shutdown-request flags are shared with the sequences under lock B.
class SegmentStateLockB {
 public:
  SegmentStateLockB() { hx5m::LockSegmentStateB(); }
  ~SegmentStateLockB() { hx5m::UnlockSegmentStateB(); }
  SegmentStateLockB(const SegmentStateLockB&) = delete;
  SegmentStateLockB& operator=(const SegmentStateLockB&) = delete;
};

// The flag keeps PowerFailureSwitching from switching the same segment a second time.
void RequestSegmentShutdown(int segment) {
  SegmentStateLockB guard;
  hx5m::SetShutdownRequested(segment);
}

bool IsSegmentShutdownRequested(int segment) {
  SegmentStateLockB guard;
  return hx5m::IsShutdownRequested(segment);
}

// Record fields and command values are u16: larger values are cut to the
// largest one rather than wrapped to a small one.
std::uint16_t ClampU16(std::int64_t value) {
  // Negative values become 0.
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, 0xFFFF));
}

// From 1093 minutes on (65580 s) the result stays at 65535.
std::uint16_t MinutesToSeconds(std::int64_t minutes) { return ClampU16(minutes * 60); }

// Rounds up so that a delay never gets shorter: 60 s give 1 minute, 61 s give 2, and 0 stays 0.
// Expects no negative seconds.
std::int64_t CeilMinutes(std::int64_t seconds) { return (seconds + 59) / 60; }

bool IsValidSegment(int segment, const char* operation) {
  if (segment >= 0 && segment < CSegmentData::kSegments) return true;
  DiagLogf(Severity::kError, "UPS %s: load segment %d is outside 0-63; nothing sent", operation,
           segment);
  return false;
}

// Uses localtime_r, which fills the caller's buffer, so threads do not share a result. On false
// the caller must not use the fields.
bool LocalDate(std::time_t time, std::tm& local) {
  if (localtime_r(&time, &local) != nullptr) return true;
  DiagLogf(Severity::kError, "UPS battery test: the time %lld has no local date",
           static_cast<long long>(time));
  return false;
}

// The size must match exactly; a longer payload is refused as well.
bool HasSize(std::span<const std::uint8_t> payload, std::size_t size, const char* what) {
  if (payload.size() == size) return true;
  DiagLogf(Severity::kError, "%s: payload of %zu bytes refused, %zu expected", what, payload.size(),
           size);
  return false;
}

}  // namespace

UpsCommands::UpsCommands(XcpBlockLink& link, const UpsCommandTable& table, CHx5mConfigData& config,
                         CSegmentData& segments, CLoadObject& devices, UpsOutletTable& outlets,
                         UpsCommandSink& sink, std::uint8_t communicationType)
    : link_(link),
      table_(table),
      config_(config),
      segments_(segments),
      devices_(devices),
      outlets_(outlets),
      sink_(sink),
      communicationType_(communicationType),
      clock_([] { return hx5::CurrentTime(); }) {}

bool UpsCommands::IsXcp() const { return communicationType_ == CHx5mConfigData::kXcpLink; }

// Every type from the first contact type upwards counts as contact. A type that is neither this
// nor XCP gets kCommandNotSupported from most operations.
bool UpsCommands::IsContact() const {
  return communicationType_ >= CHx5mConfigData::kFirstContactSignalType;
}

// True only if the table offers all the commands. Sequences ask before their first exchange, so
// that they do not break off halfway over a command the UPS lacks.
bool UpsCommands::Usable(std::initializer_list<std::uint8_t> commands) const {
  return std::all_of(commands.begin(), commands.end(),
                     [this](std::uint8_t command) { return table_.FindUsable(command) != nullptr; });
}

int UpsCommands::Send(std::uint8_t command, std::span<const std::uint8_t> data) {
  std::lock_guard guard(exchangeLock_);
  if (link_.RequestBlock(command, data, false, 0)) return kCommandDone;
  // A request also fails when the link is being stopped; running_ tells the two apart, and callers
  // end their loops or skip retries on kCommandStopped.
  return running_() ? kCommandFailed : kCommandStopped;
}

// Outlet 0 means the whole UPS and is left out of the data: 300 minutes for outlet 3 go out as 44,
// 1, 3, for the whole UPS as 44, 1.
int UpsCommands::SendMinutes(std::uint8_t command, std::uint16_t minutes, int outlet) {
  std::vector<std::uint8_t> data = {static_cast<std::uint8_t>(minutes & 0xFF),
                                    static_cast<std::uint8_t>(minutes >> 8)};
  if (outlet != 0) data.push_back(static_cast<std::uint8_t>(outlet));
  return Send(command, data);
}

// The time this PC needs before its power may go, taken from device entry 0: 90 s and 45 s make
// 135 s, so 3 minutes.
std::uint16_t UpsCommands::StopMinutes() const {
  const std::uint8_t* timing = devices_.GetDeviceTiming(0);
  const std::int64_t seconds = ReadU16(timing, CLoadObject::kAppTermTimeOutField) +
                               ReadU16(timing, CLoadObject::kShutdownDelayField);
  return ClampU16(CeilMinutes(seconds));
}

// The kind and size checks come first because everything after them has effects: polling is
// suspended and all segments are marked even if the link then turns out unable to stop the UPS, or
// the hold field ends the run with kCommandStopped.
int UpsCommands::StopUps(int kind, std::span<const std::uint8_t> request) {
  if (kind < kRunShortShutdown || kind > kRunPermanentShutdown) {
    DiagLogf(Severity::kError, "UPS stop: unknown kind %d; nothing sent", kind);
    return kCommandNotSupported;
  }
  if (request.size() < kStopRequestSize) {
    DiagLogf(Severity::kError, "UPS stop: request of %zu bytes refused, %zu expected", request.size(),
             kStopRequestSize);
    return kCommandNotSupported;
  }
  sink_.SuspendPolling();
  {
    SegmentStateLockB guard;
    const int count = segments_.GetSegmentCount();
    // With every segment marked, PowerFailureSwitching finds nothing left to switch during the
    // shutdown. Lock B is released before anything is sent.
    for (int s = 0; s < count; ++s) hx5m::SetShutdownRequested(s);
  }
  if (!IsXcp()) return kCommandNotSupported;
  if (!Usable({kStartOutputCommand, kStopOutputCommand})) return kCommandNotSupported;
  if (ReadU16(request.data(), kControlBlockHoldField) != 0) return kCommandStopped;

  const std::uint16_t stop = StopMinutes();
  std::uint16_t restart = 0;
  switch (kind) {
    case kRunShortShutdown:
      // The restart lies one minute after the stop: a stop at 3 gives 4.
      restart = ClampU16(stop + 1);
      break;
    case kRunLongShutdown:
      // The requested restart follows the control block in the request and counts only if it is
      // late enough: with a stop at 3, a request for 30 is kept and one for 2 becomes 4.
      restart = std::max(ClampU16(stop + 1), ReadU16(request.data(), kControlBlockSize));
      break;
    default:
      restart = 0;  // permanent: the output stays off
      break;
  }

  // Held over both commands so that no other exchange gets between start and stop.
  std::lock_guard guard(exchangeLock_);
  return SendStartThenStop(kind, 0, restart, stop);
}

// The flag and the switch state are set before the link type is looked at, so the segment counts
// as handled even if the command is refused. A contact link gets the full 32-bit delay; for XCP it
// is cut, so 70000 s become 65535.
int UpsCommands::SwitchSegmentOff(int segment, std::uint32_t delaySeconds) {
  if (!IsValidSegment(segment, "switch-off")) return kCommandNotSupported;
  RequestSegmentShutdown(segment);
  segments_.SetSwitchState(segment, CSegmentData::kSwitchOffRequested);
  if (IsContact()) return RequestContactShutdown(segment, delaySeconds);
  if (!IsXcp()) return kCommandNotSupported;
  return SwitchOutletOff(segment, ClampU16(delaySeconds));
}

int UpsCommands::RequestContactShutdown(int segment, std::uint32_t delaySeconds) {
  const auto settings = hx5::contact::ContactSettingsFor(
      communicationType_, config_.GetU8(CHx5mConfigData::kLowBatterySignalField));
  const auto delay = hx5::contact::ContactShutdownDelay(
      settings, config_.GetU8(CHx5mConfigData::kUpsStopSignalField),
      static_cast<std::uint32_t>(segment), delaySeconds);
  // No delay means that these signal settings offer no shutdown for the segment, and then no
  // notice goes out.
  if (!delay) return kCommandNotSupported;
  sink_.PostLinkNotice(kNoticeContactShutdown, *delay);
  return kCommandDone;
}

// The delay is in seconds here, unlike the start and stop commands, which take minutes.
int UpsCommands::SwitchOutletOff(int outlet, std::uint16_t delaySeconds) {
  if (!Usable({kSwitchOffCommand})) return kCommandNotSupported;
  const auto low = static_cast<std::uint8_t>(delaySeconds & 0xFF);
  const auto high = static_cast<std::uint8_t>(delaySeconds >> 8);
  int result;
  {
    std::lock_guard guard(exchangeLock_);
    if (outlet != 0) {
      const std::uint8_t data[] = {low, high, static_cast<std::uint8_t>(outlet)};
      result = Send(kSwitchOffCommand, data);
    } else {
      const std::uint8_t data[] = {low, high};
      result = Send(kSwitchOffCommand, data);
      // Only a failure is tried again, not a stopped link. A delay of 300 s goes out as 44, 1
      // first and then as 255, the most one byte can hold.
      if (result == kCommandFailed) {
        // Older units take the whole UPS's delay as one byte.
        const std::uint8_t shortForm[] = {delaySeconds > 0xFF ? std::uint8_t{0xFF} : low};
        result = Send(kSwitchOffCommand, shortForm);
      }
    }
  }
  // Posted after the exchange lock is released, for success and failure alike. Only the early
  // return for a missing command posts nothing.
  StopStartResult record;
  record.segment = static_cast<std::uint16_t>(outlet);
  record.stopSeconds = delaySeconds;
  record.stopResult = result == kCommandDone ? StopStartResult::kDone : StopStartResult::kFailed;
  sink_.PostStopStartResult(kRunPowerFailure, record);
  return result;
}

// Meant to be called repeatedly during a power failure with the seconds since it began; the
// shutdown-request flags make sure that a segment already handled is not switched again.
void UpsCommands::PowerFailureSwitching(std::uint32_t elapsedSeconds) {
  const std::int64_t elapsed = elapsedSeconds;
  const std::uint8_t* own = devices_.GetDeviceTiming(0);
  const std::int64_t ownStop =
      ReadU16(own, CLoadObject::kShutdownDelayField) + ReadU16(own, CLoadObject::kAppTermTimeOutField);
  // What is left of this PC's own wait before it shuts down.
  const std::int64_t remaining =
      std::max<std::int64_t>(0, ReadU16(own, CLoadObject::kWinkTimeField) +
                                    ReadU16(own, CLoadObject::kShutdownTimeField) * 60 - elapsed);

  // Segment 0 stands for the whole UPS, so with devices on it the other segments are not switched
  // one by one.
  if (devices_.CountSegmentDevices(0) > 0) {
    // Devices on the whole UPS: it goes off once they are down.
    if (!IsSegmentShutdownRequested(0)) SwitchSegmentOff(0, static_cast<std::uint32_t>(ownStop));
    return;
  }

  const int count = segments_.GetSegmentCount();
  for (int s = 1; s < count; ++s) {
    if (!running_()) return;
    if (IsSegmentShutdownRequested(s)) continue;
    std::int64_t delay = 0;
    if (devices_.CountSegmentDevices(s) == 0) {
      if (segments_.GetPowerFailMode(s) == '0') {
        delay = ownStop;  // follows the UPS
      } else {
        const std::uint16_t minutes = segments_.GetPowerFailDelay(s);
        // No flag is set here, so the segment is looked at again on each call and stays on.
        if (minutes == CSegmentData::kPowerFailNever) continue;
        delay = static_cast<std::int64_t>(minutes) * 60 - remaining;
      }
    } else {
      bool first = true;
      for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
        // The slowest device of the segment decides: needs of 200 s and 350 s give 350.
        if (!devices_.IsDeviceValid(slot) || devices_.GetDeviceSegment(slot) != s) continue;
        const std::uint8_t* timing = devices_.GetDeviceTiming(slot);
        const std::int64_t needed = ReadU16(timing, CLoadObject::kShutdownDelayField) +
                                    ReadU16(timing, CLoadObject::kShutdownTimeField) * 60 +
                                    ReadU16(timing, CLoadObject::kAppTermTimeOutField) +
                                    ReadU16(timing, CLoadObject::kWinkTimeField) - remaining;
        delay = first ? needed : std::max(delay, needed);
        first = false;
      }
    }
    // A time already reached, or a negative one, becomes 0 and the segment goes off without delay;
    // 400 s with 100 s elapsed leave 300.
    delay = elapsed < delay ? delay - elapsed : 0;
    SwitchSegmentOff(s, static_cast<std::uint32_t>(std::min<std::int64_t>(delay, 0xFFFFFFFF)));
  }
}

int UpsCommands::TimedSwitch(int segment, std::time_t target, std::time_t now) {
  if (!IsValidSegment(segment, "timed switch")) return kCommandNotSupported;
  RequestSegmentShutdown(segment);
  // A switch-off already requested is kept; only a segment without any request is marked for
  // switching on.
  if (segments_.GetSwitchState(segment) == CSegmentData::kSwitchNone) {
    segments_.SetSwitchState(segment, CSegmentData::kSwitchOnRequested);
  }
  if (!IsXcp()) return kCommandNotSupported;

  const std::int64_t stop = StopMinutes();
  // A target in the past counts as now, which keeps the difference from going negative.
  const std::int64_t ahead = CeilMinutes(static_cast<std::int64_t>(std::max(target, now) - now));
  // The start is counted from the stop. With a stop at 3 and a target 60 minutes ahead it is 57;
  // with a target already reached it is 4, which leaves time for the stop.
  const std::int64_t start = stop < ahead ? ahead - stop : stop + 1;
  // The sum is checked because it goes out as the restart time: 65534 and 3 each fit into 16 bits,
  // together they do not.
  if (start + stop > 0xFFFF) {
    DiagLogf(Severity::kWarning,
             "UPS timed switch of outlet %d: restart in %lld minutes cut to 65535", segment,
             static_cast<long long>(start + stop));
  }
  return SwitchOutletTimed(segment, ClampU16(stop), ClampU16(start));
}

int UpsCommands::SwitchOutletTimed(int outlet, std::uint16_t stop, std::uint16_t start) {
  if (!IsValidSegment(outlet, "timed switch")) return kCommandNotSupported;
  if (!Usable({kStopOutputCommand, kStartOutputCommand, kTimedSwitchCommand, kSwitchOnCommand})) {
    return kCommandNotSupported;
  }
  std::lock_guard guard(exchangeLock_);
  // Switching on now needs a stop command with 0 minutes first, and if that fails nothing more is
  // sent. This path posts no stop/start result.
  if (stop == kSwitchOnNow) {
    int result = SendMinutes(kStopOutputCommand, 0, outlet);
    if (result != kCommandDone) return result;
    if (start != 0) return SendMinutes(kStartOutputCommand, start, outlet);
    const std::uint8_t data[] = {static_cast<std::uint8_t>(outlet)};
    // For outlet 0 the span is empty, so the command carries no outlet number.
    return Send(kSwitchOnCommand, std::span(data, outlet != 0 ? 1 : 0));
  }

  // Both times go out counted from now: a stop of 3 and a start of 57 become a stop at 4 and a
  // restart at 60.
  return SendStartThenStop(kRunSchedule, outlet, ClampU16(start + stop), ClampU16(stop + 1));
}

// The restart goes first: a UPS that refuses it must not be stopped. The
// record tells the control both results.
int UpsCommands::SendStartThenStop(int kind, int outlet, std::uint16_t startMinutes, std::uint16_t stopMinutes) {
  const int first = SendMinutes(kStartOutputCommand, startMinutes, outlet);
  // If the restart fails, its result stands for the stop too, so the record shows both as failed
  // and the caller learns whether the link was stopped.
  const int second = first == kCommandDone ? SendMinutes(kStopOutputCommand, stopMinutes, outlet) : first;

  StopStartResult record;
  record.segment = static_cast<std::uint16_t>(outlet);
  // The record holds seconds in 16 bits, so 2000 minutes appear as 65535 although the UPS was sent
  // the full 2000.
  record.stopSeconds = MinutesToSeconds(stopMinutes);
  record.stopResult = second == kCommandDone ? StopStartResult::kDone : StopStartResult::kFailed;
  record.startSeconds = MinutesToSeconds(startMinutes);
  record.startResult = first == kCommandDone ? StopStartResult::kDone : StopStartResult::kFailed;
  sink_.PostStopStartResult(kind, record);
  return second;
}

// Does not check that the command is usable; both callers do so before they come here.
int UpsCommands::SetScheduledState(int outlet, std::uint16_t state) {
  const std::uint8_t data[] = {kScheduledStateSelector, static_cast<std::uint8_t>(outlet),
                               static_cast<std::uint8_t>(state & 0xFF),
                               static_cast<std::uint8_t>(state >> 8)};
  return Send(kScheduledStateCommand, data);
}

// A contact link has no outlets to set, so there the work counts as done. One refused outlet does
// not keep the others from being set, but a stopped link ends the loop.
int UpsCommands::ApplyScheduledStates() {
  if (IsContact()) return kCommandDone;
  if (!IsXcp() || !Usable({kScheduledStateCommand})) return kCommandNotSupported;
  std::lock_guard guard(exchangeLock_);
  const int outletCount = outlets_.Count();
  const int count = segments_.GetSegmentCount();
  bool failed = false;
  bool beyondOutlets = false;
  for (int s = 1; s < count; ++s) {
    if (!segments_.IsSwitchable(s)) continue;
    // A segment beyond the UPS's outlets is skipped and remembered. It turns the result into
    // kCommandNotSupported only if no outlet failed, since a failure takes precedence.
    if (s > outletCount) {
      beyondOutlets = true;
      continue;
    }
    const int result = SetScheduledState(s, segments_.GetScheduledState(s));
    if (result == kCommandStopped) return result;
    failed = failed || result != kCommandDone;
  }
  if (failed) return kCommandFailed;
  return beyondOutlets ? kCommandNotSupported : kCommandDone;
}

// With now at 1000, a switch-off at 2000 and a switch-on at 3000 the outlet should be on; with the
// two times swapped it should be off.
bool UpsCommands::ScheduleSaysOn(int segment, std::time_t now) const {
  const std::time_t on = segments_.FindNextSwitchTime(segment, 1, now);
  const std::time_t off = segments_.FindNextSwitchTime(segment, 0, now);
  // No switch-on ahead (no schedule, or on for good), a switch-on due now,
  // or the next change is a switch-off: the outlet should be on. A missing
  // switch-off (0) does not count as coming first.
  return on == 0 || on <= now || (off != 0 && off <= on);
}

int UpsCommands::ReadOutletList() {
  if (!IsXcp()) {
    outlets_.Clear();
    if (!IsContact()) return kCommandNotSupported;
    // Without an outlet list, a contact link has just the UPS itself as entry 0.
    outlets_.MarkPresent(0);
    return kCommandDone;
  }
  const bool timedPossible =
      Usable({kStopOutputCommand, kTimedSwitchCommand, kStartOutputCommand, kSwitchOnCommand});
  const bool switchableBySchedule = Usable({kScheduledStateCommand});
  std::lock_guard guard(exchangeLock_);
  if (link_.RequestBlock(kOutletListCommand, {}, true, kOutletListType)) {
    outlets_.LoadAtConnect(link_.Reply().Data(), switchableBySchedule, timedPossible);
  } else {
    // A failed read still loads the table, with an empty list, and the method goes on;
    // RefreshOutletTable instead leaves the table as it was.
    outlets_.LoadAtConnect({}, switchableBySchedule, timedPossible);
  }
  const std::time_t now = clock_();
  const int count = outlets_.Count();
  for (int outlet = 1; outlet <= count; ++outlet) {
    if (!running_()) return kCommandStopped;
    // The result for a single outlet is not passed on; only a stopped link changes what the method
    // returns.
    if (ScheduleSaysOn(outlet, now)) SwitchOutletTimed(outlet, kSwitchOnNow, 0);
  }
  return running_() ? kCommandDone : kCommandStopped;
}

int UpsCommands::RefreshOutletTable() {
  if (!IsXcp() || !Usable({kOutletListCommand})) return kCommandNotSupported;
  std::lock_guard guard(exchangeLock_);
  if (!link_.RequestBlock(kOutletListCommand, {}, true, kOutletListType)) {
    return running_() ? kReadFailed : kCommandStopped;
  }
  outlets_.Refresh(link_.Reply().Data());
  if (!Usable({kScheduledStateCommand})) return kCommandDone;
  const int count = outlets_.Count();
  for (int outlet = 1; outlet <= count; ++outlet) {
    if (!segments_.IsSwitchable(outlet)) continue;
    const std::uint16_t scheduled = segments_.GetScheduledState(outlet);
    // Only outlets whose reported value differs from the schedule are written, which saves an
    // exchange for each one that already agrees.
    if (scheduled == outlets_.Entry(outlet).secondValue) continue;
    if (SetScheduledState(outlet, scheduled) == kCommandStopped) return kCommandStopped;
  }
  return kCommandDone;
}

// Compares each segment's entry with the outlet table and posts only differences. The return value
// tells whether anything was posted.
bool UpsCommands::UpdateOutletStates() {
  bool posted = false;
  const int count = segments_.GetSegmentCount();
  for (int s = 0; s < count; ++s) {
    const std::uint8_t* entry = segments_.GetSegment(s);
    const std::uint16_t entryState = ReadU16(entry, CSegmentData::kEntryState);
    std::int32_t switchState = segments_.GetSwitchState(s);
    // Segment 0 has no outlet of its own and so takes the other branch, where nothing is posted
    // for it.
    if (s != 0 && !outlets_.SuppliesPower(s)) {
      // The outlet has no power, so a pending request has taken effect. With an entry of 0 and a
      // switch-off requested, the state becomes kSwitchedOff, 20 is posted and the segment is
      // marked; without any switching, 21 is posted.
      if (switchState == CSegmentData::kSwitchOffRequested) switchState = CSegmentData::kSwitchedOff;
      if (switchState == CSegmentData::kSwitchOnRequested) switchState = CSegmentData::kSwitchedOn;
      segments_.SetSwitchState(s, switchState);
      const std::uint16_t value =
          switchState == CSegmentData::kSwitchedOff ? kEntrySwitchedOff : kEntryOffOrSwitching;
      if (entryState != value) {
        sink_.PostOutletState(s, value);
        RequestSegmentShutdown(s);
        posted = true;
      }
    } else {
      // Power is back, so a finished switching is forgotten. A request still pending stays,
      // because the UPS may not have acted on it yet.
      if (switchState == CSegmentData::kSwitchedOff || switchState == CSegmentData::kSwitchedOn) {
        segments_.SetSwitchState(s, CSegmentData::kSwitchNone);
      }
      if (s != 0 && entryState != 0) {
        sink_.PostOutletState(s, 0);
        SegmentStateLockB guard;
        hx5m::ClearShutdownRequested(s);
        posted = true;
      }
    }
  }
  return posted;
}

bool UpsCommands::IsBatteryTestSupported() const {
  return IsXcp() && Usable({kBatteryTestCommand, kBatteryBlockCommand});
}

int UpsCommands::RunBatteryTest() {
  // The lambda brings every exit together, so the self-test thread gets exactly one result for
  // each call, after the exchange lock is released.
  const int result = [this] {
    if (!IsBatteryTestSupported()) return kCommandNotSupported;
    std::lock_guard guard(exchangeLock_);
    if (!link_.RequestBlock(kBatteryTestCommand, kBatteryTestData, true, kBatteryTestReplyType)) {
      return running_() ? kCommandFailed : kCommandStopped;
    }
    const auto reply = link_.Reply().Data();
    // An answer alone is not enough: its first byte must say that the UPS accepted the test.
    if (reply.empty() || reply[0] != kAcceptedStatus) return kCommandFailed;
    std::tm local{};
    if (LocalDate(clock_(), local)) {
      // The record lock keeps a reader that also takes it from seeing a new month with an old day
      // or year. Without a local date the old one stays, yet the test still counts as done.
      std::lock_guard recordLock(config_.RecordLock());
      config_.SetU8(CHx5mConfigData::kBatteryTestMonthField, static_cast<std::uint8_t>(local.tm_mon + 1));
      config_.SetU8(CHx5mConfigData::kBatteryTestDayField, static_cast<std::uint8_t>(local.tm_mday));
      config_.SetU16(CHx5mConfigData::kBatteryTestYearField,
                     static_cast<std::uint16_t>(local.tm_year + 1900));
    }
    sink_.ConfigChanged();
    return kCommandDone;
  }();
  sink_.BatteryTestResult(result);
  return result;
}

void UpsCommands::ScheduleNextBatteryTest(std::uint16_t intervalDays) {
  if (intervalDays == 0 || !IsBatteryTestSupported()) return;
  std::tm local{};
  if (!LocalDate(clock_(), local)) return;
  const int month = local.tm_mon + 1;
  const int year = local.tm_year + 1900;
  const int lastMonth = config_.GetU8(CHx5mConfigData::kBatteryTestMonthField);
  const int lastDay = config_.GetU8(CHx5mConfigData::kBatteryTestDayField);
  const int lastYear = config_.GetU16(CHx5mConfigData::kBatteryTestYearField);
  // Months count as 30 days, as the interval was always counted.
  const std::int64_t elapsed =
      static_cast<std::int64_t>(month - lastMonth + (lastYear != year ? 12 : 0)) * 30 - lastDay +
      local.tm_mday;
  const std::int64_t left = intervalDays - elapsed;
  // An overdue test is not run at once but waits a full interval from now: with 90 days and 100
  // elapsed, 90 days are posted.
  const std::int64_t days = left > 0 ? left : intervalDays;
  sink_.PostLinkNotice(kNoticeNextBatteryTest, static_cast<std::uint64_t>(days * kSecondsPerDay));
}

int UpsCommands::ExecuteUpsRequest(std::span<const std::uint8_t> payload) {
  if (!IsXcp()) return kCommandNotSupported;
  if (!HasSize(payload, kUpsRequestSize, "UPS request (telegram 14)")) return kCommandNotSupported;
  const std::uint16_t interval = ReadU16(payload.data(), 0);
  config_.SetU16(CHx5mConfigData::kBatteryTestIntervalField, interval);
  sink_.ConfigChanged();
  // An interval of 0 is stored as well but posts no notice of a next test.
  if (interval != 0) ScheduleNextBatteryTest(interval);
  return kCommandDone;
}

int UpsCommands::ExecuteControlBlock(std::span<const std::uint8_t> payload) {
  if (!IsXcp()) return kCommandNotSupported;
  if (!HasSize(payload, kControlBlockSize, "UPS control block (telegram 33)")) {
    return kCommandNotSupported;
  }
  // A hold field other than 0 ends the request before anything is sent. Otherwise the whole UPS
  // gets a stop with 0 minutes and no restart.
  if (ReadU16(payload.data(), kControlBlockHoldField) != 0) return kCommandStopped;
  if (!Usable({kStopOutputCommand})) return kCommandNotSupported;
  return SendMinutes(kStopOutputCommand, 0, 0);
}

int UpsCommands::ExecuteRawRequest(std::span<const std::uint8_t> payload) {
  if (!IsXcp()) return kCommandNotSupported;
  if (!HasSize(payload, kRawRequestSize, "UPS raw request (telegram 68)")) return kCommandNotSupported;
  return kCommandDone;
}

}  // namespace hx5::xcp
