/*
 * Compares a current UPS record with the previous one and posts an event for each difference it
 * reports. Each detect method works under the link lock, posts first and copies the compared
 * fields to the previous record afterwards, so the next call sees only new changes. The local and
 * the controller variants share DetectAlarmChanges, which posts ordinary alarms at once but
 * collects power-failure alarms in two masks. The caller reports these masks only after the alarm
 * start times are in both records. ClearStatusFlags locks again inside DetectLocalStatusChanges,
 * so the link lock has to be recursive.
 */
#include "agent/ups/change_detection.h"

#include <mutex>

#include "agent/state/segment_state.h"
#include "platform/diag_log.h"

namespace hx5m {

namespace {

// A mask of 0 marks an ordinary alarm, which DetectAlarmChanges posts as an event of its own
// instead of collecting it.
std::uint32_t PowerFailureMask(int alarm) {
  if (alarm == kPowerFailureAlarm57) return kPowerFailureMask57;
  if (alarm == kPowerFailureAlarm59) return kPowerFailureMask59;
  return 0;
}

bool RefuseIndex(int index) {
  if (index >= 0 && index < kUpsTableCount) return false;
  hx5::DiagLogf(hx5::Severity::kError, "UPS change detection: UPS index %d is not 0-3", index);
  return true;
}

}  // namespace

void UpsChangeDetector::PostEvent(int code, std::uint32_t now, std::int64_t lParam) {
  // A code the alert manager does not know (-1) still goes out, as 0xFFFF.
  sink_.PostEvent(CHx5mEventRecord(now, static_cast<std::uint16_t>(code), 0, 0, 0), lParam);
}

bool UpsChangeDetector::DetectLocalStatusChanges(std::uint32_t now) {
  std::lock_guard lock(tables_.LinkLock());
  UpsRecordPair live = tables_.LivePair();
  UpsUnitRecord& previous = tables_.Previous();
  bool changed = false;
  if (live.CommFailedDiffers(previous)) {
    if (live.first().CommFailed() != 0) {
      PostEvent(kEventCommFailure, now, 0);
      commFailFlag_ = 1;
      commFailTime_ = now;
    } else {
      PostEvent(kEventCommRestored, now, 0);
      // This drops the port flag and time too. The port check below runs afterwards, so a port
      // failure found in the same pass sets them again.
      ClearStatusFlags();
    }
    live.CopyCommFailed(previous);
    changed = true;
  }
  if (live.PortFailedDiffers(previous)) {
    // A port that recovers counts as a change but raises no event, and portFailFlag_ stays set
    // until ClearStatusFlags runs.
    if (live.first().PortFailed() != 0) {
      PostEvent(kEventPortFailure, now, 0);
      portFailFlag_ = 1;
      portFailTime_ = now;
    }
    live.CopyPortFailed(previous);
    changed = true;
  }
  return changed;
}

// The alarm number selects the event, the index the active byte and start time. The previous
// record is only read here: the caller must copy the active alarms to it afterwards, or the same
// changes are found again.
int UpsChangeDetector::DetectAlarmChanges(UpsRecordPair records, UpsUnitRecord& previous,
                                          std::uint32_t newAlarmStart, std::uint32_t now,
                                          std::int64_t eventParam, PowerFailureChanges& changes) {
  int count = 0;
  records.first().ForEachSupportedAlarm([&](int alarm, int index) {
    const bool active = records.first().ActiveByte(index) != 0;
    const bool wasActive = previous.ActiveByte(index) != 0;
    if (active == wasActive) return;
    const std::uint32_t mask = PowerFailureMask(alarm);
    if (active) {
      // A start time already in the record is kept; only 0 is filled in, and in both records so
      // that they agree.
      if (records.first().StartTime(index) == 0) {
        records.first().SetStartTime(index, newAlarmStart);
        records.second().SetStartTime(index, newAlarmStart);
      }
      if (mask != 0) {
        changes.rose |= mask;
      } else {
        PostEvent(alarmEvents_.GetAlarmOccurEvent(alarm), now, eventParam);
      }
    } else {
      // Back to 0, because the next rise sets a start time only where it finds 0.
      records.first().SetStartTime(index, 0);
      records.second().SetStartTime(index, 0);
      if (mask != 0) {
        changes.fell |= mask;
      } else {
        PostEvent(alarmEvents_.GetAlarmRecoverEvent(alarm), now, eventParam);
      }
    }
    ++count;
  });
  return count;
}

// One pass can fill both masks: if alarm 57 ends while 59 begins, the rise of 59 is reported
// before the fall of 57.
void UpsChangeDetector::PostPowerFailureChanges(const PowerFailureChanges& changes, int upsIndex) {
  if (changes.rose != 0) sink_.PowerFailureChanged(changes.rose, PowerFailureParam(upsIndex, true));
  if (changes.fell != 0) sink_.PowerFailureChanged(changes.fell, PowerFailureParam(upsIndex, false));
}

int UpsChangeDetector::DetectLocalAlarmChanges(const LocalAlarmTimes& times) {
  std::lock_guard lock(tables_.LinkLock());
  UpsRecordPair live = tables_.LivePair();
  PowerFailureChanges changes;
  const std::uint32_t newAlarmStart = times.memberPc ? times.lastPollTime : times.now;
  const int count = DetectAlarmChanges(live, tables_.Previous(), newAlarmStart, times.now, 0, changes);
  // Comes after the detection, which has just written start times to the live pair, and before the
  // sink hears of a power failure.
  tables_.PublishUpsRecord();
  PostPowerFailureChanges(changes, 0);
  live.CopyActiveAlarms(tables_.Previous());
  return count;
}

int UpsChangeDetector::DetectUpsAlarmChanges(int index, std::uint32_t now) {
  if (RefuseIndex(index)) return 0;
  std::lock_guard lock(tables_.LinkLock());
  UpsRecordPair current(*tables_.MemberCurrent(index), *tables_.MemberMirror(index));
  PowerFailureChanges changes;
  const int count = DetectAlarmChanges(current, *tables_.MemberPrevious(index),
                                       current.first().TimeStamp(), now, index, changes);
  // The mirror takes over the whole record, not just the start times written above.
  current.second() = current.first();
  PostPowerFailureChanges(changes, index);
  current.CopyActiveAlarms(*tables_.MemberPrevious(index));
  return count;
}

bool UpsChangeDetector::DetectUpsStatusChanges(int index, std::uint32_t now) {
  if (RefuseIndex(index)) return false;
  std::lock_guard lock(tables_.LinkLock());
  UpsRecordPair current(*tables_.MemberCurrent(index), *tables_.MemberMirror(index));
  UpsUnitRecord& previous = *tables_.MemberPrevious(index);
  bool changed = false;
  if (current.CommFailedDiffers(previous)) {
    const bool failed = current.first().CommFailed() != 0;
    PostEvent(failed ? kEventCommFailure : kEventCommRestored, now, index);
    // Only restored communication sets the entry back to 1; a recovered port leaves it alone. If
    // communication returns and the port fails in the same pass, the port check below runs later
    // and its 0 stays.
    SetSegmentPowerNormal(index, failed ? 0 : 1);
    current.CopyCommFailed(previous);
    changed = true;
  }
  if (current.PortFailedDiffers(previous)) {
    if (current.first().PortFailed() != 0) {
      PostEvent(kEventPortFailure, now, index);
      SetSegmentPowerNormal(index, 0);
    }
    current.CopyPortFailed(previous);
    changed = true;
  }
  return changed;
}

// The getters lock because the detect methods write these fields under the same lock.
int UpsChangeDetector::GetCommFailFlag() const {
  std::lock_guard lock(tables_.LinkLock());
  return commFailFlag_;
}

std::uint32_t UpsChangeDetector::GetCommFailTime() const {
  std::lock_guard lock(tables_.LinkLock());
  return commFailTime_;
}

int UpsChangeDetector::GetPortFailFlag() const {
  std::lock_guard lock(tables_.LinkLock());
  return portFailFlag_;
}

std::uint32_t UpsChangeDetector::GetPortFailTime() const {
  std::lock_guard lock(tables_.LinkLock());
  return portFailTime_;
}

void UpsChangeDetector::ClearStatusFlags() {
  std::lock_guard lock(tables_.LinkLock());
  commFailFlag_ = 0;
  commFailTime_ = 0;
  portFailFlag_ = 0;
  portFailTime_ = 0;
}

}  // namespace hx5m
