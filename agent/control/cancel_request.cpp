// A console's cancel (telegram 214): every thread is told to cancel what
// it does; two seconds later, when none of the sequences is still busy,
// the console gets its answer and exclusive-use slot 1 is free again. A
// sequence still busy leaves the cancel unanswered, and the console's
// time-out ends it.
#include <memory>

#include "agent/control/control_messages.h"
#include "agent/control/controller.h"
#include "agent/sequences/thread_broadcast.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/state/exclusive_use.h"
#include "platform/diag_log.h"
#include "platform/time_source.h"

namespace {

namespace msg = hx5m::control;

constexpr std::uint8_t kCancelId = 214;
constexpr std::uint32_t kSettleMs = 2000;

}  // namespace

bool CHx5mRorIzaduvaControl::OnRequest214(CHx5mTelegram& telegram) {
  hx5m::BroadcastThreadMessage(msg::kCancelNotice);
  hx5::Sleep(kSettleMs);
  const char* busy = nullptr;
  CHx5mSeqBase::ForEachRoutedThread([&busy](CHx5mSeqBase& thread) {
    if (!thread.IsBusy()) return false;
    busy = thread.GetClassName();
    return true;
  });
  if (busy != nullptr) {
    hx5::DiagLogf(hx5::Severity::kInfo, "Control: cancel left unanswered: %s is still busy", busy);
    return false;
  }
  // Free the slot before answering: a console that has its answer may ask
  // for the slot again at once.
  hx5m::ReleaseExclusiveUse(1);
  auto reply = CHx5mTelegramOfId::Create(kCancelId);
  reply->CopyFields(telegram);
  reply->PrepareReply(0);
  SendTelegramQueued(std::move(reply), false);
  return true;
}
