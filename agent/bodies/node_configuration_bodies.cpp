/*
 * Answers questions about this node and passes on those meant for another. Telegram 210 splits by
 * its sender: a console's inquiry is sent on to the node it names, and that node's answer returns
 * through the dispatch body as a new telegram for the console, while any other sender gets this
 * node's own data. The state and cancel bodies work on the received telegram itself. The two Make
 * functions return replies that are filled and addressed, and leave the sending to their caller.
 */
#include "agent/bodies/node_configuration_bodies.h"

#include <cstring>
#include <mutex>
#include <string>

#include "agent/bodies/body_fields.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/sequences/seq_base.h"
#include "agent/state/control_flags.h"
#include "agent/state/service_state.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "common/system_info.h"
#include "platform/diag_log_limit.h"

namespace hx5m {

namespace {

using Config = CHx5mConfigData;
using Group = CHx5mGroupData;
namespace fields = hx5::fields;
namespace tg = hx5::telegram;

constexpr std::uint8_t kNodeConfigurationId = 210;
constexpr std::uint8_t kControlStateId = 213;
constexpr std::uint8_t kCancelId = 214;
constexpr std::uint8_t kControllerSearchId = 229;
constexpr std::uint8_t kControllerQueryId = 230;

// Telegram 210.
constexpr std::size_t kTargetPortField = 2;
constexpr std::size_t kTargetAddressField = 4;
constexpr std::size_t kTextSize = 32;
constexpr std::size_t kGroupNameField = 36;
constexpr std::size_t kHostNameField = 68;
constexpr std::size_t kVersionField = 100;
constexpr std::size_t kManagedField = 132;
// The 32 bytes of the manager address end at 166, where the next field starts, so clearing the
// field for an unmanaged node touches nothing else.
constexpr std::size_t kManagerField = 134;
constexpr std::size_t kReservedField1 = 166;
constexpr std::size_t kReservedField2 = 168;
constexpr std::size_t kOneField = 170;
constexpr std::size_t kSegmentCountField = 172;
constexpr std::size_t kDeviceCountField = 174;
// Bytes 0 to 175 end with the device count (174 + 2), so this block and the word behind it carry
// every field that the answering side fills.
constexpr std::size_t kRelayedBytes = 176;  // then the u16 at +176
constexpr std::size_t kRelayedWordField = 176;

// Telegram 213.
constexpr std::size_t kDomainStateField = 2;

// Telegram 214.
constexpr std::size_t kDropScheduleField = 8;

// Node record (229).
constexpr std::size_t kRecordKindField = 0;
constexpr std::uint16_t kControllerKind = 17;
constexpr std::size_t kRecordOneField = 2;
constexpr std::size_t kRecordPortField = 6;
constexpr std::size_t kRecordIdentityField = 8;
constexpr std::size_t kRecordGroupField = 40;
constexpr std::size_t kRecordHostField = 72;
constexpr std::size_t kRecordOsField = 104;
// The version takes bytes 129 to 153 and the model text starts at 156. The two bytes between them
// stay zero from the clearing of the record.
constexpr std::size_t kRecordVersionField = 129;
constexpr std::size_t kRecordShortSize = 25;
constexpr std::size_t kRecordModelField = 156;

// Query reply (230).
constexpr std::size_t kQueryIdentityField = 0;
constexpr std::size_t kQueryGroupField = 32;
constexpr int kQueryReplySize = 64;

// The test for an empty text has to come first, as front() on an empty view is undefined.
bool BeginsWithBlank(std::string_view text) { return !text.empty() && text.front() == ' '; }

// A console asks through its own service for the configuration of a node
// that is not registered yet (the domain wizard): the inquiry goes on to
// the address and port it names, as a request of this service that waits
// for the node's answer.
void RelayToNode(std::unique_ptr<CHx5mTelegramOfId> relay, CHx5mSeqBase& thread) {
  const std::string address = relay->GetPayloadText(kTargetAddressField, kTextSize);
  if (address.empty()) {
    // An empty address would go to every broadcast address.
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, relay->GetSourceAddress(), "inquiry without address",
                         "Telegram 210 from %s names no node; dropped", relay->GetSourceAddress().c_str());
    return;
  }
  // The own identification text goes into both headers, as the last argument of the destination
  // and of the source.
  const std::string ownId = GetOwnIdText();
  relay->SetDestinationHeader(address, relay->GetPayloadU16(kTargetPortField), tg::kNodeKindDomainMonitor, ownId);
  relay->SetSourceHeader(GetConfiguredIpAddress(), GetUsingPort(), GetOwnNodeKind(), ownId);
  // Waiting for the reply keeps the inquiry open until the node answers, and that answer is what
  // DispatchNodeConfiguration handles. The telegram is moved away here, so nothing may use it
  // afterwards.
  thread.SendTelegram(std::move(relay), /*waitForReply=*/true, /*immediate=*/false);
}

// Another node asks for this one's configuration.
void AnswerWithConfiguration(std::unique_ptr<CHx5mTelegramOfId> answer, CHx5mSeqBase& thread) {
  // The copy of the inquiry becomes the reply with result 0, and the fields from +36 on are then
  // written over it. Without a group record the three texts below are not written.
  answer->PrepareReply(0);
  std::uint8_t* payload = answer->Payload();
  if (Group* group = GetGroupData()) {
    // The lock covers only the three texts taken from the group record and is released before the
    // other data blocks are read.
    std::lock_guard hold(group->GroupLock());
    const std::uint8_t* record = group->Data();
    fields::WriteText(payload, kGroupNameField, kTextSize, fields::ReadText(record, Group::kGroupNameField, Group::kGroupNameSize));
    fields::WriteText(payload, kHostNameField, kTextSize, fields::ReadText(record, Group::kHostNameField, Group::kHostNameSize));
    fields::WriteText(payload, kVersionField, kTextSize, fields::ReadText(record, Group::kVersionTextField, Group::kVersionTextSize));
  }
  // The node is first described as unmanaged, with a zero word and an empty address. Only a
  // manager node kind other than 0 turns the word to 1 and fills in the first manager's address,
  // so a missing configuration also reads as unmanaged.
  std::memset(payload + kManagerField, 0, kTextSize);
  fields::WriteU16(payload, kManagedField, 0);
  if (const Config* config = GetConfigData()) {
    if (config->GetU16(Config::kManagerNodeKindField) != 0) {
      fields::WriteU16(payload, kManagedField, 1);
      const auto manager = config->GetManagerAddressField(0);
      std::memcpy(payload + kManagerField, manager.data(), manager.size());
    }
  }
  fields::WriteU16(payload, kReservedField1, 0);
  fields::WriteU16(payload, kReservedField2, 0);
  fields::WriteU16(payload, kOneField, 1);
  // Counts the entries whose in-use word is exactly 1, segment 0 included. With no schedule data
  // the count stays 0 and is still sent.
  std::uint16_t segments = 0;
  if (CSegmentData* schedule = GetSegmentData()) {
    for (int s = 0; s < CSegmentData::kSegments; ++s) {
      const std::uint8_t* entry = schedule->GetSegment(s);
      segments += fields::ReadU16(entry, CSegmentData::kEntryInUse) == 1 ? 1 : 0;
    }
  }
  fields::WriteU16(payload, kSegmentCountField, segments);
  // Runs over all device slots, as the devices in use need not be contiguous. No load table gives
  // 0.
  std::uint16_t devices = 0;
  if (const CLoadObject* table = GetLoadObject()) {
    for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) devices += table->IsDeviceInUse(slot) ? 1 : 0;
  }
  fields::WriteU16(payload, kDeviceCountField, devices);
  thread.SendTelegram(std::move(answer), /*waitForReply=*/false, /*immediate=*/false);
}

