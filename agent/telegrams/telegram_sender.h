// What the sequences need of the socket thread: where message 3025 (send
// this telegram) goes, and its send operation for an immediate send on the
// calling thread. The socket thread registers itself when it starts and
// unregisters before it ends; tests register a fake.
//
// A telegram handed over here (posted with 3025 or sent directly) belongs
// to the sender, which deletes it once sent, or posts it back with 2025 to
// its owner thread when the send fails. A request that waits for its reply
// stays in its owner's outstanding map: what the sender gets is a copy.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/telegrams/telegram.h"
#include "platform/thread_messages.h"

class IHx5mTelegramSender {
 public:
  virtual ~IHx5mTelegramSender() = default;
  // The thread that takes message 3025.
  virtual hx5::ThreadId GetSenderThreadId() const = 0;
  // Sends at once on the calling thread, as the 3025 handler would.
  virtual void SendTelegramNow(std::unique_ptr<CHx5mTelegram> telegram, std::int64_t value) = 0;
  // A request now waits for its reply or its turn: the reply-wait sweep
  // runs until none waits. Any thread.
  virtual void ArmReplyWaitSweep() {}
};

namespace hx5m {

inline constexpr std::uint32_t kSendTelegramMessage = 3025;  // object = the telegram

// The sender stays registered until UnregisterTelegramSender, which waits
// for direct sends in progress, so the object may be deleted afterwards.
void RegisterTelegramSender(IHx5mTelegramSender* sender);
void UnregisterTelegramSender(IHx5mTelegramSender* sender);  // only when it is the one registered
bool HasTelegramSender();

// Posts 3025 with the telegram (100-ms spacing). False, and the telegram
// freed, without a sender or when the post fails.
bool PostToTelegramSender(std::unique_ptr<CHx5mTelegram> telegram, std::int64_t value = 0);
// The sender's send operation on this thread. False, and the telegram
// freed, without a sender.
bool SendTelegramDirect(std::unique_ptr<CHx5mTelegram> telegram, std::int64_t value = 0);
// The sender's ArmReplyWaitSweep; nothing without a sender.
void ArmReplyWaitSweep();

}  // namespace hx5m
