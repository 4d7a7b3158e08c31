// Days of a load-segment schedule written as their runs, for the schedule
// tests.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "common/records/record_fields.h"

namespace hx5test {

using Day = std::array<std::uint8_t, 28>;

// Up to 14 u16 runs, the rest of the day zero.
inline Day Runs(std::initializer_list<std::uint16_t> runs) {
  Day day{};
  int i = 0;
  for (std::uint16_t run : runs) hx5::fields::WriteU16(day.data(), 2 * i++, run);
  return day;
}

inline const Day kOnAllDay = Runs({0x8DA0});
inline const Day kOffAllDay = Runs({0x05A0});

}  // namespace hx5test
