// The well-known threads of the service and the posting helpers that reach
// them. Only thread ids are kept (atomically): a thread may end at any
// time, and a post to an ended or unknown id fails and frees its object.
// The thread that starts one of these threads enters its id, and clears it
// (0) when it has ended.
#pragma once

#include <cstdint>

#include "platform/thread_messages.h"

namespace hx5m {

enum class KnownThread {
  kServiceControl,
  kControl,
  kProtocol,    // the UPS link
  kSelfTest,
  kLogMeasure,  // the measurement log
};

void SetKnownThreadId(KnownThread thread, hx5::ThreadId id);
hx5::ThreadId GetKnownThreadId(KnownThread thread);

// Post with 100-ms retry spacing; false (and the object freed) when the
// thread is not known, has ended or its queue stays full.
bool PostToKnownThread(KnownThread thread, std::uint32_t message, std::uint64_t wParam,
                       std::int64_t lParam, hx5::AttachedObject object = {});
bool PostToControl(std::uint32_t message, std::uint64_t wParam = 0, std::int64_t lParam = 0,
                   hx5::AttachedObject object = {});
bool PostToProtocol(std::uint32_t message, std::uint64_t wParam = 0, std::int64_t lParam = 0,
                    hx5::AttachedObject object = {});
bool PostToSelfTest(std::uint32_t message, std::uint64_t wParam = 0, std::int64_t lParam = 0,
                    hx5::AttachedObject object = {});
bool PostToLogMeasure(std::uint32_t message, std::uint64_t wParam = 0, std::int64_t lParam = 0,
                      hx5::AttachedObject object = {});

// Notices to the control that a data block changed.
inline constexpr std::uint32_t kConfigChangedMessage = 2325;
inline constexpr std::uint32_t kSegmentChangedMessage = 2327;  // wParam = notice flag
inline constexpr std::uint32_t kGroupChangedMessage = 2328;    // wParam = notice flag
inline constexpr std::uint32_t kObjectChangedMessage = 2329;   // wParam = notice, lParam = save

bool NotifyConfigChanged();
bool NotifySegmentChanged(int noticeFlag);
bool NotifyGroupChanged(int noticeFlag);

// The reread of the data files that undoes a management change left half
// done, after which the control gives back the management slot (1): a
// change applied while the reread waits in the control's queue would
// otherwise be read over.
inline constexpr std::int64_t kReleaseManagementSlotAfterReread = 1;  // lParam
bool RereadDataThenReleaseManagementSlot(int noticeFlag);

}  // namespace hx5m
