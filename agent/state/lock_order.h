// Critical sections of the service that carry a rank, so that a thread
// that takes them in the wrong order is reported in the diagnostic log
// before it can deadlock with another:
// - the routing-map lock before a thread's outstanding-map lock, never the
//   reverse;
// - segment-state lock A before lock C; lock D alone;
// - the exclusive-use lock alone (it is re-entrant for its holder).
// The lock is still taken after a report: the report names the fault, the
// caller keeps its behaviour.
#pragma once

#include "platform/sync.h"

namespace hx5m {

enum class LockRank {
  kRoutingMap,
  kOutstandingMap,
  kSegmentA,
  kSegmentB,
  kSegmentC,
  kSegmentD,
  kExclusiveUse,
};
inline constexpr int kLockRankCount = 7;

const char* LockRankName(LockRank rank);

// A recursive critical section with a rank. lock()/unlock() let
// std::lock_guard hold it.
class OrderedLock {
 public:
  explicit OrderedLock(LockRank rank) : rank_(rank) {}
  OrderedLock(const OrderedLock&) = delete;
  OrderedLock& operator=(const OrderedLock&) = delete;

  void Lock();
  void Unlock();
  void lock() { Lock(); }
  void unlock() { Unlock(); }

  LockRank Rank() const { return rank_; }

 private:
  const LockRank rank_;
  hx5::CriticalSection section_;
};

// How many times the calling thread holds locks of this rank.
int HeldCount(LockRank rank);

}  // namespace hx5m
