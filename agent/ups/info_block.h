// The 88-byte UPS information block that telegram 1 carries: the model
// text, and for an identified serial UPS its texts and firmware version.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "agent/ups/limit_blocks.h"

class CHx5mModelData;

namespace hx5::ups {

inline constexpr std::size_t kUpsInfoSize = 88;

struct UpsInfoSource {
  bool identifiedXcpLink = false;  // a serial data link whose identification is valid
  UpsLimitValues limits;
  UpsSettingValues settings;
  std::optional<std::array<std::uint8_t, 2>> secondCpuVersion;
};

// "1.05(12-AB)": the second CPU's version with its second byte before the
// point ("--.--" without one), then the firmware number and suffix.
std::string UpsFirmwareText(const UpsInfoSource& source);

std::array<std::uint8_t, kUpsInfoSize> BuildUpsInfo(const CHx5mModelData& modelRecord, const UpsInfoSource& source);

}  // namespace hx5::ups
