// The power log's alert texts taken from the live alert manager, which the
// control may renew at any time: each lookup holds the manager it asked.
#pragma once

#include "agent/alerts/power_log_texts.h"

class CHx5mLivePowerLogTexts final : public CHx5mPowerLogTexts {
 public:
  std::optional<std::string> GetMessageText(std::uint16_t eventCode) const override;
  std::uint8_t GetEventLevel(std::uint16_t eventCode) const override;
  std::uint8_t GetEventKind(std::uint16_t eventCode) const override;
  std::string GetEventLevelText(std::uint16_t eventCode) const override;
  std::string GetEventKindText(std::uint16_t eventCode) const override;
};
