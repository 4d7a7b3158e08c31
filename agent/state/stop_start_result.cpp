/*
 * Converts a stop/start result to and from its fixed 12-byte record, field by field, so the layout
 * does not depend on how the compiler lays out the struct. Both directions use the same offsets.
 */
#include "agent/state/stop_start_result.h"

#include <algorithm>
#include <cstring>

#include "common/records/record_fields.h"

namespace fields = hx5::fields;

namespace {

// Bytes 2 and 3 belong to no field: ToBytes leaves them zero and FromBytes ignores them.
constexpr std::size_t kSegment = 0;
constexpr std::size_t kStopSeconds = 4;
constexpr std::size_t kStopResult = 6;
constexpr std::size_t kStartSeconds = 8;
constexpr std::size_t kStartResult = 10;

}  // namespace

std::array<std::uint8_t, StopStartResult::kSize> StopStartResult::ToBytes() const {
  std::array<std::uint8_t, kSize> bytes{};
  fields::WriteU16(bytes.data(), kSegment, segment);
  fields::WriteU16(bytes.data(), kStopSeconds, stopSeconds);
  fields::WriteU16(bytes.data(), kStopResult, stopResult);
  fields::WriteU16(bytes.data(), kStartSeconds, startSeconds);
  fields::WriteU16(bytes.data(), kStartResult, startResult);
  return bytes;
}

StopStartResult StopStartResult::FromBytes(std::span<const std::uint8_t> bytes) {
  std::uint8_t record[kSize] = {};
  // Longer input is cut at 12 bytes. Shorter input keeps the zeros: from 8 bytes, startSeconds and
  // startResult read 0, which is kDone.
  if (!bytes.empty()) std::memcpy(record, bytes.data(), std::min(bytes.size(), kSize));
  StopStartResult result;
  result.segment = fields::ReadU16(record, kSegment);
  result.stopSeconds = fields::ReadU16(record, kStopSeconds);
  result.stopResult = fields::ReadU16(record, kStopResult);
  result.startSeconds = fields::ReadU16(record, kStartSeconds);
  result.startResult = fields::ReadU16(record, kStartResult);
  return result;
}
