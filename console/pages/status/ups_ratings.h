// What the information pages read of the group record beyond the mirror's
// texts: the UPS interface type and the UPS's rated values.
#pragma once

#include <cstdint>
#include <string>

#include "console/data/mng_data.h"

namespace hx5console {

inline constexpr int kNoGroupInterface = -1;
// The UPS interface type of the key's group; kNoGroupInterface without one.
int UpsInterfaceType(const CMngData& mirror, CNodeKey key);
// The interface types whose UPS reports its ratings.
bool HasRatings(int interfaceType);
// Type 10 reports no frequencies.
bool HasRatedFrequencies(int interfaceType);

struct UpsRatings {
  std::uint32_t outputCapacity = 0;  // VA
  std::uint32_t outputVoltage = 0;   // V
  std::uint32_t outputFrequency = 0; // Hz
  std::uint32_t inputVoltage = 0;    // V
  std::uint32_t inputFrequency = 0;  // Hz
  std::uint32_t outputPower = 0;     // W
};
UpsRatings ReadRatings(const MngGroupRecord& group);

// "%7d" and the unit, or seven '?' for 10,000,000 and more.
std::string RatingText(std::uint32_t value, const char* unit);

}  // namespace hx5console
