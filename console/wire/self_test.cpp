/*
 * Builds the payloads of the self-test exchange and turns received ones into structs. The start
 * and the two answers go through one helper and differ only in size and in the index pair they
 * carry. The decoders read through PayloadReader, so a short payload gives zero fields instead of
 * an error. Nothing is kept between calls.
 */
#include "console/wire/self_test.h"

#include <algorithm>

#include "console/wire/telegram_ids.h"

namespace hx5console::wire {

namespace {

constexpr std::size_t kHistoryCountOffset = 40;
constexpr std::size_t kHistoryEntriesOffset = 44;
constexpr std::size_t kHistoryEntrySize = 12;

// Whatever lies past the two index words stays zero.
Payload IndexPayload(std::size_t size, std::uint16_t firstIndex, std::uint16_t secondIndex) {
  return PayloadWriter(size).U16(0, firstIndex).U16(2, secondIndex).Take();
}

}  // namespace

Payload EncodeSelfTestStart(std::uint16_t firstIndex, std::uint16_t secondIndex) {
  return IndexPayload(kSelfTestReportSize, firstIndex, secondIndex);
}

SelfTestReport DecodeSelfTestReport(std::span<const std::uint8_t> payload) {
  const PayloadReader reader(payload);
  // Bytes 4 to 7 are not read. A payload of only 10 bytes still gives result, with upsState and
  // time 0.
  return {.firstIndex = reader.U16(0),
          .secondIndex = reader.U16(2),
          .result = reader.U16(8),
          .upsState = reader.U16(10),
          .time = reader.U32(12)};
}

Payload EncodeSelfTestRunningAnswer(std::uint16_t firstIndex, std::uint16_t secondIndex) {
  return IndexPayload(kSelfTestRunningSize, firstIndex, secondIndex);
}

Payload EncodeSelfTestResultAnswer(std::uint16_t firstIndex, std::uint16_t secondIndex) {
  return IndexPayload(kSelfTestReportSize, firstIndex, secondIndex);
}

Payload EncodeSelfTestHistoryRequest(std::uint16_t secondIndex) {
  return PayloadWriter(kSelfTestHistorySize)
      .U16(0, kAllIndexes)
      .U16(2, kAllIndexes)
      .U16(4, kAllIndexes)
      .U16(6, secondIndex)
      .Take();
}

std::vector<SelfTestHistoryEntry> DecodeSelfTestHistory(std::span<const std::uint8_t> payload) {
  const PayloadReader reader(payload);
  // The smallest of three limits wins: a payload of 80 bytes naming 50 entries yields (80 - 44) /
  // 12 = 3. A full one of 1244 bytes has room for exactly 100.
  const std::size_t count = std::min({static_cast<std::size_t>(reader.U16(kHistoryCountOffset)),
                                      reader.EntriesFrom(kHistoryEntriesOffset, kHistoryEntrySize),
                                      kMaxSelfTestHistory});
  std::vector<SelfTestHistoryEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    // Entry 2 starts at 44 + 24 = 68. The fields take 10 of the 12 bytes and the last two are
    // skipped.
    const std::size_t at = kHistoryEntriesOffset + kHistoryEntrySize * i;
    entries.push_back({.time = reader.U32(at),
                       .result = reader.U16(at + 4),
                       .upsState = reader.U16(at + 6),
                       .powerState = reader.U16(at + 8)});
  }
  return entries;
}

}  // namespace hx5console::wire
