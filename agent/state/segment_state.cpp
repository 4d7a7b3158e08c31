/*
 * Decides whether this PC may go down when one of up to four UPSs fails, weighing the state of the
 * others. Setters feed link, power and UPS state into one record per index, and MaySegmentShutDown
 * reads these records and stores its own answer, so asking changes the state. A yes also sets a
 * process-wide flag that turns later questions into a no until InitSegmentState. Link changes can
 * additionally go to the control thread as events.
 */
#include "agent/state/segment_state.h"

#include <array>
#include <atomic>
#include <memory>

#include "agent/state/event_record.h"
#include "agent/state/lock_order.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"

namespace hx5m {
namespace {

// The values are guarded by the callers' sections; atomics keep the
// readers without a section sound.
struct UpsState {
  std::atomic<int> linkUp{0};
  std::atomic<int> linkReported{0};
  std::atomic<int> powerNormal{1};
  std::atomic<int> upsState{3};
  std::atomic<int> watch{0};
  std::atomic<int> mode{0};
  std::atomic<int> schedulePending{0};
  std::atomic<int> decided{0};
  std::atomic<int> controllerNamed{0};

  void Reset() {
    linkUp = 0;
    linkReported = 0;
    powerNormal = 1;
    upsState = 3;
    watch = 0;
    mode = 0;
    schedulePending = 0;
    decided = 0;
    controllerNamed = 0;
  }
  bool Supplies() const { return upsState == 1 || upsState == 2; }
  // Reachable and feeding: power normal, or on battery still supplying.
  bool Counts() const {
    return linkUp == 1 && (powerNormal == 1 || (powerNormal == 0 && Supplies()));
  }
  // Not the opposite of Counts: a reachable UPS with normal power counts as feeding, yet has
  // failed here if it is already decided, is watched, or is in mode 2 or 3 with neither supply nor
  // a pending schedule.
  bool HasFailed() const {
    return decided == 1 || linkUp == 0 || watch == 1 ||
           (powerNormal == 0 && (upsState == 0 || upsState == 3)) ||
           ((mode == 2 || mode == 3) && !Supplies() && schedulePending == 0);
  }
};

std::array<UpsState, kSegmentStateCount> ups;
std::atomic<int> anyDecided{0};
std::atomic<int> namedCount{1};
std::atomic<int> shutdownControlMode{1};

OrderedLock& SectionA() {
  static OrderedLock lock(LockRank::kSegmentA);
  return lock;
}
OrderedLock& SectionB() {
  static OrderedLock lock(LockRank::kSegmentB);
  return lock;
}
OrderedLock& SectionC() {
  static OrderedLock lock(LockRank::kSegmentC);
  return lock;
}
OrderedLock& SectionD() {
  static OrderedLock lock(LockRank::kSegmentD);
  return lock;
}

bool IsIndex(int index) { return index >= 0 && index < kSegmentStateCount; }

// Taking the field as a member pointer keeps the index check in one place for the getters that use
// it.
int Read(int index, std::atomic<int> UpsState::*field) {
  return IsIndex(index) ? (ups[index].*field).load() : 0;
}

void Write(int index, std::atomic<int> UpsState::*field, int value) {
  if (IsIndex(index)) ups[index].*field = value;
}

void PostLinkEvent(int index, std::uint16_t event) {
  PostToControl(CHx5mEventRecord::kMessage, 0, index,
                std::make_unique<CHx5mEventRecord>(event, 0, CHx5mEventRecord::kAllSegments, 0));
}

}  // namespace

void InitSegmentState() {
  for (UpsState& state : ups) state.Reset();
  anyDecided = 0;
  namedCount = 1;
  shutdownControlMode = 1;
  // The request flags and shutdown-started live in the service state, but belong to the same run
  // and are reset with it.
  ClearAllShutdownRequests();
  SetShutdownStarted(false);
}

// Leaves the UPS records and the decision flags as they are; only InitSegmentState resets those.
void DeleteSegmentState() {
  ClearAllShutdownRequests();
  SetShutdownStarted(false);
}

void LockSegmentStateA() { SectionA().Lock(); }
void UnlockSegmentStateA() { SectionA().Unlock(); }
void LockSegmentStateB() { SectionB().Lock(); }
void UnlockSegmentStateB() { SectionB().Unlock(); }
void LockSegmentStateC() { SectionC().Lock(); }
void UnlockSegmentStateC() { SectionC().Unlock(); }
void LockSegmentStateD() { SectionD().Lock(); }
void UnlockSegmentStateD() { SectionD().Unlock(); }

bool MaySegmentShutDown(int index) {
  if (!IsIndex(index)) return false;
  UpsState& self = ups[index];
  // An index that has had its yes gets a no when it asks again, so the caller must act on the
  // first answer.
  if (self.decided == 1 || anyDecided == 1) return false;

  // With one named controller, or in priority-shutdown mode, the other UPSs have no say. Both
  // values start at 1, so this is the path until the settings are applied.
  if (namedCount == 1 || shutdownControlMode == 1) {
    MarkSegmentDecided(index);
    return true;
  }

  int supplying = 0;
  // Looks at all four records, named or not; an unused one drops out because its link stays 0.
  for (const UpsState& state : ups) supplying += state.Counts() ? 1 : 0;
  if (supplying == 0) {
    MarkSegmentDecided(index);
    return true;
  }
  // An unreachable controller's UPS cannot be judged: wait for the others.
  if (self.linkUp == 0) {
    // Sets only this index's flag, not the process-wide one: another index may still get a yes,
    // and its count treats this UPS as failed.
    self.decided = 1;
    return false;
  }
  // The asking UPS is the only one still feeding, so nothing is left to carry the PC once it
  // fails.
  if (supplying == 1 && self.Counts()) {
    MarkSegmentDecided(index);
    return true;
  }

  // With three named and two failed, 3 - 2 = 1 answers yes. With one failed, 3 - 1 = 2 answers no,
  // but this index is marked decided and so counts as failed when another asks. namedCount is set
  // separately from the controllerNamed flags, so the two must agree.
  int failed = 0;
  for (const UpsState& state : ups) {
    if (state.controllerNamed == 1 && state.HasFailed()) ++failed;
  }
  // Go down only when exactly one named UPS is left.
  if (namedCount - failed == 1) {
    MarkSegmentDecided(index);
    return true;
  }
  self.decided = 1;
  return false;
}

void MarkSegmentDecided(int index) {
  if (!IsIndex(index)) return;
  anyDecided = 1;
  ups[index].decided = 1;
}

// The process-wide flag stays set, so after a yes MaySegmentShutDown keeps refusing even for a
// cleared index.
void ClearSegmentDecided(int index) { Write(index, &UpsState::decided, 0); }
bool IsSegmentDecided(int index) { return Read(index, &UpsState::decided) == 1; }
bool IsAnySegmentDecided() { return anyDecided == 1; }

void SetSegmentPowerState(int index, bool on) {
  if (!IsIndex(index)) return;
  UpsState& state = ups[index];
  // When this is false the link is stored silently and linkReported stays untouched, so the next
  // change that qualifies still goes out as a first event.
  const bool report = namedCount > 1 && state.powerNormal == 1;
  if (!report) {
    state.linkUp = on ? 1 : 0;
    return;
  }
  if (state.linkReported == 0) {
    state.linkReported = 1;
    state.linkUp = on ? 1 : 0;
    PostLinkEvent(index, on ? kEventLinkFirstUp : kEventLinkFirstDown);
    return;
  }
  const int wanted = on ? 1 : 0;
  // exchange returns the old value, so a repeated call with the same state posts nothing: 1, 0, 0
  // gives a single link-lost event.
  if (state.linkUp.exchange(wanted) != wanted) {
    PostLinkEvent(index, on ? kEventLinkRestored : kEventLinkLost);
  }
}

bool IsSegmentLinkUp(int index) { return Read(index, &UpsState::linkUp) == 1; }
bool IsSegmentLinkReported(int index) { return Read(index, &UpsState::linkReported) == 1; }
void SetSegmentPowerNormal(int index, int value) { Write(index, &UpsState::powerNormal, value); }
int GetSegmentPowerNormal(int index) { return Read(index, &UpsState::powerNormal); }
bool IsSegmentStateOneOrTwo(int index) { return IsIndex(index) && ups[index].Supplies(); }
void SetSegmentUpsState(int index, int value) { Write(index, &UpsState::upsState, value); }
int GetSegmentUpsState(int index) { return Read(index, &UpsState::upsState); }
void SetSegmentWatch(int index, int value) { Write(index, &UpsState::watch, value); }
int GetSegmentWatch(int index) { return Read(index, &UpsState::watch); }
int GetSegmentFlagC(int index) { return Read(index, &UpsState::schedulePending); }
void SetSegmentFlagC(int index, int value) { Write(index, &UpsState::schedulePending, value); }
int GetSegmentMode(int index) { return Read(index, &UpsState::mode); }
void SetSegmentMode(int index, int value) { Write(index, &UpsState::mode, value); }
void SetSegmentControllerNamed(int index, int value) {
  Write(index, &UpsState::controllerNamed, value);
}
int GetSegmentControllerNamed(int index) { return Read(index, &UpsState::controllerNamed); }

void SetNamedControllerCount(int count) { namedCount = count; }
int GetNamedControllerCount() { return namedCount; }
void SetShutdownControlMode(int mode) { shutdownControlMode = mode; }
int GetShutdownControlMode() { return shutdownControlMode; }

}  // namespace hx5m
