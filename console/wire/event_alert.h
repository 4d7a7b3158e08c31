// Telegram 142: an event alert from the service. The console acknowledges
// each with an empty 142 of status 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace hx5console::wire {

struct AlertVariable {
  std::uint8_t type = 0;  // 1-6
  std::uint16_t value = 0;
};

struct EventAlert {
  std::uint16_t workgroupIndex = 0;
  std::uint16_t groupIndex = 0;  // 0xFFFF: none
  // The service's value of the event (its countdown minutes, a segment's
  // number, ...), not a time: the telegram carries no time of the event,
  // so the console stamps an alert with the moment it came.
  std::int32_t eventValue = 0;
  std::uint16_t alertNumber = 0;
  std::uint8_t cautionLevel = 0;
  // As many as the count names and the payload holds.
  std::vector<AlertVariable> variables;
};

inline constexpr std::size_t kAlertVariablesOffset = 24;
inline constexpr std::size_t kAlertVariableSize = 4;

EventAlert DecodeEventAlert(std::span<const std::uint8_t> payload);

}  // namespace hx5console::wire
