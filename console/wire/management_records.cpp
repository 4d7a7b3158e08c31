/*
 * Moves the header words of record requests, and the payloads of counts, records and state
 * updates, to and from bytes. Records are not interpreted, only brought to the size the caller
 * names. Request and answer of a count share one layout, the request being an answer with count 0.
 */
#include "console/wire/management_records.h"

#include <algorithm>

#include "common/telegram_header.h"

namespace hx5console::wire {

namespace ht = hx5::telegram;

// header must reach at least through the word at 80, as no length is passed to check against.
void WriteRecordRequestWords(std::uint8_t* header, const RecordRequestWords& words) {
  ht::WriteU16(header, ht::kListIdOffset, words.counter);
  ht::WriteU16(header, ht::kStartOffset, words.start);
  ht::WriteU16(header, ht::kEndOffset, words.lastIndex);
  ht::WriteU16(header, ht::kPieceNumberOffset, words.index);
}

RecordRequestWords ReadRecordRequestWords(const std::uint8_t* header) {
  return {.counter = ht::ReadU16(header, ht::kListIdOffset),
          .start = ht::ReadU16(header, ht::kStartOffset),
          .lastIndex = ht::ReadU16(header, ht::kEndOffset),
          .index = ht::ReadU16(header, ht::kPieceNumberOffset)};
}

Payload EncodeCountRequest(std::uint16_t countKind) { return EncodeCountAnswer(countKind, 0); }

Payload EncodeCountAnswer(std::uint16_t countKind, std::uint16_t count) {
  return PayloadWriter(kCountPayloadSize).U16(0, countKind).U16(2, count).Take();
}

std::uint16_t DecodeCount(std::span<const std::uint8_t> payload) { return PayloadReader(payload).U16(2); }

Payload DecodeRecord(std::span<const std::uint8_t> payload, std::size_t recordSize) {
  return PayloadReader(payload).Bytes(0, recordSize);
}

// Uses the reader although it sends, because Bytes already pads and cuts: a 10-byte segment record
// leaves as 12 bytes, the last two zero.
Payload EncodeRecord(std::span<const std::uint8_t> record, std::size_t recordSize) {
  return PayloadReader(record).Bytes(0, recordSize);
}

// Unlike a record, a short update is not padded; only the upper end is limited.
Payload DecodeStateUpdate(std::span<const std::uint8_t> payload) {
  const std::size_t size = std::min(payload.size(), ht::kMaxPayload);
  return Payload(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace hx5console::wire
