/*
 * Reads rated values from fixed byte offsets of a raw group record, tells by interface type
 * whether they apply, and formats them to a fixed width. The type comes first: without a group it
 * is -1, which HasRatings turns down. ReadRatings checks no type itself.
 */
#include "console/pages/status/ups_ratings.h"

#include <cstdio>

namespace hx5console {

namespace {

// Byte offsets of six 32-bit values that lie back to back, from 1188 up to 1211.
constexpr std::size_t kOutputCapacity = 1188, kOutputVoltage = 1192, kOutputFrequency = 1196,
                      kInputVoltage = 1200, kInputFrequency = 1204, kOutputPower = 1208;

std::uint32_t U32(const MngGroupRecord& group, std::size_t at) {
  return wire::PayloadReader(group.bytes).U32(at);
}

}  // namespace

int UpsInterfaceType(const CMngData& mirror, CNodeKey key) {
  return mirror.GetUpsInterfaceType(key).value_or(kNoGroupInterface);
}

bool HasRatings(int interfaceType) {
  switch (interfaceType) {
    case 0: case 2: case 3: case 7: case 9: case 10: case 11: case 12: return true;
    default: return false;
  }
}

// True for kNoGroupInterface as well, so ask HasRatings first.
bool HasRatedFrequencies(int interfaceType) { return interfaceType != 10; }

UpsRatings ReadRatings(const MngGroupRecord& group) {
  return {.outputCapacity = U32(group, kOutputCapacity),
          .outputVoltage = U32(group, kOutputVoltage),
          .outputFrequency = U32(group, kOutputFrequency),
          .inputVoltage = U32(group, kInputVoltage),
          .inputFrequency = U32(group, kInputFrequency),
          .outputPower = U32(group, kOutputPower)};
}

std::string RatingText(std::uint32_t value, const char* unit) {
  // 9,999,999 is the last value that fits seven places; 220 with unit V gives four blanks and
  // "220[V]".
  if (value >= 10'000'000u) return std::string("???????[") + unit + "]";
  char text[32];
  std::snprintf(text, sizeof text, "%7u[%s]", static_cast<unsigned>(value), unit);
  return text;
}

}  // namespace hx5console
