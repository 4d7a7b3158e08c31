/*
 * Holds one atomic thread id per well-known thread and routes each post through PostToKnownThread,
 * which looks the id up and hands the message to the retrying post. The named helpers only fix the
 * thread, and the notices only fix the message sent to the control. Ids may be set and read from
 * different threads without a lock.
 */
#include "agent/state/thread_ids.h"

#include <array>
#include <atomic>
#include <utility>

#include "common/hx5a_thread.h"

namespace hx5m {
namespace {

constexpr std::uint32_t kPostSpacingMs = 100;

// Indexed by the KnownThread value, 0 for kServiceControl to 4 for kLogMeasure, so a new
// enumerator needs a larger array. Ids start at 0, which means not known.
std::array<std::atomic<hx5::ThreadId>, 5> knownIds{};

std::atomic<hx5::ThreadId>& Slot(KnownThread thread) {
  return knownIds[static_cast<std::size_t>(thread)];
}

}  // namespace

void SetKnownThreadId(KnownThread thread, hx5::ThreadId id) { Slot(thread) = id; }

hx5::ThreadId GetKnownThreadId(KnownThread thread) { return Slot(thread); }

bool PostToKnownThread(KnownThread thread, std::uint32_t message, std::uint64_t wParam,
                       std::int64_t lParam, hx5::AttachedObject object) {
  // The id is read once, so the test and the post use the same value even if another thread clears
  // the slot in between.
  const hx5::ThreadId id = GetKnownThreadId(thread);
  if (id == 0) return false;  // the object is freed on return
  return CHx5aThread::PostThreadMessageWithRetry(id, message, wParam, lParam, kPostSpacingMs,
                                                 std::move(object));
}

bool PostToControl(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                   hx5::AttachedObject object) {
  return PostToKnownThread(KnownThread::kControl, message, wParam, lParam, std::move(object));
}

bool PostToProtocol(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                    hx5::AttachedObject object) {
  return PostToKnownThread(KnownThread::kProtocol, message, wParam, lParam, std::move(object));
}

bool PostToSelfTest(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                    hx5::AttachedObject object) {
  return PostToKnownThread(KnownThread::kSelfTest, message, wParam, lParam, std::move(object));
}

bool PostToLogMeasure(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                      hx5::AttachedObject object) {
  return PostToKnownThread(KnownThread::kLogMeasure, message, wParam, lParam, std::move(object));
}

bool NotifyConfigChanged() { return PostToControl(kConfigChangedMessage); }

bool NotifySegmentChanged(int noticeFlag) {
  return PostToControl(kSegmentChangedMessage, static_cast<std::uint64_t>(noticeFlag));
}

bool NotifyGroupChanged(int noticeFlag) {
  return PostToControl(kGroupChangedMessage, static_cast<std::uint64_t>(noticeFlag));
}

// Sends the same message as NotifyGroupChanged; only lParam, 1 here and 0 there, tells the control
// to release the slot as well.
bool RereadDataThenReleaseManagementSlot(int noticeFlag) {
  return PostToControl(kGroupChangedMessage, static_cast<std::uint64_t>(noticeFlag),
                       kReleaseManagementSlotAfterReread);
}

}  // namespace hx5m
