// Access-code records: 48 bytes of scrambled text and a u16, as the
// configuration record, the group record and the console's telegrams hold
// them.
#pragma once

#include <cstddef>

inline constexpr std::size_t kAccessCodeRecordSize = 50;

// True when the two 50-byte records are equal. Takes the same time whatever
// the records hold, so a peer cannot learn a code byte by byte.
bool CompareAccessCodes(const void* a, const void* b);
