/*
 * Gives the data block of CIpcData named fields at fixed byte offsets. The constructors set the
 * data length for their layout, and the accessors then read and write 32-bit words in place, so a
 * record can be stored or sent without conversion.
 */
#include "common/ipc/ipc_records.h"

#include <atomic>
#include <cstring>

namespace {

// Does no bounds check: offset plus 4 must lie within the data area. The offset need not be
// aligned.
std::uint32_t WordAt(const CIpcData& record, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, record.Data() + offset, sizeof value);
  return value;
}

void SetWordAt(CIpcData& record, std::size_t offset, std::uint32_t value) {
  std::memcpy(record.Data() + offset, &value, sizeof value);
}

constexpr std::size_t kEventTimeOffset = 4;
constexpr std::size_t kSequenceOffset = 8;
constexpr std::size_t kEventMarkerOffset = 272;

constexpr std::size_t kPhaseOffset = 0;
constexpr std::size_t kSocketStateOffset = 4;

}  // namespace

CHx5mEventMessage::CHx5mEventMessage() : CIpcData(kCode) {
  SetDataLength(kLength);
  SetWordAt(*this, kEventMarkerOffset, 1);
}

void CHx5mEventMessage::SetEventTime(std::uint32_t time) {
  // Shared by every thread that raises pop-ups; each message gets its own number.
  static std::atomic<std::uint32_t> sequence{0};
  SetWordAt(*this, kEventTimeOffset, time);
  // fetch_add answers the old value, so the first message gets 1; after 4294967295 the number
  // wraps to 0.
  SetWordAt(*this, kSequenceOffset, sequence.fetch_add(1) + 1);
}

CHx5mServiceStatus::CHx5mServiceStatus() { SetDataLength(kLength); }

std::uint32_t CHx5mServiceStatus::Phase() const { return WordAt(*this, kPhaseOffset); }

// A lower or equal phase is ignored: raising 3 to 2 leaves 3.
void CHx5mServiceStatus::RaisePhase(std::uint32_t phase) {
  if (phase > Phase()) SetWordAt(*this, kPhaseOffset, phase);
}

bool CHx5mServiceStatus::PhaseAtLeast(std::uint32_t phase) const { return Phase() >= phase; }

bool CHx5mServiceStatus::PhaseBetween(std::uint32_t low, std::uint32_t high) const {
  const std::uint32_t phase = Phase();
  return low <= phase && phase <= high;
}

void CHx5mServiceStatus::SetSocketState(std::uint32_t state) {
  SetWordAt(*this, kSocketStateOffset, state);
}

bool CHx5mServiceStatus::SocketStateEquals(std::uint32_t state) const {
  return WordAt(*this, kSocketStateOffset) == state;
}

CHx5mIpcLong::CHx5mIpcLong(std::uint32_t code, std::uint32_t value) : CIpcData(code) {
  SetDataLength(kLength);
  SetValue(value);
}

void CHx5mIpcLong::SetValue(std::uint32_t value) { SetWordAt(*this, 0, value); }
