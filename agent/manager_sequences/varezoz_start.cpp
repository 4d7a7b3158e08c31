/*
 * Adds three steps to the health check it inherits, each sending one telegram to the client. A
 * step's message leads to SendAndWait, and the base's wait handling moves on once nothing is
 * outstanding, whether the telegram was answered or given up, so a silent client does not stop the
 * sequence.
 */
#include "agent/manager_sequences/varezoz_start.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agent/routing/telegram_of_id.h"
#include "agent/state/service_state.h"
#include "common/hx5a_thread.h"
#include "common/records/config_data.h"
#include "common/system_info.h"
#include "platform/diag_log.h"

namespace {

constexpr std::uint8_t kStartId = 167;
constexpr std::uint8_t kTimingId = 10;
constexpr std::uint8_t kValueId = 12;
constexpr std::size_t kMemberFlagField = 0;

}  // namespace

CHx5mSeqUmcLs3Startls3::CHx5mSeqUmcLs3Startls3(hx5::ThreadId ownerThreadId, hx5m::VarEzozClient client)
    : CHx5mSeqUmcLs3Healthcheck(ownerThreadId, std::move(client)) {
  // The base constructor has already added the health-check step, so these come after it, in this
  // order.
  AddStep(kStepStart);
  AddStep(kStepReadTiming);
  AddStep(kStepReadValue);
}

void CHx5mSeqUmcLs3Startls3::OnThreadMessage(hx5::ThreadMessage& message) {
  switch (message.message) {
    case kStepStart:
      SendAndWait(kStartId, true);
      return;
    case kStepReadTiming:
      SendAndWait(kTimingId, false);
      return;
    case kStepReadValue:
      SendAndWait(kValueId, false);
      return;
    default:
      CHx5mSeqUmcLs3Healthcheck::OnThreadMessage(message);
      return;
  }
}

void CHx5mSeqUmcLs3Startls3::SendAndWait(std::uint8_t id, bool withMemberFlag) {
  // If no telegram can be made, nothing is outstanding and WaitOrGoOn goes straight to the next
  // step.
  if (auto telegram = MakeForClient(id)) {
    if (withMemberFlag) {
      const CHx5mConfigData* config = hx5m::GetConfigData();
      const bool member = config != nullptr && config->IsMemberMode();
      telegram->UpdateLength();
      telegram->SetPayloadU16(kMemberFlagField, member ? 1 : 0);
    }
    SendTelegramQueued(std::move(telegram), true);
  }
  WaitOrGoOn();
}
