/*
 * Collects thread ids first, from the routing map and then from the known threads, and posts the
 * message to them in that order. The result counts the posts that succeeded, so a failed post only
 * lowers it.
 */
#include "agent/sequences/thread_broadcast.h"

#include <algorithm>
#include <vector>

#include "agent/sequences/seq_base.h"
#include "agent/state/thread_ids.h"

namespace hx5m {

int BroadcastThreadMessage(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam, bool toControl) {
  std::vector<hx5::ThreadId> targets;
  CHx5mSeqBase::ForEachRoutedThread([&targets](CHx5mSeqBase& thread) {
    targets.push_back(thread.GetThreadId());
    return false;
  });
  for (KnownThread known : {KnownThread::kProtocol, KnownThread::kSelfTest, KnownThread::kLogMeasure,
                            KnownThread::kControl}) {
    const hx5::ThreadId id = GetKnownThreadId(known);
    // An id of 0 means the known thread is not set.
    if (id != 0 && std::find(targets.begin(), targets.end(), id) == targets.end()) targets.push_back(id);
  }
  const hx5::ThreadId control = GetKnownThreadId(KnownThread::kControl);
  int reached = 0;
  for (hx5::ThreadId id : targets) {
    // Tested here and not while collecting, because the routing map may have supplied the
    // control's id as well.
    if (!toControl && id == control) continue;
    if (CHx5aThread::PostThreadMessageWithRetry(id, message, wParam, lParam, kBroadcastSpacingMs)) ++reached;
  }
  return reached;
}

}  // namespace hx5m
