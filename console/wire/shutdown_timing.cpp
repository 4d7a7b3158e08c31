/*
 * Builds the two shutdown timing inquiries and picks one word out of each reply. The count request
 * depends on the node, which WordsOf turns into a pair of words; the information request is the
 * same each time.
 */
#include "console/wire/shutdown_timing.h"

#include "console/wire/telegram_ids.h"

namespace hx5console::wire {

namespace {

struct TimingNodeWords {
  std::uint16_t kind;
  std::uint16_t level;
};

// kUpsGroup leaves the switch and gets {0, 5}, as would a value outside the enum.
TimingNodeWords WordsOf(TimingNode node) {
  switch (node) {
    case TimingNode::kDomain: return {3, 1};
    case TimingNode::kWorkgroup: return {2, 3};
    case TimingNode::kUpsGroup: break;
  }
  return {0, 5};
}

// The timing record follows a 12-byte reply head; the PC's shutdown time
// is its word 8.
constexpr std::size_t kPcShutdownSecondsOffset = 12 + 8;

}  // namespace

Payload EncodeShutdownTimingCountRequest(TimingNode node) {
  const TimingNodeWords words = WordsOf(node);
  return PayloadWriter(kShutdownTimingCountSize).U16(0, words.kind).U16(2, kAllIndexes).U16(4, words.level).Take();
}

std::uint16_t DecodeShutdownTimingCount(std::span<const std::uint8_t> payload) {
  return PayloadReader(payload).U16(6);
}

Payload EncodeShutdownTimingInfoRequest() { return PayloadWriter(kShutdownTimingInfoSize).U16(0, kAllIndexes).Take(); }

// Reads bytes 20 and 21; a reply that ends before them gives 0.
std::uint16_t DecodePcShutdownSeconds(std::span<const std::uint8_t> payload) {
  return PayloadReader(payload).U16(kPcShutdownSecondsOffset);
}

}  // namespace hx5console::wire
