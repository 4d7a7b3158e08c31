/*
 * Keeps the one registered sender and passes telegrams to it, either posted to its thread as
 * message 3025 or handed over on the calling thread. Posting needs only the thread id; direct
 * calls use the object itself and so run under the guard.
 */
#include "agent/telegrams/telegram_sender.h"

#include <atomic>
#include <shared_mutex>
#include <utility>

#include "common/hx5a_thread.h"

namespace hx5m {
namespace {

constexpr std::uint32_t kPostSpacingMs = 100;

// Direct sends hold the guard shared, so unregistering waits for them.
std::shared_mutex senderGuard;
IHx5mTelegramSender* sender = nullptr;
// Copy of the sender's thread id, read without the guard; 0 means nobody is registered.
std::atomic<hx5::ThreadId> senderThreadId{0};

}  // namespace

void RegisterTelegramSender(IHx5mTelegramSender* newSender) {
  std::unique_lock guard(senderGuard);
  sender = newSender;
  senderThreadId = newSender ? newSender->GetSenderThreadId() : 0;
}

void UnregisterTelegramSender(IHx5mTelegramSender* oldSender) {
  std::unique_lock guard(senderGuard);
  // A late unregister from a replaced sender leaves its successor in place.
  if (sender != oldSender) return;
  sender = nullptr;
  senderThreadId = 0;
}

bool HasTelegramSender() { return senderThreadId != 0; }

bool PostToTelegramSender(std::unique_ptr<CHx5mTelegram> telegram, std::int64_t value) {
  const hx5::ThreadId id = senderThreadId;
  if (id == 0 || !telegram) return false;
  return CHx5aThread::PostThreadMessageWithRetry(id, kSendTelegramMessage, 0, value,
                                                 kPostSpacingMs, std::move(telegram));
}

bool SendTelegramDirect(std::unique_ptr<CHx5mTelegram> telegram, std::int64_t value) {
  // Held until SendTelegramNow returns, so that call must not register or unregister a sender.
  std::shared_lock guard(senderGuard);
  if (!sender || !telegram) return false;
  sender->SendTelegramNow(std::move(telegram), value);
  return true;
}

void ArmReplyWaitSweep() {
  std::shared_lock guard(senderGuard);
  if (sender) sender->ArmReplyWaitSweep();
}

}  // namespace hx5m
