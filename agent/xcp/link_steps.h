// Steps of bringing up a serial UPS link once it answers: the rate
// negotiation and the identification requests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "agent/xcp/block_link.h"
#include "agent/xcp/id_block.h"

namespace hx5::xcp {

inline constexpr std::uint32_t kAfterRateChangeMs = 100;

// Asks the UPS for its rates (0x42); a list holding a rate the port can set
// replaces baudList. When the highest listed rate is above currentRate,
// switches the UPS (0x98) and, once acknowledged, the port. One exchange
// each, no retries. The rate in use afterwards.
std::uint16_t NegotiateBaudRate(XcpBlockLink& link, XcpPort& port, std::uint16_t currentRate,
                                RateList& baudList, const std::function<void(std::uint32_t ms)>& pause);

struct UpsIdentity {
  std::vector<std::uint8_t> limitsBlock;  // type 6, always read
  std::optional<std::vector<std::uint8_t>> settingsBlock;  // type 12, when read
  std::uint8_t modelClass = 3;
};

// The identification requests (0x36, 0x3C, 0x43); empty when the type-6
// block cannot be read or the link stops between requests.
std::optional<UpsIdentity> IdentifyUps(XcpBlockLink& link, const std::function<bool()>& running);

}  // namespace hx5::xcp
