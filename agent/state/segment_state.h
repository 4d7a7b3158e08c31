// Per-UPS state that decides whether this PC may shut down because one of
// its UPSs fails while others may still feed it. Index 0-3: on a member the
// controller whose UPS it is, on a controller 0.
//
// The values have no lock of their own: callers hold the sections named
// below (A and C around the decision and the shutdown-history write, B
// around the UPS link's shutdown-request flags, D around the
// shutdown-sequence table). A before C; D alone. An index outside 0-3 is
// ignored and reads as 0.
#pragma once

#include <cstdint>

namespace hx5m {

inline constexpr int kSegmentStateCount = 4;

// Link-change events of a member with several controllers.
inline constexpr std::uint16_t kEventLinkLost = 234;
inline constexpr std::uint16_t kEventLinkRestored = 235;
inline constexpr std::uint16_t kEventLinkFirstDown = 236;
inline constexpr std::uint16_t kEventLinkFirstUp = 237;

// Start values for a run: arrays to their start values, named count and
// shutdown-control mode 1, shutdown requests and shutdown-started clear,
// any-decided clear.
void InitSegmentState();
// Clears the shutdown requests and shutdown-started.
void DeleteSegmentState();

void LockSegmentStateA();
void UnlockSegmentStateA();
void LockSegmentStateB();
void UnlockSegmentStateB();
void LockSegmentStateC();
void UnlockSegmentStateC();
void LockSegmentStateD();
void UnlockSegmentStateD();

// Holds A then C for a scope, releasing them in reverse order.
class SegmentDecisionLock {
 public:
  SegmentDecisionLock() {
    LockSegmentStateA();
    LockSegmentStateC();
  }
  ~SegmentDecisionLock() {
    UnlockSegmentStateC();
    UnlockSegmentStateA();
  }
  SegmentDecisionLock(const SegmentDecisionLock&) = delete;
  SegmentDecisionLock& operator=(const SegmentDecisionLock&) = delete;
};

// May this PC shut down because UPS index fails? Only one index can ever
// answer true (until InitSegmentState). Callers hold A and C.
bool MaySegmentShutDown(int index);
void MarkSegmentDecided(int index);
void ClearSegmentDecided(int index);
bool IsSegmentDecided(int index);
bool IsAnySegmentDecided();

// A controller link change; on a member with more than one named
// controller and normal power at index, posts the link event to the
// control.
void SetSegmentPowerState(int index, bool on);
bool IsSegmentLinkUp(int index);
bool IsSegmentLinkReported(int index);
void SetSegmentPowerNormal(int index, int value);
int GetSegmentPowerNormal(int index);
// UPS state 1 or 2: still supplying power.
bool IsSegmentStateOneOrTwo(int index);
void SetSegmentUpsState(int index, int value);
int GetSegmentUpsState(int index);
void SetSegmentWatch(int index, int value);
int GetSegmentWatch(int index);
// The schedule-pending flag.
int GetSegmentFlagC(int index);
void SetSegmentFlagC(int index, int value);
int GetSegmentMode(int index);
void SetSegmentMode(int index, int value);
void SetSegmentControllerNamed(int index, int value);
int GetSegmentControllerNamed(int index);

// Number of controllers named in the member settings (1 at start).
void SetNamedControllerCount(int count);
int GetNamedControllerCount();
// 0 priority feed, 1 priority shutdown (1 at start).
void SetShutdownControlMode(int mode);
int GetShutdownControlMode();

}  // namespace hx5m
