#include "agent/control/load_percentage.h"

#include <algorithm>

namespace hx5m::control {
namespace {

std::optional<std::int32_t> Ratio(const hx5::ups::UpsMeterSet& output, std::size_t value, std::size_t rating) {
  if (!output.IsPresent(value) || !output.IsPresent(rating)) return std::nullopt;
  // A rating that reads 0 (a phase the UPS does not have) gives no ratio.
  if (output.Value(rating) == 0) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(output.Value(value)) * 100 / output.Value(rating));
}

}  // namespace

std::optional<std::int32_t> LoadPercentage(const hx5::ups::UpsMeterSet& output) {
  std::optional<std::int32_t> best;
  const std::size_t firstRating = output.IsPresent(9) ? 9 : 10;
  for (auto ratio : {Ratio(output, 11, firstRating), Ratio(output, 19, 18), Ratio(output, 23, 22)}) {
    if (ratio && (!best || *ratio > *best)) best = ratio;
  }
  return best;
}

}  // namespace hx5m::control
