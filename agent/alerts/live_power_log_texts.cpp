/*
 * Answers the power log's questions about an event code from whichever alert manager is live at
 * the moment of the call. Each method takes its own shared pointer, so the manager it asks stays
 * alive until the answer is built, even if another one becomes live meanwhile. Nothing is kept
 * between calls, so two lookups in a row may be answered by different managers.
 */
#include "agent/alerts/live_power_log_texts.h"

#include <memory>

#include "common/alerts/alert_manager.h"
#include "common/alerts/live_alert_manager.h"

namespace {

// Defaults of an undefined code, as the manager answers them.
constexpr std::uint8_t kDefaultLevelOrKind = 2;

}  // namespace

std::optional<std::string> CHx5mLivePowerLogTexts::GetMessageText(std::uint16_t eventCode) const {
  const std::shared_ptr<CHx5mAlertManager> manager = GetLiveAlertManager();
  // An undefined code gives no value, which CHx5mPowerLog::DisplayText passes on as a record
  // without a display text.
  if (!manager || !manager->IsDefined(eventCode)) return std::nullopt;
  return manager->GetMessageText(eventCode);
}

std::uint8_t CHx5mLivePowerLogTexts::GetEventLevel(std::uint16_t eventCode) const {
  const std::shared_ptr<CHx5mAlertManager> manager = GetLiveAlertManager();
  return manager ? static_cast<std::uint8_t>(manager->GetEventLevel(eventCode)) : kDefaultLevelOrKind;
}

std::uint8_t CHx5mLivePowerLogTexts::GetEventKind(std::uint16_t eventCode) const {
  const std::shared_ptr<CHx5mAlertManager> manager = GetLiveAlertManager();
  return manager ? static_cast<std::uint8_t>(manager->GetEventKind(eventCode)) : kDefaultLevelOrKind;
}

std::string CHx5mLivePowerLogTexts::GetEventLevelText(std::uint16_t eventCode) const {
  const std::shared_ptr<CHx5mAlertManager> manager = GetLiveAlertManager();
  return manager ? manager->GetEventLevelText(eventCode) : std::string();
}

std::string CHx5mLivePowerLogTexts::GetEventKindText(std::uint16_t eventCode) const {
  const std::shared_ptr<CHx5mAlertManager> manager = GetLiveAlertManager();
  return manager ? manager->GetEventKindText(eventCode) : std::string();
}
