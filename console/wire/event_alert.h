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
  std::uint32_t time = 0;        // seconds since 1970
  std::uint16_t alertNumber = 0;
  std::uint8_t cautionLevel = 0;
  // As many as the count names and the payload holds.
  std::vector<AlertVariable> variables;
};

inline constexpr std::size_t kAlertVariablesOffset = 24;
inline constexpr std::size_t kAlertVariableSize = 4;

EventAlert DecodeEventAlert(std::span<const std::uint8_t> payload);

}  // namespace hx5console::wire
