/*
 * Registers the execute body that checks the old code against the stored one, then updates the
 * management state, then stores the new code, answering a failed check with 8 and a failed store
 * with 6.
 */
#include "agent/bodies/access_code_change_bodies.h"

#include "agent/routing/telegram_of_id.h"
#include "agent/state/service_state.h"
#include "agent/state/shared_records.h"
#include "agent/telegrams/access_code_guard.h"
#include "common/records/config_data.h"
#include "platform/diag_log.h"

namespace hx5m {

namespace {

using Config = CHx5mConfigData;

constexpr std::uint8_t kAccessCodeChangeId = 197;
constexpr std::size_t kOldCodeField = 4;
constexpr std::size_t kNewCodeField = 54;
constexpr int kManagerCode = 0;
constexpr std::uint8_t kWrongCode = 8;
constexpr std::uint8_t kNotStored = 6;
constexpr int kChangedByDomainMonitor = 3;

bool ExecuteAccessCodeChange(CHx5mTelegramOfId& telegram, CHx5mSeqBase& /*thread*/) {
  if (!CheckTelegramAccessCode(telegram, telegram.Payload(kOldCodeField), kManagerCode)) {
    return telegram.PrepareReply(kWrongCode);
  }
  // Reached only once the old code matched, so a wrong code leaves this state alone. Without a
  // configuration record the step is skipped and the new code is still stored.
  if (Config* config = GetConfigData()) {
    if (config->GetU16(Config::kManagerNodeKindField) == Config::kManagedByDomainMonitor) {
      config->ChangeManagementState(kChangedByDomainMonitor, false);
    }
  }
  if (!SetAccessCodeRecord(telegram.Payload(kNewCodeField), kManagerCode)) return telegram.PrepareReply(kNotStored);
  // Success prepares no reply here; true goes back to the caller.
  return true;
}

}  // namespace

void RegisterAccessCodeChangeBodies() {
  RegisterTelegramBodies(kAccessCodeChangeId, {.execute = &ExecuteAccessCodeChange});
}

}  // namespace hx5m
