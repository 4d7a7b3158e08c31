/*
 * Supplies the posting functions and the clock that the caller left empty, so that the link can
 * call them without testing them first.
 */
#include "agent/ups/link_services.h"

#include <vector>

#include "agent/sequences/seq_base.h"
#include "agent/state/thread_ids.h"
#include "platform/time_source.h"

namespace hx5::ups {

// Only empty functions are filled, so a replacement set beforehand stays and a second call changes
// nothing. The data pointers are not touched and may still be null.
void UpsLinkServices::SetDefaults() {
  if (!postToControl) {
    postToControl = [](std::uint32_t message, std::uint64_t wParam, std::int64_t lParam, hx5::AttachedObject object) {
      return hx5m::PostToControl(message, wParam, lParam, std::move(object));
    };
  }
  if (!postToSelfTest) {
    postToSelfTest = [](std::uint32_t message, std::uint64_t wParam, std::int64_t lParam, hx5::AttachedObject object) {
      return hx5m::PostToSelfTest(message, wParam, lParam, std::move(object));
    };
  }
  if (!broadcast) {
    broadcast = [](std::uint32_t message) {
      // Posted after the walk: a post may wait, the routing lock must not.
      std::vector<hx5::ThreadId> threads;
      CHx5mSeqBase::ForEachRoutedThread([&threads](CHx5mSeqBase& thread) {
        threads.push_back(thread.GetThreadId());
        return false;
      });
      for (hx5::ThreadId id : threads) hx5::PostThreadMessage(id, message);
    };
  }
  // The time is cut to 32 bits, the width the link uses for its times.
  if (!now) now = [] { return static_cast<std::uint32_t>(hx5::CurrentTime()); };
}

}  // namespace hx5::ups
