/*
 * Builds the request for a meter block and copies the reply into an UpsMeterSet, whose values are
 * decoded when asked for.
 */
#include "console/wire/measurement_blocks.h"

#include <algorithm>

namespace hx5console::wire {

std::int32_t UpsMeterSet::Value(std::size_t entry) const {
  // Checked before 4 * entry is formed, so that a huge entry cannot wrap round into the block.
  // Entry 99 reads bytes 496-499, the last four.
  if (entry >= kMetersPerBlock) return 0;
  return PayloadReader(bytes).S32(kMeterValuesOffset + 4 * entry);
}

Payload EncodeMeterSetRequest() { return PayloadWriter(kMeterSetSize).Take(); }

UpsMeterSet DecodeMeterSet(std::span<const std::uint8_t> payload) {
  UpsMeterSet set;
  const auto bytes = PayloadReader(payload).Bytes(0, kMeterSetSize);
  std::copy(bytes.begin(), bytes.end(), set.bytes.begin());
  return set;
}

}  // namespace hx5console::wire
