// The control's answers to the setup tools' controller search (229) and
// query (230) and to a member's report (35), which starts the member's
// management sequence; and the member identities the control hands out.
#include <memory>
#include <mutex>
#include <string>

#include "agent/bodies/node_configuration_bodies.h"
#include "agent/control/controller.h"
#include "agent/control/member_identity.h"
#include "agent/control/refused_members.h"
#include "agent/members/manager.h"
#include "agent/members/manager_table.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/state/control_flags.h"
#include "agent/state/service_state.h"
#include "agent/state/thread_ids.h"
#include "agent/telegrams/member_report_refusal.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/system_info.h"
#include "common/telegram_header.h"
#include "platform/diag_log.h"
#include "platform/diag_log_limit.h"

namespace {

constexpr std::uint8_t kRefused = 3;
constexpr std::uint8_t kSequenceNotStarted = 10;
constexpr std::uint8_t kBusy = 16;

// A leading blank marks a text as an identity, as opposed to an address or host name.
bool BeginsWithBlank(const std::string& text) { return !text.empty() && text.front() == ' '; }

// The request gets no reply of its own.
void MarkNotAnswered(CHx5mTelegram& telegram) {
  if (auto* ofId = dynamic_cast<CHx5mTelegramOfId*>(&telegram)) ofId->SetNoReplyFlag(true);
}

}  // namespace

// Searches under the group lock, starting after the number last given out, then stores the result
// so that the next call moves on. With 0x001a stored and 0x001b in use, it stores 0x001c and
// returns an identity ending in "001c". Without all three records no search is possible and the
// number is 1.
std::string CHx5mRorIzaduvaControl::NextFreeIdentifier() {
  std::uint16_t number = 1;
  CHx5mConfigData* config = hx5m::GetConfigData();
  CLoadObject* devices = hx5m::GetLoadObject();
  CHx5mGroupData* group = hx5m::GetGroupData();
  if (config != nullptr && devices != nullptr && group != nullptr) {
    std::lock_guard hold(group->GroupLock());
    number = hx5m::NextFreeMemberNumber(*devices, config->GetU16(CHx5mConfigData::kLastMemberIdField));
  }
  if (config != nullptr) {
    config->SetU16(CHx5mConfigData::kLastMemberIdField, number);
    hx5m::NotifyConfigChanged();
  }
  return hx5m::MemberIdentity(GetSetUpId(), number);
}

bool CHx5mRorIzaduvaControl::OnRequest229(CHx5mTelegram& telegram) {
  // The answer goes to where the search came from, not to the address
  // its text names.
  SendTelegramQueued(hx5m::MakeControllerSearchReply(telegram), false);
  return true;
}

bool CHx5mRorIzaduvaControl::OnRequest230(CHx5mTelegram& telegram) {
  if (IsMemberControl()) return true;
  // The checks come before an identity is drawn, so a query that is not for this PC uses up no
  // number.
  if (!hx5m::TakesControllerQuery(telegram.GetAddresseeText(), GetSetUpId())) return true;
  const std::string sender = telegram.GetSenderText();
  // A sender that already has a name keeps it; only a nameless one gets a new identity.
  const std::string identity = sender.empty() ? NextFreeIdentifier() : sender;
  SendTelegramQueued(hx5m::MakeControllerQueryReply(telegram, identity), false);
  return true;
}

// Filters the report step by step, from the kind of sender through addressee and table space to a
// manager already running. Only a report that passes them all starts a management sequence.
// Refusals that the sender should see go through PrepareReply with a code; reports not meant for
// this PC are marked as unanswered.
bool CHx5mRorIzaduvaControl::OnRequest035(CHx5mTelegram& telegram) {
  if (IsMemberControl()) return telegram.PrepareReply(kRefused);
  const std::string addressee = telegram.GetAddresseeText();
  const std::string sender = telegram.GetSenderText();
  // Only a member's report: the sequence it starts serves members only and
  // would wait for ever on anyone else.
  if (telegram.GetSenderKind() != hx5::telegram::kNodeKindMemberService) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, telegram.GetSourceAddress(), "member report of another kind",
                         "Member report from %s of node kind 0x%02X, not a member; not answered",
                         telegram.GetSourceAddress().c_str(), static_cast<unsigned>(telegram.GetSenderKind()));
    MarkNotAnswered(telegram);
    return true;
  }
  if (!hx5m::TakesMemberReport(addressee, sender, GetSetUpId())) {
    hx5::DiagLogLimitedf(hx5::Severity::kInfo, telegram.GetSourceAddress(), "member report not for this PC",
                         "Member report from %s (\"%s\" to \"%s\") is not for this PC; not answered",
                         telegram.GetSourceAddress().c_str(), sender.c_str(), addressee.c_str());
    MarkNotAnswered(telegram);
    return true;
  }
  const std::string key = telegram.GetSourceName();
  CLoadObject* devices = hx5m::GetLoadObject();
  CHx5mGroupData* group = hx5m::GetGroupData();
  if (devices == nullptr || group == nullptr) return telegram.PrepareReply(kRefused);
  // A full table stops only new members: a key that already has a record needs no free slot.
  if (!group->HasDevice(*devices, key) && !group->HasFreeDeviceSlot(*devices)) {
    hx5m::LogFullTableRefusal(key, telegram.GetSourceAddress());
    // The reason is written into the payload before the reply is prepared, so that the refusal can
    // carry it.
    hx5::fields::WriteText(telegram.Payload(), hx5m::kReportRefusalField, hx5m::kReportRefusalSize,
                           hx5m::kDeviceTableFullRefusal);
    return telegram.PrepareReply(kRefused);
  }
  // One manager per member: a repeated report starts no second sequence and builds no reply here.
  if (hx5m::IsMemberManagerRunning(key)) return true;
  // Tested after the running manager, so members already managed do not get the busy code.
  if (hx5m::IsDomainMonitorStarting()) return telegram.PrepareReply(kBusy);

  auto manager = std::make_unique<CHx5mSeqUmcUmmMemberManager>(GetThreadId(), telegram,
                                                               hx5m::NextMemberManagerRunNumber());
  if (!StartChildThread(std::move(manager))) {
    hx5::DiagLogf(hx5::Severity::kError, "Member %s (%s): its management sequence does not start", key.c_str(),
                  telegram.GetSourceAddress().c_str());
    return telegram.PrepareReply(kSequenceNotStarted);
  }
  hx5::DiagLogf(hx5::Severity::kInfo, "Member %s (%s:%u) reported; its management sequence runs", key.c_str(),
                telegram.GetSourceAddress().c_str(), static_cast<unsigned>(telegram.GetSourcePort()));

  // The received telegram is barred from replying because a separate reply, with its own
  // addressing, is built from it below.
  MarkNotAnswered(telegram);
  std::unique_ptr<CHx5mTelegramOfId> reply = CHx5mTelegramOfId::FromReceived(telegram);
  // Without a reply object the report still counts as handled; the management sequence is already
  // running.
  if (!reply) return true;
  reply->PrepareReply(0);
  reply->Build();
  // The reply follows the way the member addressed this PC: an addressee with a leading blank
  // gives true, a host name such as "pc7" gives false.
  const bool byIdentity = BeginsWithBlank(addressee) || (addressee.empty() && !IsIdentifiedByIpAddress());
  reply->AddressToMember(telegram.GetSourceAddress(), telegram.GetSourcePort(), sender, byIdentity, addressee);
  SendTelegramQueued(std::move(reply), false);
  return true;
}
