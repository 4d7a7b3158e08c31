// What the power log needs of the alert manager to show its records: the
// alert text, level and kind of an event code. The control hands the power
// log an implementation over its live alert manager; tests a fake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class CHx5mPowerLogTexts {
 public:
  virtual ~CHx5mPowerLogTexts() = default;

  // The alert text of eventCode with its $-macros as written; nullopt for a
  // code that the alert manager does not define.
  virtual std::optional<std::string> GetMessageText(std::uint16_t eventCode) const = 0;
  // The manager's answers, for any code (an undefined code gets the
  // manager's defaults).
  virtual std::uint8_t GetEventLevel(std::uint16_t eventCode) const = 0;
  virtual std::uint8_t GetEventKind(std::uint16_t eventCode) const = 0;
  virtual std::string GetEventLevelText(std::uint16_t eventCode) const = 0;
  virtual std::string GetEventKindText(std::uint16_t eventCode) const = 0;
};
