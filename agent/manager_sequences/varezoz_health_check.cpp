#include "agent/manager_sequences/varezoz_health_check.h"

#include <utility>

#include "agent/routing/telegram_of_id.h"
#include "common/system_info.h"
#include "common/telegram_header.h"

namespace tg = hx5::telegram;

CHx5mSeqUmcLs3Healthcheck::CHx5mSeqUmcLs3Healthcheck(hx5::ThreadId ownerThreadId, hx5m::VarEzozClient client)
    : CHx5mSeqBase(ownerThreadId), client_(std::move(client)) {
  AddStep(kStepHealthCheck);
}

std::unique_ptr<CHx5mTelegramOfId> CHx5mSeqUmcLs3Healthcheck::MakeForClient(std::uint8_t id) const {
  auto telegram = CHx5mTelegramOfId::Create(id);
  if (telegram) telegram->AddressToMember(client_.address, client_.port, client_.address, false, GetOwnIdText());
  return telegram;
}

void CHx5mSeqUmcLs3Healthcheck::OnThreadMessage(hx5::ThreadMessage& message) {
  if (message.message == kStepHealthCheck) {
    SendHealthCheck();
    return;
  }
  CHx5mSeqBase::OnThreadMessage(message);
}

void CHx5mSeqUmcLs3Healthcheck::SendHealthCheck() {
  if (auto record = MakeForClient(kUpsRecordId)) SendTelegramQueued(std::move(record), true);
  // Addressed while it is still of its own id: its key differs from the
  // 141's, so both wait at the same time.
  if (auto oldForm = MakeForClient(kOldFormClassId)) {
    std::uint8_t* header = oldForm->Data();
    header[tg::kMarkerOffset] = kOldFormMarker;
    header[tg::kResultOffset] = tg::kRequest;
    header[tg::kIdOffset] = kUpsRecordId;
    SendTelegramQueued(std::move(oldForm), true);
  }
  WaitOrGoOn();
}

void CHx5mSeqUmcLs3Healthcheck::WaitOrGoOn() {
  // Nothing went out (no sender): the next step follows at once.
  waiting_ = true;
  if (OutstandingCount() == 0) StepDone();
}

void CHx5mSeqUmcLs3Healthcheck::StepDone() {
  if (!waiting_) return;
  waiting_ = false;
  AdvanceAndPost(0, 0, 1);
}
