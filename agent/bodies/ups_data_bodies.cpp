/*
 * Answers requests for UPS data and passes UPS commands on to the link. Stored values are copied
 * from the group record under its lock, with zeros when there is no record, while commands are run
 * on the UPS link thread with a time limit and their result code becomes the reply. The
 * information block, the contact inputs and the alarm block combine stored or default data with
 * what the link reports, and are still answered without a link. The state request writes a
 * complete "no communication" answer first and then hands the telegram to the hook of the thread
 * that took it.
 */
#include "agent/bodies/ups_data_bodies.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/bodies/body_fields.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/state/service_state.h"
#include "agent/state/shared_records.h"
#include "agent/ups/alarm_block.h"
#include "agent/ups/commands.h"
#include "agent/ups/info_block.h"
#include "agent/ups/link_access.h"
#include "agent/ups/link_thread.h"
#include "agent/ups/status_flags.h"
#include "common/records/config_data.h"
#include "common/records/group_data.h"
#include "common/records/model_data.h"
#include "common/records/record_fields.h"

namespace hx5m {

namespace {

using Config = CHx5mConfigData;
using Group = CHx5mGroupData;
namespace fields = hx5::fields;

constexpr std::uint8_t kUpsInformationId = 1;
constexpr std::uint8_t kOutputMetersId = 4;
constexpr std::uint8_t kInputMetersId = 5;
constexpr std::uint8_t kBatteryMetersId = 6;
constexpr std::uint8_t kBatteryTestIntervalId = 13;
constexpr std::uint8_t kUpsRequestId = 14;
constexpr std::uint8_t kControlBlockId = 33;
constexpr std::uint8_t kMachineNameId = 66;
constexpr std::uint8_t kRawRequestId = 68;
constexpr std::uint8_t kRequestCheckId = 71;
constexpr std::uint8_t kContactInputsId = 149;
constexpr std::uint8_t kUpsStateId = 163;
constexpr std::uint8_t kAlarmBlockId = 226;

constexpr std::size_t kMeterSetSize = 500;
constexpr std::size_t kMeterSetHeadSize = 100;  // zeroed for a UPS without meter sets

// Telegram 1 waits this long for the link thread to build the block; a
// link in a long connect leaves the model text alone in it.
constexpr std::uint32_t kUpsInformationWaitMs = 5000;
constexpr std::size_t kModelTextField = 1;

// Telegram 149.
constexpr std::size_t kContactMarkerField = 0;
constexpr std::size_t kContactGroupField = 2;
constexpr std::size_t kContactInputsField = 4;  // two bytes: the inputs present
constexpr std::size_t kContactClearedSize = 20;  // +4..+23 without contact signals
constexpr std::size_t kContactInputStates = 24;  // 1 when the input is clear
constexpr std::size_t kContactInputAlarms = 44;  // 1 when the input is set
constexpr std::size_t kContactFlag1 = 3;         // status-flag bytes of the two inputs
constexpr std::size_t kContactFlag2 = 4;
constexpr std::size_t kContactPayload = 64;

// Telegram 163.
constexpr std::size_t kUpsStateField = 4;
constexpr std::uint16_t kNoUpsCommunication = 5;
constexpr std::size_t kUpsStateTimeField = 508;

// Alarm block.
constexpr std::size_t kFailureBitsByte = 55;
constexpr std::uint8_t kCommFailureBit = 0x10;
constexpr std::uint8_t kPortFailureBit = 0x20;
constexpr std::size_t kAlarmTimesField = 56;
// The times start at byte 56 in steps of 4 and end where this count begins, which leaves room for
// (1080 - 56) / 4 = 256 of them.
constexpr std::size_t kAlarmTimeCountField = 1080;

bool IsXcp() { return bodies::CommunicationType() == Config::kXcpLink; }

// Copies size bytes of the group record at offset; zeros without one.
void CopyFromGroup(std::size_t offset, std::uint8_t* out, std::size_t size) {
  // The caller answers for offset and size: both must lie within the group record, as nothing is
  // checked here.
  Group* group = GetGroupData();
  if (group == nullptr) {
    std::memset(out, 0, size);
    return;
  }
  std::lock_guard hold(group->GroupLock());
  std::memcpy(out, group->Data() + offset, size);
}

// Goes through a local copy so that the lock is held only for the two bytes; the result is 0
// without a group record.
std::uint16_t GroupU16(std::size_t offset) {
  std::uint8_t bytes[2];
  CopyFromGroup(offset, bytes, sizeof bytes);
  return fields::ReadU16(bytes, 0);
}

// Runs operation on the UPS link thread; 1 (not supported) without a link.
int RunOnLink(std::function<int(hx5::xcp::UpsCommands&)> operation) {
  // The link use is held in a local until the call returns, so it covers the whole wait on the
  // link thread.
  hx5::ups::UpsLinkUse link = hx5::ups::UseUpsLink();
  if (!link) return hx5::xcp::kCommandNotSupported;
  return link->CallOnLinkThread(std::move(operation), CHx5MProtocol::kExecutorTimeoutMs);
}

// Gives the operation its own bytes. It runs on another thread and may still run after the wait
// has ended, when the telegram's payload may no longer be there to read.
std::vector<std::uint8_t> PayloadCopy(const CHx5mTelegram& telegram, std::size_t size) {
  return std::vector<std::uint8_t>(telegram.Payload(), telegram.Payload() + size);
}

// Only the low byte of the result reaches the reply, so results must stay within 0-255; 256 would
// arrive as 0, for example.
bool Answer(CHx5mTelegramOfId& telegram, int result) {
  return telegram.PrepareReply(static_cast<std::uint8_t>(result));
}

bool ExecuteUpsInformation(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  // The fallback block is prepared first: zeros, a 1 in byte 0 and, if there is model data, the
  // model text from byte 1.
  std::array<std::uint8_t, hx5::ups::kUpsInfoSize> info{};
  info[0] = 1;
  if (const CHx5mModelData* model = GetModelData()) {
    std::memcpy(info.data() + kModelTextField, model->Data() + CHx5mModelData::kModelField,
                CHx5mModelData::kModelSize);
  }
  // Only the serial link decodes more than the model text.
  if (IsXcp()) {
    if (hx5::ups::UpsLinkUse link = hx5::ups::UseUpsLink()) {
      CHx5MProtocol* protocol = link.get();
      // Shared: the block may be built after this wait gave up.
      const auto built = std::make_shared<std::array<std::uint8_t, hx5::ups::kUpsInfoSize>>();
      const int result = protocol->CallOnLinkThread(
          [protocol, built](hx5::xcp::UpsCommands&) {
            *built = protocol->BuildUpsInfo();
            return 0;
          },
          kUpsInformationWaitMs);
      // Any other result, such as that of a wait that ran out, keeps the fallback, so the request
      // is answered either way. A success replaces the whole block, model text included.
      if (result == 0) info = *built;
    }
  }
  std::memcpy(telegram.Payload(), info.data(), info.size());
  return true;
}

bool ExecuteMeterSet(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  if (!IsXcp()) {
    std::memset(telegram.Payload(), 0, kMeterSetHeadSize);
    return true;
  }
  // The telegram id alone selects the set: 5 takes the input meters, 6 the battery meters, and 4
  // keeps the output meters set here.
  std::size_t offset = Group::kOutputMetersField;
  if (telegram.IsId(kInputMetersId)) offset = Group::kInputMetersField;
  if (telegram.IsId(kBatteryMetersId)) offset = Group::kBatteryMetersField;
  CopyFromGroup(offset, telegram.Payload(), kMeterSetSize);
  return true;
}

bool ExecuteBatteryTestInterval(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  const Config* config = GetConfigData();
  // Without a configuration the interval is answered as 0.
  telegram.SetPayloadU16(0, config ? config->GetU16(Config::kBatteryTestIntervalField) : 0);
  return true;
}

bool ExecuteUpsRequest(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  auto request = PayloadCopy(telegram, hx5::xcp::kUpsRequestSize);
  // The copy is moved into the lambda, which then owns it; the two command bodies below work in
  // the same way.
  return Answer(telegram, RunOnLink([request = std::move(request)](hx5::xcp::UpsCommands& commands) {
                  return commands.ExecuteUpsRequest(request);
                }));
}

bool ExecuteControlBlock(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  auto block = PayloadCopy(telegram, hx5::xcp::kControlBlockSize);
  return Answer(telegram, RunOnLink([block = std::move(block)](hx5::xcp::UpsCommands& commands) {
                  return commands.ExecuteControlBlock(block);
                }));
}

bool ExecuteRawRequest(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  auto request = PayloadCopy(telegram, hx5::xcp::kRawRequestSize);
  return Answer(telegram, RunOnLink([request = std::move(request)](hx5::xcp::UpsCommands& commands) {
                  return commands.ExecuteRawRequest(request);
                }));
}

bool ExecuteMachineName(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  constexpr std::size_t kNameField = 49;  // 48 bytes and a NUL
  fields::WriteText(telegram.Payload(), 0, kNameField, GetMachineNameForEvent(0));
  return true;
}

// The link answers this check with "not served" whatever the UPS.
bool ExecuteRequestCheck(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  return Answer(telegram, hx5::xcp::kCommandNotSupported);
}

bool ExecuteContactInputs(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  std::uint8_t* payload = telegram.Payload();
  // For the other link types only bytes 4 to 23 are cleared; the rest of the payload stays as it
  // is.
  if (bodies::CommunicationType() < Config::kFirstContactSignalType) {
    std::memset(payload + kContactInputsField, 0, kContactClearedSize);
    return true;
  }
  hx5::ups::UpsStatusFlags flags;
  if (hx5::ups::UpsLinkUse link = hx5::ups::UseUpsLink()) flags = link->GetUpsStatusFlags();
  // The zeroing must come before the fields are set: it also provides the 0 in the alarm bytes of
  // inputs that are clear.
  std::memset(payload, 0, kContactPayload);
  fields::WriteU16(payload, kContactMarkerField, 0xFFFF);
  // The group lock is taken and released inside GroupU16, after the status flags have been fetched
  // from the link.
  fields::WriteU16(payload, kContactGroupField, GroupU16(Group::kGroupMarkerField));
  payload[kContactInputsField] = 1;
  payload[kContactInputsField + 1] = 1;
  const std::size_t inputs[] = {kContactFlag1, kContactFlag2};
  for (std::size_t i = 0; i < 2; ++i) {
    // State and alarm are opposites. If flag byte 3 is set, the first input gives 0 at byte 24 and
    // 1 at byte 44; if it is clear, it gives 1 and 0. The second input uses flag byte 4 and bytes
    // 25 and 45.
    const bool set = flags.flags[inputs[i]] != 0;
    payload[kContactInputStates + i] = set ? 0 : 1;
    if (set) payload[kContactInputAlarms + i] = 1;
  }
  return true;
}

// Taken by the UPS link thread, whose hook fills the rest; a service
// without a link thread answers "no UPS communication".
bool ExecuteUpsState(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread) {
  std::uint8_t* payload = telegram.Payload();
  fields::WriteU16(payload, 0, 0xFFFF);
  fields::WriteU16(payload, 2, 0xFFFF);
  // Clears everything behind the two marker words, so the default state and the time have to be
  // written after it.
  std::memset(payload + kUpsStateField, 0, telegram.GetPayloadSize() - kUpsStateField);
  fields::WriteU16(payload, kUpsStateField, kNoUpsCommunication);
  fields::WriteU32(payload, kUpsStateTimeField, bodies::Now());
  // The hook runs last so that it can overwrite these defaults, and its return value becomes that
  // of the body.
  return CallTelegramHook(thread, telegram.Row().requestHook, telegram);
}

bool ExecuteAlarmBlock(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  std::array<std::uint8_t, hx5::ups::kAlarmBlockSize> block{};
  // The group lock is already released when this returns, so the link below is queried without it.
  CopyFromGroup(Group::kAlarmBlockField, block.data(), block.size());
  LinkFailures failures;
  if (hx5::ups::UpsLinkUse link = hx5::ups::UseUpsLink()) {
    failures.commFailed = link->GetCommFailFlag() != 0;
    failures.commFailTime = link->GetCommFailTime();
    failures.portFailed = link->GetPortFailFlag() != 0;
    failures.portFailTime = link->GetPortFailTime();
  }
  // The stored block stays as the link and the control wrote it: each
  // request adds the failures to its own copy.
  AddLinkFailuresToAlarmBlock(block, failures);
  std::memcpy(telegram.Payload(), block.data(), block.size());
  return true;
}

}  // namespace

// Appends up to two failure times to the caller's block, communication before port. A port failure
// is added only together with a communication failure, and a block that is too short stays
// unchanged.
void AddLinkFailuresToAlarmBlock(std::span<std::uint8_t> block, const LinkFailures& failures) {
  if (block.size() < hx5::ups::kAlarmBlockSize || !failures.commFailed) return;
  const auto append = [&block](std::uint8_t bit, std::uint32_t time) {
    // The bit is set before the room is checked, so a full time list still shows the failure, only
    // without its time.
    block[kFailureBitsByte] |= bit;
    const std::uint16_t count = fields::ReadU16(block.data(), kAlarmTimeCountField);
    if (count >= hx5::ups::kAlarmNumbers) return;
    // With 3 times stored, the new one goes to byte 56 + 4 * 3 = 68 and the count becomes 4; a
    // port failure after it goes to byte 72 and makes it 5.
    fields::WriteU32(block.data(), kAlarmTimesField + 4u * count, time);
    fields::WriteU16(block.data(), kAlarmTimeCountField, static_cast<std::uint16_t>(count + 1));
  };
  append(kCommFailureBit, failures.commFailTime);
  if (failures.portFailed) append(kPortFailureBit, failures.portFailTime);
}

void RegisterUpsDataBodies() {
  RegisterTelegramBodies(kUpsInformationId, {.execute = &ExecuteUpsInformation});
  // The three meter ids share one body, which tells them apart by the telegram's id.
  for (std::uint8_t id : {kOutputMetersId, kInputMetersId, kBatteryMetersId}) {
    RegisterTelegramBodies(id, {.execute = &ExecuteMeterSet});
  }
  RegisterTelegramBodies(kBatteryTestIntervalId, {.execute = &ExecuteBatteryTestInterval});
  RegisterTelegramBodies(kUpsRequestId, {.execute = &ExecuteUpsRequest});
  RegisterTelegramBodies(kControlBlockId, {.execute = &ExecuteControlBlock});
  RegisterTelegramBodies(kMachineNameId, {.execute = &ExecuteMachineName});
  RegisterTelegramBodies(kRawRequestId, {.execute = &ExecuteRawRequest});
  RegisterTelegramBodies(kRequestCheckId, {.execute = &ExecuteRequestCheck});
  RegisterTelegramBodies(kContactInputsId, {.execute = &ExecuteContactInputs});
  RegisterTelegramBodies(kUpsStateId, {.execute = &ExecuteUpsState});
  RegisterTelegramBodies(kAlarmBlockId, {.execute = &ExecuteAlarmBlock});
}

}  // namespace hx5m
