/*
 * Orders two node keys by the sign of their masked difference.
 */
#include "console/data/node_key.h"

int CompareNodeKeyMasked(std::uint32_t a, std::uint32_t b, std::uint32_t mask) {
  return static_cast<int>(static_cast<std::int32_t>((a & mask) - (b & mask)));
}
