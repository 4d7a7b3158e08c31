// The member shutdown requests (2534-2536) need the commanded shutdown
// sequences that come with later work: each is taken and its telegram
// freed, logged (once a minute per sender) and recorded.
#include <algorithm>
#include <memory>
#include <string>

#include "agent/control/controller.h"
#include "agent/telegrams/telegram.h"
#include "platform/diag_log.h"
#include "platform/diag_log_limit.h"

namespace {

// The messages the id table forwards with a telegram.
constexpr std::uint32_t kForwardedTelegrams[] = {2534, 2535, 2536};

bool IsForwardedTelegram(std::uint32_t message) {
  return std::find(std::begin(kForwardedTelegrams), std::end(kForwardedTelegrams), message) !=
         std::end(kForwardedTelegrams);
}

}  // namespace

void CHx5mRorIzaduvaControl::RecordTaken(std::uint32_t message, std::uint8_t telegramId) {
  std::lock_guard guard(takenLock_);
  if (taken_.size() >= kMaxTaken) taken_.erase(taken_.begin());
  taken_.push_back({message, telegramId});
}

bool CHx5mRorIzaduvaControl::TakeLaterMessage(hx5::ThreadMessage& message) {
  const std::uint32_t id = message.message;
  if (!IsForwardedTelegram(id)) return false;
  const std::unique_ptr<CHx5mTelegram> telegram = message.object.Take<CHx5mTelegram>();
  if (!telegram) return true;
  const std::string sender = telegram->GetSourceAddress() + ":" + std::to_string(telegram->GetSourcePort());
  hx5::DiagLogLimitedf(hx5::Severity::kInfo, sender, "control: not served",
                       "Control: telegram %u from %s taken as %u; not served yet",
                       static_cast<unsigned>(telegram->GetId()), sender.c_str(), id);
  RecordTaken(id, telegram->GetId());
  return true;
}
