// The self-test: its start (164), the service's running and result
// notices (165 in the layout of 163, 166 in that of 164) with the
// console's answers, and the history of results (216).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "console/wire/payload_fields.h"

namespace hx5console::wire {

inline constexpr std::size_t kSelfTestReportSize = 16;
inline constexpr std::size_t kSelfTestRunningSize = 512;
inline constexpr std::size_t kSelfTestHistorySize = 1244;
inline constexpr std::size_t kMaxSelfTestHistory = 100;

struct SelfTestReport {
  std::uint16_t firstIndex = 0;
  std::uint16_t secondIndex = 0;
  std::uint16_t result = 0;    // 164: 1 started, 0 not; 166: the result code
  std::uint16_t upsState = 0;
  std::uint32_t time = 0;      // seconds since 1970
};

Payload EncodeSelfTestStart(std::uint16_t firstIndex, std::uint16_t secondIndex);
// 164's reply and 166.
SelfTestReport DecodeSelfTestReport(std::span<const std::uint8_t> payload);
// The console's answers to 165 and 166.
Payload EncodeSelfTestRunningAnswer(std::uint16_t firstIndex, std::uint16_t secondIndex);
Payload EncodeSelfTestResultAnswer(std::uint16_t firstIndex, std::uint16_t secondIndex);

struct SelfTestHistoryEntry {
  std::uint32_t time = 0;
  std::uint16_t result = 0;
  std::uint16_t upsState = 0;
  std::uint16_t powerState = 0;
};

Payload EncodeSelfTestHistoryRequest(std::uint16_t secondIndex);
// Oldest first; as many as the count names, at most 100, and only those
// the payload holds whole.
std::vector<SelfTestHistoryEntry> DecodeSelfTestHistory(std::span<const std::uint8_t> payload);

}  // namespace hx5console::wire