// The received object itself gets no reply: a new 210 goes instead.
bool ExecuteNodeConfiguration(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread) {
  // Sending takes ownership of a telegram, while the received one is only lent to this body, so a
  // copy goes out in either direction. If no copy can be made the body returns false and nothing
  // is sent.
  auto copy = CHx5mTelegramOfId::FromReceived(telegram);
  if (!copy) return false;
  if (telegram.GetSenderKind() == tg::kNodeKindConsole) {
    RelayToNode(std::move(copy), thread);
  } else {
    AnswerWithConfiguration(std::move(copy), thread);
  }
  return true;
}

// The node answered a relayed inquiry: its answer goes to the console.
bool DispatchNodeConfiguration(CHx5mTelegramOfId& reply, CHx5mSeqBase& thread) {
  // The answer is copied into a new 210, because the reply belongs to the caller and is still
  // needed for the hook. With no console address configured nothing is forwarded, but the reply
  // hook runs all the same and its result is returned.
  const Config* config = GetConfigData();
  if (config != nullptr && !config->GetText(Config::kConsoleAddressField, Config::kConsoleAddressSize).empty()) {
    auto answer = CHx5mTelegramOfId::Create(kNodeConfigurationId);
    std::memcpy(answer->Payload(), reply.Payload(), kRelayedBytes);
    answer->SetPayloadU16(kRelayedWordField, reply.GetPayloadU16(kRelayedWordField));
    answer->AddressToConsole();
    thread.SendTelegram(std::move(answer), /*waitForReply=*/false, /*immediate=*/false);
  }
  return CallTelegramHook(thread, reply.Row().replyHook, reply);
}

// The state is written into the received payload at +2, and the other fields stay as they came.
bool ExecuteControlState(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  telegram.SetPayloadU16(kDomainStateField, static_cast<std::uint16_t>(GetDomainOperationState()));
  return true;
}

// A 1 at +8 throws away the schedule's work copy, and with it whatever was transferred but not yet
// committed. Any other value keeps the copy. The request hook is called in both cases and decides
// the return value.
bool ExecuteCancel(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread) {
  if (telegram.GetPayloadU16(kDropScheduleField) == 1) {
    if (CSegmentData* schedule = GetSegmentData()) schedule->FreeWorkCopy();
  }
  return CallTelegramHook(thread, telegram.Row().requestHook, telegram);
}

