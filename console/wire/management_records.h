// The configuration-management records in both directions: the console's
// fetch (118-122) and its answers to the service's setting sequence (117,
// 118-122 echoing the header words), and the state echo (143). The records'
// own layouts belong to the mirror; here they are fixed-size byte blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "console/wire/payload_fields.h"

namespace hx5console::wire {

inline constexpr std::size_t kGroupRecordSize = 1340;
inline constexpr std::size_t kSegmentRecordSize = 12;
inline constexpr std::size_t kDeviceRecordSize = 464;
inline constexpr std::size_t kCountPayloadSize = 4;
inline constexpr std::uint16_t kSegmentCountKind = 3;
inline constexpr std::uint16_t kDeviceCountKind = 4;

// Header words 74, 76, 78 and 80 of a record request: the console's fetch
// writes its running record-set counter, 0, the last index and the index;
// the service's requests carry the last index and the index, which the
// console's answer echoes.
struct RecordRequestWords {
  std::uint16_t counter = 0;
  std::uint16_t start = 0;
  std::uint16_t lastIndex = 0;
  std::uint16_t index = 0;
};
void WriteRecordRequestWords(std::uint8_t* header, const RecordRequestWords& words);
RecordRequestWords ReadRecordRequestWords(const std::uint8_t* header);

// 119 and 121 from the console: kind word then 0.
Payload EncodeCountRequest(std::uint16_t countKind);
// 117, 119 and 121 answered to the service: the kind word (0 for 117) and
// the number of valid records.
Payload EncodeCountAnswer(std::uint16_t countKind, std::uint16_t count);
// The count at +2 of a 119 or 121 reply.
std::uint16_t DecodeCount(std::span<const std::uint8_t> payload);

// A received record of recordSize bytes, missing bytes zero, extra bytes
// dropped; and the same for a record the console sends.
Payload DecodeRecord(std::span<const std::uint8_t> payload, std::size_t recordSize);
Payload EncodeRecord(std::span<const std::uint8_t> record, std::size_t recordSize);

// 143: the node state update as received, kept within a telegram's room;
// the console answers the service's 143 with the same bytes.
Payload DecodeStateUpdate(std::span<const std::uint8_t> payload);

}  // namespace hx5console::wire
