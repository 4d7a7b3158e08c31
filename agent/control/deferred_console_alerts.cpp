// Alert telegrams kept while no console is registered: a console's 113
// (2139) marks the console link and the list drains, one telegram a
// message, oldest first.
#include "agent/control/control_messages.h"
#include "agent/control/controller.h"
#include "agent/state/service_state.h"
#include "common/records/config_data.h"
#include "common/telegram_header.h"
#include "platform/time_source.h"

namespace {

namespace msg = hx5m::control;
using Config = CHx5mConfigData;

constexpr std::uint32_t kDrainPauseMs = 50;

}  // namespace

bool CHx5mRorIzaduvaControl::OnRequest113(CHx5mTelegram& telegram) {
  const Config* config = hx5m::GetConfigData();
  if (telegram.GetSenderKind() == hx5::telegram::kNodeKindConsole && config != nullptr &&
      config->GetU8(Config::kConsoleLinkField) == 0) {
    PostMessageWithRetry(msg::kDeliverDeferredAlert, 0, 0, 100);
  }
  return true;
}

void CHx5mRorIzaduvaControl::OnDeliverDeferredAlert() {
  if (Config* config = hx5m::GetConfigData()) config->SetU8(Config::kConsoleLinkField, 1);
  if (deferredConsoleAlerts_.empty()) return;
  hx5::Sleep(kDrainPauseMs);
  std::unique_ptr<CHx5mTelegram> telegram = std::move(deferredConsoleAlerts_.front());
  deferredConsoleAlerts_.pop_front();
  telegram->AddressToConsole();
  SendTelegram(std::move(telegram), true, false);
  PostMessageWithRetry(msg::kDeliverDeferredAlert, 0, 0, 100);
}
