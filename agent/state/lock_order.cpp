/*
 * Reports locks taken in a forbidden order. Each thread counts the locks it holds by rank, and
 * Lock compares the new rank with those counts before it enters the critical section. Lock and
 * Unlock must pair on the same thread, or its counts drift.
 */
#include "agent/state/lock_order.h"

#include <array>

#include "platform/diag_log.h"

namespace hx5m {
namespace {

constexpr int Index(LockRank rank) { return static_cast<int>(rank); }

// Indexed by the enum's value, so kLockRankCount must grow with LockRank.
thread_local std::array<int, kLockRankCount> held{};

bool IsSegmentLock(LockRank rank) {
  return rank == LockRank::kSegmentA || rank == LockRank::kSegmentB ||
         rank == LockRank::kSegmentC || rank == LockRank::kSegmentD;
}

// True when a thread that holds heldRank must not take taking.
bool Conflicts(LockRank taking, LockRank heldRank) {
  // Ranks are compared, not objects: a second lock of the same rank also passes as re-entry.
  if (taking == heldRank) return false;  // re-entry
  if (taking == LockRank::kExclusiveUse || heldRank == LockRank::kExclusiveUse) return true;
  if (taking == LockRank::kSegmentD) return IsSegmentLock(heldRank);
  if (heldRank == LockRank::kSegmentD) return IsSegmentLock(taking);
  if (taking == LockRank::kRoutingMap) return heldRank == LockRank::kOutstandingMap;
  // Checked one way only: taking A while C is held is reported, taking C while A is held is not.
  if (taking == LockRank::kSegmentA) return heldRank == LockRank::kSegmentC;
  return false;
}

}  // namespace

const char* LockRankName(LockRank rank) {
  switch (rank) {
    case LockRank::kRoutingMap: return "routing-map lock";
    case LockRank::kOutstandingMap: return "outstanding-map lock";
    case LockRank::kSegmentA: return "segment-state lock A";
    case LockRank::kSegmentB: return "segment-state lock B";
    case LockRank::kSegmentC: return "segment-state lock C";
    case LockRank::kSegmentD: return "segment-state lock D";
    case LockRank::kExclusiveUse: return "exclusive-use lock";
  }
  return "lock";
}

void OrderedLock::Lock() {
  for (int i = 0; i < kLockRankCount; ++i) {
    const auto other = static_cast<LockRank>(i);
    if (held[i] > 0 && Conflicts(rank_, other)) {
      hx5::DiagLogf(hx5::Severity::kError, "lock order: %s taken while %s is held",
                    LockRankName(rank_), LockRankName(other));
    }
  }
  // The check comes first, so the report is logged even if this call then blocks for good.
  section_.Lock();
  ++held[Index(rank_)];
}

void OrderedLock::Unlock() {
  --held[Index(rank_)];
  section_.Unlock();
}

int HeldCount(LockRank rank) { return held[Index(rank)]; }

}  // namespace hx5m
