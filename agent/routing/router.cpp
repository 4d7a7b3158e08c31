/*
 * Picks one thread for a received telegram and posts the telegram to it, passing ownership along.
 * Routed threads are asked in turn, and the control thread comes last; the thread id stays 0 until
 * one takes it.
 */
#include "agent/routing/router.h"

#include <string>

#include "agent/sequences/seq_base.h"
#include "agent/telegrams/telegram.h"
#include "common/hx5a_thread.h"

namespace {

constexpr std::uint32_t kPostSpacingMs = 100;

}  // namespace

hx5::ThreadId RouteTelegram(std::unique_ptr<CHx5mTelegram> telegram, CHx5mSeqBase& control) {
  if (!telegram) return 0;
  hx5::ThreadId target = 0;
  std::uint32_t message = 0;
  if (telegram->IsRequest()) {
    message = CHx5mSeqBase::kRequestReceived;
    // The callback's true ends the walk, so later threads are not asked.
    CHx5mSeqBase::ForEachRoutedThread([&](CHx5mSeqBase& thread) {
      if (!thread.WantsRequest(*telegram)) return false;
      target = thread.GetThreadId();
      return true;
    });
    if (target == 0) target = control.GetThreadId();
  } else {
    message = CHx5mSeqBase::kReplyReceived;
    const std::string key = telegram->GetSourceKey();
    // RemoveOutstanding changes the thread it is called on, so it must run on no further thread
    // once one has taken the reply.
    const auto takes = [&](CHx5mSeqBase& thread) {
      // The outstanding request has its answer.
      return thread.RemoveOutstanding(key) || thread.WantsReply(*telegram);
    };
    CHx5mSeqBase::ForEachRoutedThread([&](CHx5mSeqBase& thread) {
      if (!takes(thread)) return false;
      target = thread.GetThreadId();
      return true;
    });
    if (target == 0 && takes(control)) target = control.GetThreadId();
    // Returning here frees the telegram with its unique_ptr.
    if (target == 0) return 0;
  }
  // Posted once the routing map is released: a post may wait for a full
  // queue.
  if (!CHx5aThread::PostThreadMessageWithRetry(target, message, 0, 0, kPostSpacingMs, std::move(telegram))) {
    return 0;
  }
  return target;
}
