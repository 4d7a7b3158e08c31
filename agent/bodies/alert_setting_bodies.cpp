/*
 * Connects telegram ids to the operations of the control's event action, which read a request from
 * the telegram's payload and write their results into that same buffer. Each execute body first
 * fetches the event action and answers 1 when there is none; after that the bodies differ in which
 * head fields they fill, whether before or after the operation, and how they turn its code into
 * the reply. The table near the end pairs ids with bodies, many of them templates instantiated per
 * operation. One further telegram is built rather than executed: an event alert put together from
 * the live alert manager.
 */
#include "agent/bodies/alert_setting_bodies.h"

#include <cstring>
#include <span>
#include <string>

#include "agent/alerts/control_event_action.h"
#include "agent/alerts/event_action.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/sequences/seq_base.h"
#include "agent/state/control_flags.h"
#include "agent/state/service_state.h"
#include "common/alerts/alert_entry.h"
#include "common/alerts/alert_manager.h"
#include "common/alerts/live_alert_manager.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "platform/diag_log_limit.h"

namespace hx5m {

namespace {

namespace tg = hx5::telegram;
namespace fields = hx5::fields;
using Config = CHx5mConfigData;
using Operation = int (CHx5mEventAction::*)(std::span<std::uint8_t>);
using TestOperation = int (CHx5mEventAction::*)(std::span<std::uint8_t>, bool);

constexpr std::uint8_t kNotServed = 1;
constexpr std::uint8_t kRefused = 3;
constexpr std::uint16_t kHeadMark = 0xFFFF;

// The modem reply's copies of the configuration record's port fields.
struct ModemConfigField {
  // Byte offsets into two different buffers, the telegram's payload and the configuration record;
  // size bytes are copied from the second to the first.
  std::size_t payload;
  std::size_t config;
  std::size_t size;
};
// The one-byte rows at 42 and 176 are followed by fields at 44 and 178, so this table leaves
// payload bytes 43 and 177 as they were.
constexpr ModemConfigField kModemConfigFields[] = {
    {42, Config::kPortParameterField, 1},   {44, Config::kLowestPortField, 2},
    {46, Config::kHighestPortField, 2},     {48, Config::kPortPatternField, Config::kPortTextSize},
    {176, Config::kPortParameter2Field, 1}, {178, Config::kPortParameter3Field, 2},
};

// A view of the telegram's own bytes, not a copy: what an operation writes through it is already
// in the reply. The span carries the current payload size, which is the bound an operation has to
// work within.
std::span<std::uint8_t> PayloadOf(CHx5mTelegramOfId& telegram) {
  return {telegram.Payload(), static_cast<std::size_t>(telegram.GetPayloadSize())};
}

// The reply code is one byte, so codes passed here must lie in 0 to 255 to arrive unchanged.
bool Answer(CHx5mTelegramOfId& telegram, int code) {
  return telegram.PrepareReply(static_cast<std::uint8_t>(code));
}

// The control's event action; null (logged) while the control has none.
CHx5mEventAction* EventActionFor(const CHx5mTelegramOfId& telegram) {
  // Callers must test for null before they touch the payload or call an operation; they answer
  // kNotServed in that case.
  CHx5mEventAction* action = GetControlEventAction();
  if (action == nullptr) {
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, telegram.GetSourceAddress(), "alert settings not served",
                         "Telegram %u from %s: the alert settings are not served without the control's event "
                         "action",
                         static_cast<unsigned>(telegram.GetId()), telegram.GetSourceAddress().c_str());
  }
  return action;
}

// Reads the event id out of the request, so it has to run before anything writes to that payload
// field.
bool NamesNoEvent(const CHx5mTelegramOfId& telegram) {
  return !hx5::alerts::IsEventCode(telegram.GetPayloadU16(kAlertEventField));
}

// Writes 1 on a node of the member service kind and 0 on other kinds, overwriting what the request
// held there.
void SetMemberFlag(CHx5mTelegramOfId& telegram) {
  telegram.SetPayloadU16(kAlertMemberFlagField, GetOwnNodeKind() == tg::kNodeKindMemberService ? 1 : 0);
}

// Without a group record the word is 0, so the reply can still be built.
std::uint16_t GroupWord() {
  CHx5mGroupData* group = GetGroupData();
  return group == nullptr ? 0 : fields::ReadU16(group->Data(), CHx5mGroupData::kGroupMarkerField);
}

// Takes the index of entry 0, or 0 when there is no load object.
std::uint16_t DeviceRecordValue() {
  const CLoadObject* devices = GetLoadObject();
  return devices == nullptr ? 0 : devices->GetDeviceIndex(0);
}

// Called after GetModemSetting, so these bytes end up with the configuration record's values
// whatever the operation put there. Without a configuration record they keep what the operation or
// the request left.
void FillModemConfigFields(CHx5mTelegramOfId& telegram) {
  const Config* config = GetConfigData();
  if (config == nullptr) return;
  for (const ModemConfigField& field : kModemConfigFields) {
    config->GetBytes(field.config, telegram.Payload(field.payload), field.size);
  }
}

// Family A: the operation's code is the answer.
template <Operation operation>
bool Plain(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  CHx5mEventAction* action = EventActionFor(telegram);
  if (action == nullptr) return Answer(telegram, kNotServed);
  // The code goes out as it is, failures included, together with whatever the operation wrote to
  // the payload.
  return Answer(telegram, (action->*operation)(PayloadOf(telegram)));
}

// Works as Plain does, for operations that take a second argument, which is fixed to true here.
template <TestOperation operation>
bool PlainTest(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  CHx5mEventAction* action = EventActionFor(telegram);
  if (action == nullptr) return Answer(telegram, kNotServed);
  return Answer(telegram, (action->*operation)(PayloadOf(telegram), true));
}

bool ReadModem(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  CHx5mEventAction* action = EventActionFor(telegram);
  if (action == nullptr) return Answer(telegram, kNotServed);
  // The code is held back until the port fields are copied, so a failed read still carries them in
  // its reply.
  const int code = action->GetModemSetting(PayloadOf(telegram));
  FillModemConfigFields(telegram);
  return Answer(telegram, code);
}

bool CountEvents(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  CHx5mEventAction* action = EventActionFor(telegram);
  if (action == nullptr) return Answer(telegram, kNotServed);
  // The operation's result is dropped: once there is an event action, this request is answered
  // with 0.
  action->GetCustomizedEventCount(PayloadOf(telegram));
  return Answer(telegram, 0);
}

bool Commit(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  CHx5mEventAction* action = EventActionFor(telegram);
  if (action == nullptr) return Answer(telegram, kNotServed);
  const int code = action->CommitSettings();
  // The change is announced only after a successful commit; a failed one posts nothing and just
  // returns its code.
  if (code == CHx5mEventAction::kDone) CHx5mSeqBase::PostObjectChanged(1, 0);
  return Answer(telegram, code);
}

bool LoadDefaults(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  CHx5mEventAction* action = EventActionFor(telegram);
  if (action == nullptr) return Answer(telegram, kNotServed);
  return Answer(telegram, action->LoadDefaultSettings());
}

// Family B.

// Command line and e-mail setting reads: refused when the event has none,
// else answered with the head.
template <Operation operation>
bool ReadWithHead(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  CHx5mEventAction* action = EventActionFor(telegram);
  if (action == nullptr) return Answer(telegram, kNotServed);
  // Only code 3 stops here, before any head field is written. With other codes the head is filled
  // in and the answer is 0. Writing the head after the operation means its fields hold these
  // values even if the operation used the same bytes.
  if ((action->*operation)(PayloadOf(telegram)) == kRefused) return Answer(telegram, kRefused);
  SetMemberFlag(telegram);
  telegram.SetPayloadU16(kAlertHeadMarkField, kHeadMark);
  telegram.SetPayloadU16(kAlertGroupWordField, GroupWord());
  // The device field is a plain 0 in this head, while the modem and event setting reads put
  // DeviceRecordValue there.
  telegram.SetPayloadU16(kAlertDeviceField, 0);
  return Answer(telegram, 0);
}

// Setters and tests: any failure is a refusal.
template <Operation operation>
bool ChangeOrRefuse(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  CHx5mEventAction* action = EventActionFor(telegram);
  if (action == nullptr) return Answer(telegram, kNotServed);
  // The requester can't tell failures apart: an operation code of 6, for example, goes out as 3,
  // and only 0 stays 0.
  return Answer(telegram, (action->*operation)(PayloadOf(telegram)) == 0 ? 0 : kRefused);
}

template <TestOperation operation>
bool TestOrRefuse(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  CHx5mEventAction* action = EventActionFor(telegram);
  if (action == nullptr) return Answer(telegram, kNotServed);
  // Same folding of codes as ChangeOrRefuse, with the second argument fixed to true.
  return Answer(telegram, (action->*operation)(PayloadOf(telegram), true) == 0 ? 0 : kRefused);
}

template <Operation operation>
bool WithMemberFlag(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  CHx5mEventAction* action = EventActionFor(telegram);
  if (action == nullptr) return Answer(telegram, kNotServed);
  // The flag is written first, so the operation runs on a payload that already holds it, and its
  // code is then answered unchanged, unlike in ReadWithHead.
  SetMemberFlag(telegram);
  return Answer(telegram, (action->*operation)(PayloadOf(telegram)));
}

bool ReadModemWithHead(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  CHx5mEventAction* action = EventActionFor(telegram);
  if (action == nullptr) return Answer(telegram, kNotServed);
  // The head goes in before the read and the port fields after it. The port fields must stay last,
  // since they are meant to replace what the read left at their offsets.
  SetMemberFlag(telegram);
  telegram.SetPayloadU16(kAlertDeviceField, DeviceRecordValue());
  const int code = action->GetModemSetting(PayloadOf(telegram));
  FillModemConfigFields(telegram);
  return Answer(telegram, code);
}

// The console's setters whose own code says nothing: only an event id
// outside the definitions is refused.
template <Operation operation>
bool ChangeEvent(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  CHx5mEventAction* action = EventActionFor(telegram);
  if (action == nullptr) return Answer(telegram, kNotServed);
  // Checked before the call, so a request with an unknown event id never reaches the operation and
  // changes no setting. Past this point the operation's code is ignored and the answer is 0.
  if (NamesNoEvent(telegram)) return Answer(telegram, kRefused);
  (action->*operation)(PayloadOf(telegram));
  return Answer(telegram, 0);
}

bool ReadEventSettingsWithHead(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  CHx5mEventAction* action = EventActionFor(telegram);
  if (action == nullptr) return Answer(telegram, kNotServed);
  // The id is tested before the head is written, so a refused request goes back with its payload
  // untouched by this body.
  if (NamesNoEvent(telegram)) return Answer(telegram, kRefused);
  SetMemberFlag(telegram);
  telegram.SetPayloadU16(kAlertDeviceField, DeviceRecordValue());
  action->GetEventSettings(PayloadOf(telegram));
  return Answer(telegram, 0);
}

bool CountEventsWithHead(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  CHx5mEventAction* action = EventActionFor(telegram);
  if (action == nullptr) return Answer(telegram, kNotServed);
  // The count is taken before the head is written, so the flag and the zero device value stand in
  // the reply whatever the operation stored there.
  action->GetCustomizedEventCount(PayloadOf(telegram));
  SetMemberFlag(telegram);
  telegram.SetPayloadU16(kAlertDeviceField, 0);
  return Answer(telegram, 0);
}

// 142: the head, then one entry per macro of the event's text, in this
// order.
bool BuildEventAlert(CHx5mTelegramOfId& telegram) {
  // Holding the shared pointer keeps this manager alive for the whole build, even if the live one
  // is replaced meanwhile. Without a manager the build fails before the telegram is changed.
  const std::shared_ptr<CHx5mAlertManager> manager = GetLiveAlertManager();
  if (!manager) return false;
  // The caller supplies four build arguments in this order: event, minutes, segment, value.
  // Minutes and segment keep only their low 16 bits, while value is stored with all 32.
  const int event = telegram.GetBuildArgument(0);
  const auto minutes = static_cast<std::uint16_t>(telegram.GetBuildArgument(1));
  const auto segment = static_cast<std::uint16_t>(telegram.GetBuildArgument(2));
  const std::int32_t value = telegram.GetBuildArgument(3);

  struct Macro {
    const char* name;
    std::uint8_t kind;
    std::uint16_t value;
  };
  // The order of these rows is the order of the entries in the telegram. The machine entry has no
  // number to carry, so its value is 0.
  const Macro macros[] = {{"$MACHINE", kMacroMachine, 0},
                          {"$MINUTES", kMacroMinutes, minutes},
                          {"$SEGMENT", kMacroSegment, segment}};
  // '$' is never the second byte of a two-byte character.
  const std::string text = manager->GetMessageText(event);
  // The length is first set for the largest case, all three macros, so that the zero fill and any
  // entry written below lie inside the telegram. It is cut back once the real count is known.
  std::size_t length = kEventAlertHeadSize + kEventAlertEntrySize * std::size(macros);
  telegram.SetDataLength(static_cast<std::uint32_t>(tg::kHeaderSize + length));
  std::uint8_t* payload = telegram.Payload();
  // Head and entry bytes that are not written below, such as byte 1 of each entry, go out as 0
  // because of this fill.
  std::memset(payload, 0, length);
  const auto level = static_cast<std::uint8_t>(manager->GetEventLevel(event));
  fields::WriteU16(payload, 4, 1);
  fields::WriteU32(payload, 8, static_cast<std::uint32_t>(value));
  fields::WriteU16(payload, 12, static_cast<std::uint16_t>(event));
  // The same level is stored three times, at offsets 14, 15 and 19; a change to one has to
  // consider the others.
  payload[14] = level;
  payload[15] = level;
  payload[18] = static_cast<std::uint8_t>(manager->GetEventKind(event));
  payload[19] = level;
  std::uint16_t count = 0;
  for (const Macro& macro : macros) {
    // A macro that the text lacks gets no entry, and one that occurs twice still gets a single
    // entry, because the loop runs over the macros and not over the text.
    if (text.find(macro.name) == std::string::npos) continue;
    // Placed by count and not by table position, so entries have no gaps: a text with only
    // $MINUTES and $SEGMENT fills entries 0 and 1.
    std::uint8_t* entry = payload + kEventAlertHeadSize + kEventAlertEntrySize * count;
    entry[0] = macro.kind;
    fields::WriteU16(entry, 2, macro.value);
    ++count;
  }
  fields::WriteU16(payload, 20, count);
  // Drops the unused room: with two macros found, the payload ends after the second entry. A text
  // without macros leaves the head alone, with a count of 0.
  length = kEventAlertHeadSize + kEventAlertEntrySize * count;
  telegram.SetVariableLength(static_cast<int>(length));
  telegram.UpdateLength();
  return true;
}

// Template instantiations are ordinary functions, so each fits this pointer and no per-request
// object is needed.
struct BodyRow {
  std::uint8_t id;
  TelegramExecuteBody execute;
};

// One operation can serve two ids with different replies: GetCommandSetting answers its own code
// under 47 but goes through ReadWithHead under 132. Check the wrapper as well as the operation
// before changing a row. SetBroadcastSetting uses Plain under both 57 and 145, so its code is
// passed on unchanged in both families.
constexpr BodyRow kBodies[] = {
    // Family A.
    {45, &Plain<&CHx5mEventAction::GetEventSettings>},
    {46, &Plain<&CHx5mEventAction::SetEventSettings>},
    {47, &Plain<&CHx5mEventAction::GetCommandSetting>},
    {48, &Plain<&CHx5mEventAction::SetCommandSetting>},
    {50, &Plain<&CHx5mEventAction::GetEmailSetting>},
    {51, &Plain<&CHx5mEventAction::SetEmailSetting>},
    {53, &ReadModem},
    {54, &Plain<&CHx5mEventAction::SetModemSetting>},
    {56, &Plain<&CHx5mEventAction::GetBroadcastSetting>},
    {57, &Plain<&CHx5mEventAction::SetBroadcastSetting>},
    {59, &Commit},
    {60, &LoadDefaults},
    {61, &Plain<&CHx5mEventAction::GetBroadcastUserCount>},
    {62, &Plain<&CHx5mEventAction::GetBroadcastUser>},
    {67, &CountEvents},
    // Family B.
    {132, &ReadWithHead<&CHx5mEventAction::GetCommandSetting>},
    {133, &ChangeOrRefuse<&CHx5mEventAction::SetCommandSetting>},
    {134, &TestOrRefuse<&CHx5mEventAction::TestCommandAction>},
    {135, &ReadWithHead<&CHx5mEventAction::GetEmailSetting>},
    {136, &ChangeOrRefuse<&CHx5mEventAction::SetEmailSetting>},
    {137, &TestOrRefuse<&CHx5mEventAction::TestEmailAction>},
    {144, &WithMemberFlag<&CHx5mEventAction::GetBroadcastSetting>},
    {145, &Plain<&CHx5mEventAction::SetBroadcastSetting>},
    {146, &PlainTest<&CHx5mEventAction::TestBroadcastAction>},
    {147, &WithMemberFlag<&CHx5mEventAction::GetBroadcastUserCount>},
    {148, &WithMemberFlag<&CHx5mEventAction::GetBroadcastUser>},
    {167, &ReadModemWithHead},
    {168, &ChangeEvent<&CHx5mEventAction::SetModemSetting>},
    {169, &PlainTest<&CHx5mEventAction::TestModemAction>},
    {170, &ReadEventSettingsWithHead},
    {171, &ChangeEvent<&CHx5mEventAction::SetEventSettings>},
    {196, &CountEventsWithHead},
    {198, &Commit},
    {199, &LoadDefaults},
};

}  // namespace

// The table rows supply execute bodies only; the event alert is registered apart from them because
// it supplies a build body instead.
void RegisterAlertSettingBodies() {
  for (const BodyRow& row : kBodies) RegisterTelegramBodies(row.id, {.execute = row.execute});
  RegisterTelegramBodies(kEventAlertId, {.build = &BuildEventAlert});
}

}  // namespace hx5m
