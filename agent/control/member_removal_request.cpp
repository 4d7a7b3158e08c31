// A member's record removed at the request of the setup tools or of the
// member itself (telegram 130): the sender names the record by its device
// key, and the payload's key must name the same record, so a request can
// remove only the record it was sent for. The controller's own record
// stays.
#include <string>

#include "agent/control/control_messages.h"
#include "agent/control/controller.h"
#include "agent/sequences/member_managers.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/thread_ids.h"
#include "agent/telegrams/telegram.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/telegram_header.h"
#include "platform/diag_log.h"
#include "platform/diag_log_limit.h"

namespace {

namespace msg = hx5m::control;

constexpr int kSlot = 1;
constexpr std::uint8_t kApplying = 18;
constexpr std::uint8_t kRefused = 3;
constexpr std::uint8_t kBusy = 16;
constexpr std::int32_t kSetupToolsHolder = hx5::telegram::kNodeKindSetupTools;
constexpr std::size_t kKeyField = 32;
constexpr std::size_t kKeySize = 32;

}  // namespace

bool CHx5mRorIzaduvaControl::OnRequest130(CHx5mTelegram& telegram) {
  const std::string sender = telegram.GetSourceAddress() + ":" + std::to_string(telegram.GetSourcePort());
  const std::string key = telegram.GetSourceName();
  const int slot = devices_->FindDeviceByName(key);
  if (slot == 0) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, sender, "removal of own record",
                         "Control: %s asked to remove the controller's own record; refused", sender.c_str());
    return telegram.PrepareReply(kRefused);
  }
  if (hx5m::GetExclusiveUseHolder(kSlot) == kSetupToolsHolder) return telegram.PrepareReply(kBusy);
  const std::string named = telegram.GetPayloadText(kKeyField, kKeySize);
  if (slot < 0 || devices_->FindDeviceByName(named) != slot) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, sender, "removal of another record",
                         "Control: %s asked to remove the record of \"%s\" as \"%s\"; %s; refused", sender.c_str(),
                         named.c_str(), key.c_str(), slot < 0 ? "no such member" : "the names differ");
    return telegram.PrepareReply(kRefused);
  }
  const std::int32_t requester = telegram.GetSenderKind();
  if (const std::uint8_t reason = hx5m::AcquireExclusiveUse(kSlot, requester, kApplying, 0)) {
    return telegram.PrepareReply(reason);
  }
  hx5m::QuitMemberManagerOf(devices_->GetDeviceKey(slot));
  group_->RemoveDevice(*devices_, named);
  hx5::DiagLogf(hx5::Severity::kInfo, "Control: the record of member \"%s\" was removed at the request of %s",
                named.c_str(), sender.c_str());
  hx5m::NotifySegmentChanged(1);
  PostMessageWithRetry(msg::kDeviceTableChanged, 1, requester, 100);
  return true;
}