// The query carries no variable part. The length is updated after that part is set to 0, so the
// header agrees with what is sent.
bool BuildControllerQuery(CHx5mTelegramOfId& telegram) {
  telegram.SetVariableLength(0);
  telegram.UpdateLength();
  return true;
}

// Whether a reply names this PC by its installation identity.
bool NamedByIdentity(const CHx5mTelegram& request) {
  // A leading blank marks an identity: " X1" gives true and "X1" false. An empty addressee gives
  // true only on a PC that is not identified by its IP address.
  const std::string addressee = request.GetAddresseeText();
  return BeginsWithBlank(addressee) || (addressee.empty() && !IsIdentifiedByIpAddress());
}

}  // namespace

void FillControllerNodeRecord(std::span<std::uint8_t> payload) {
  // A span shorter than 180 bytes is left untouched, and the caller is not told. Otherwise the
  // record is zeroed first, so texts whose data block is missing read as empty.
  if (payload.size() < kNodeRecordSize) return;
  std::uint8_t* record = payload.data();
  std::memset(record, 0, kNodeRecordSize);
  fields::WriteU16(record, kRecordKindField, kControllerKind);
  fields::WriteU16(record, kRecordOneField, 1);
  fields::WriteU16(record, kRecordPortField, GetMemberUdpPort());
  // Bounded copies: a text that fills its field has no NUL.
  fields::WriteFullWidthText(record, kRecordIdentityField, kTextSize, GetSetUpId());
  if (const Config* config = GetConfigData()) {
    fields::WriteFullWidthText(record, kRecordGroupField, kTextSize,
                               config->GetText(Config::kGroupNameField, Config::kGroupNameSize));
  }
  fields::WriteFullWidthText(record, kRecordHostField, kTextSize, GetLocalHostName());
  fields::WriteFullWidthText(record, kRecordOsField, kRecordShortSize, GetOsVersionText());
  if (Group* group = GetGroupData()) {
    std::lock_guard hold(group->GroupLock());
    // Raw bytes are taken under the group lock: the first 25 of the version text, which is all the
    // record has room for.
    std::memcpy(record + kRecordVersionField, group->Data() + Group::kVersionTextField, kRecordShortSize);
    std::memcpy(record + kRecordModelField, group->Data() + Group::kModelTextField, Group::kUpsTextSize);
  }
}

// The reply is a new telegram and not a converted request, so its result byte has to be set to 0
// by hand. The return address comes from the request's source and sender text.
std::unique_ptr<CHx5mTelegramOfId> MakeControllerSearchReply(const CHx5mTelegram& request) {
  auto reply = CHx5mTelegramOfId::Create(kControllerSearchId);
  FillControllerNodeRecord(std::span<std::uint8_t>(reply->Payload(), kNodeRecordSize));
  reply->Data()[tg::kResultOffset] = 0;
  reply->AddressToMember(request.GetSourceAddress(), request.GetSourcePort(), request.GetSenderText(),
                         NamedByIdentity(request), GetOwnIdText());
  return reply;
}

std::unique_ptr<CHx5mTelegramOfId> MakeControllerQueryReply(const CHx5mTelegram& request,
                                                            std::string_view memberIdentity) {
  auto reply = CHx5mTelegramOfId::Create(kControllerQueryId);
  // The variable size is set and the payload fitted to it before the pointer is taken, so the
  // writes below go to the fitted payload. The identity takes bytes 0 to 31 of the 64 and the
  // group name starts at 32.
  reply->SetVariableLength(kQueryReplySize);
  bodies::FitPayload(*reply);
  std::uint8_t* payload = reply->Payload();
  fields::WriteFullWidthText(payload, kQueryIdentityField, kTextSize, memberIdentity);
  if (const Config* config = GetConfigData()) {
    config->GetBytes(Config::kGroupNameField, payload + kQueryGroupField, Config::kGroupNameSize);
  }
  reply->Data()[tg::kResultOffset] = 0;
  // The addressee the member used is sent back to it: a query to "X1" is answered as "X1", and one
  // to nobody carries the installation identity. The search reply differs here, as it passes the
  // own identification text.
  const std::string addressee = request.GetAddresseeText();
  reply->AddressToMember(request.GetSourceAddress(), request.GetSourcePort(), request.GetSenderText(),
                         NamedByIdentity(request), addressee.empty() ? GetSetUpId() : addressee);
  return reply;
}

// Telegram 210 needs two bodies, one for an inquiry received and one for the answer to an inquiry
// relayed. The search reply (229) gets none here, since its Make function completes it.
void RegisterNodeConfigurationBodies() {
  RegisterTelegramBodies(kNodeConfigurationId,
                         {.execute = &ExecuteNodeConfiguration, .dispatch = &DispatchNodeConfiguration});
  RegisterTelegramBodies(kControlStateId, {.execute = &ExecuteControlState});
  RegisterTelegramBodies(kCancelId, {.execute = &ExecuteCancel});
  RegisterTelegramBodies(kControllerQueryId, {.build = &BuildControllerQuery});
}

}  // namespace hx5m
