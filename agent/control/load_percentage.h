// The UPS load in percent from the output meters: the largest of the
// phases' current-to-rating ratios (meter 11 over 9, or over 10 without 9;
// 19 over 18; 23 over 22), each only when both its meters are there and
// the rating is not 0. Empty when no ratio can be taken.
#pragma once

#include <cstdint>
#include <optional>

#include "agent/ups/meter_set.h"

namespace hx5m::control {

std::optional<std::int32_t> LoadPercentage(const hx5::ups::UpsMeterSet& output);

}  // namespace hx5m::control
