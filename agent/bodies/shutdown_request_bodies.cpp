#include "agent/bodies/shutdown_request_bodies.h"

#include <mutex>
#include <string>

#include "agent/bodies/body_fields.h"
#include "agent/routing/telegram_of_id.h"
#include "agent/state/service_state.h"
#include "agent/state/set_log.h"
#include "agent/state/shared_records.h"
#include "agent/state/thread_ids.h"
#include "agent/telegrams/access_code_guard.h"
#include "common/records/group_data.h"
#include "common/records/load_object.h"

namespace hx5m {

namespace {

constexpr std::uint8_t kRebootId = 29;
constexpr std::uint8_t kTimerStartId = 30;
constexpr std::uint8_t kShutdownId = 31;
constexpr std::uint8_t kCountdownId = 81;
constexpr std::uint8_t kTargetedRebootId = 160;
constexpr std::uint8_t kTargetedTimerStartId = 161;
constexpr std::uint8_t kTargetedShutdownId = 162;

constexpr std::size_t kCodeField = 0;          // 29-31
constexpr std::size_t kTargetedCodeField = 4;  // 160-162
constexpr std::uint8_t kWrongCode = 8;

// The access code of the sender's manager entry (entry 0 for a sender
// that is none of them) must match the request's; an address that keeps
// guessing is held off without a comparison.
bool CheckCode(CHx5mTelegramOfId& telegram, std::size_t field) {
  if (!CheckTelegramAccessCode(telegram, telegram.Payload(field), bodies::SenderManagerIndex(telegram))) {
    return telegram.PrepareReply(kWrongCode);
  }
  return true;
}

bool ExecuteMemberCommand(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  return CheckCode(telegram, kCodeField);
}

// Nothing starts: the reply is the answer to the console's check.
bool ExecuteTargetedCommand(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  return CheckCode(telegram, kTargetedCodeField);
}

// Slot of the member device whose address text is the reply's sender
// text; -1 when none. wParam for 81 carries the segment too.
std::uint64_t MemberParameter(const CHx5mTelegram& reply, bool withSegment, bool* found) {
  *found = false;
  CLoadObject* devices = GetLoadObject();
  if (devices == nullptr) return 0;
  CHx5mGroupData* group = GetGroupData();
  std::unique_lock<hx5::CriticalSection> guard;
  if (group != nullptr) guard = std::unique_lock(group->GroupLock());
  const std::string sender = reply.GetSenderText();
  for (int slot = 0; slot < CLoadObject::kMaxDevices; ++slot) {
    if (!devices->IsDeviceInUse(slot) || devices->GetNodeKind(slot) != CLoadObject::kNodeKindMember) continue;
    if (devices->GetAddressText(slot) != sender) continue;
    *found = true;
    std::uint64_t parameter = static_cast<std::uint64_t>(slot);
    if (withSegment && devices->CountSegmentDevices(0) == 0) {
      parameter |= static_cast<std::uint64_t>(devices->GetDeviceSegment(slot)) << 16;
    }
    return parameter;
  }
  return 0;
}

bool DispatchMemberAnswer(CHx5mTelegramOfId& reply, CHx5mSeqBase& /*thread*/) {
  std::uint32_t message = kMemberRebootAnswered;
  if (reply.IsId(kTimerStartId)) message = kMemberTimerStartAnswered;
  if (reply.IsId(kShutdownId)) message = kMemberShutdownAnswered;
  if (reply.IsId(kCountdownId)) message = kMemberCountdownAnswered;
  bool found = false;
  const std::uint64_t parameter = MemberParameter(reply, reply.IsId(kCountdownId), &found);
  // Only an answer of 0 says the member took the command; a refusal (a
  // wrong access code, a shutdown of its own under way) is no notice.
  if (found) PostToControl(message, parameter, CHx5mSetLog::AnswerState(reply.GetResult()));
  return false;
}

}  // namespace

void RegisterMemberCommandBodies() {
  for (std::uint8_t id : {kRebootId, kTimerStartId, kShutdownId}) {
    RegisterTelegramBodies(id, {.execute = &ExecuteMemberCommand, .dispatch = &DispatchMemberAnswer});
  }
}

void RegisterShutdownRequestBodies() {
  RegisterMemberCommandBodies();
  RegisterTelegramBodies(kCountdownId, {.dispatch = &DispatchMemberAnswer});
  for (std::uint8_t id : {kTargetedRebootId, kTargetedTimerStartId, kTargetedShutdownId}) {
    RegisterTelegramBodies(id, {.execute = &ExecuteTargetedCommand});
  }
}

}  // namespace hx5m
