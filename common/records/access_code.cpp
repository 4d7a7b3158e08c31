#include "common/records/access_code.h"

#include <cstdint>

// The scrambler maps each position one to one, so comparing the records is
// the same as comparing their scrambled forms.
bool CompareAccessCodes(const void* a, const void* b) {
  const auto* left = static_cast<const volatile std::uint8_t*>(a);
  const auto* right = static_cast<const volatile std::uint8_t*>(b);
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < kAccessCodeRecordSize; ++i) {
    difference = static_cast<std::uint8_t>(difference | (left[i] ^ right[i]));
  }
  return difference == 0;
}
