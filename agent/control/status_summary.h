// The status summary: from the power-event level, the communication-event
// level and the highest active alarm level, the two summary words of the
// group record and the summary words of the service status record that
// the status monitor and the console show.
#pragma once

#include <cstdint>
#include <optional>

namespace hx5m::control {

struct SummaryInputs {
  int powerLevel = 0;      // P
  int commLevel = 0;       // Q
  int highestLevel = 255;  // L; 255 when no alarm is active
  bool deviceLost = false;   // a valid device is in state 31
  bool event14 = false;
  bool event16 = false;
};

struct SummaryWords {
  std::uint16_t group1540 = 0;
  std::uint16_t group1706 = 0;
  std::int32_t word5 = 0;
  std::int32_t word17 = 0;
  // Set with power failing (P not 0).
  std::optional<std::int32_t> word15;
  // Set with normal power (P = 0): words 13, 14/15, 16 and 19/22/25/28.
  struct Normal {
    std::int32_t word13 = 0;
    std::int32_t word16 = 0;
    std::int32_t levelWords = 1;
  };
  std::optional<Normal> normal;
};

SummaryWords SummarizeStatus(const SummaryInputs& in);

}  // namespace hx5m::control
