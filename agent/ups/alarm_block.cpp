/*
 * Collects the active alarms of one read as bitmap bits plus a packed list of times, and lays both
 * out as a fixed-size block.
 */
#include "agent/ups/alarm_block.h"

#include "common/records/record_fields.h"

namespace hx5::ups {

namespace {
constexpr std::size_t kBitmapOffset = 24;
constexpr std::size_t kTimesOffset = 56;
constexpr std::size_t kCountOffset = 1080;
}  // namespace

void UpsAlarmBlock::AddActive(std::uint32_t alarm, std::uint32_t time) {
  if (alarm >= kAlarmNumbers || IsActive(alarm)) return;
  // Alarm 168 is bit 0 of byte 21.
  bitmap_[alarm / 8] = static_cast<std::uint8_t>(bitmap_[alarm / 8] | 1u << (alarm % 8));
  // Each number enters once, so count_ cannot pass the 256 slots.
  times_[count_++] = time;
}

bool UpsAlarmBlock::IsActive(std::uint32_t alarm) const {
  return alarm < kAlarmNumbers && (bitmap_[alarm / 8] >> (alarm % 8) & 1) != 0;
}

std::array<std::uint8_t, kAlarmBlockSize> UpsAlarmBlock::ToBytes() const {
  std::array<std::uint8_t, kAlarmBlockSize> bytes{};
  for (std::size_t i = 0; i < kAlarmBitmapSize; ++i) bytes[kBitmapOffset + i] = bitmap_[i];
  // Slots past the count stay zero; 256 times of 4 bytes from 56 end exactly at 1080.
  for (std::size_t i = 0; i < count_; ++i) hx5::fields::WriteU32(bytes.data(), kTimesOffset + 4 * i, times_[i]);
  hx5::fields::WriteU16(bytes.data(), kCountOffset, count_);
  return bytes;
}

}  // namespace hx5::ups
