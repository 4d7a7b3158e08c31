// A controller whose device table is full refuses a new member's report
// (35) with result 3, as it refuses a report it does not take at all; so
// that the member can tell why, the refusal for a full table carries this
// text at payload +0, a field the member leaves empty. A member of an
// older kind sees only the 3.
#pragma once

#include <cstddef>

namespace hx5m {

inline constexpr std::size_t kReportRefusalField = 0;
inline constexpr std::size_t kReportRefusalSize = 32;
inline constexpr char kDeviceTableFullRefusal[] = "device table full";

}  // namespace hx5m
