// The telegram ids the console sends, answers or receives.
#pragma once

#include <cstdint>

namespace hx5console::wire {

// Names the one-byte telegram numbers, next to the index word that several encoders write into
// their payloads. The enum is unscoped, so its names are visible throughout the namespace and
// convert to integers without a cast. The numbers have gaps, so a new entry needs its own value;
// without one it takes its predecessor's plus one.
enum TelegramId : std::uint8_t {
  kMeasureBlock1 = 4,
  kMeasureBlock2 = 5,
  kMeasureBlock3 = 6,
  kRebootRequest = 29,
  kTimerStartRequest = 30,
  kShutdownRequest = 31,
  kStartNotice = 111,
  kConfigChanged = 112,
  kSequenceEnd = 113,
  kGroupCount = 117,
  kGroupRecord = 118,
  kSegmentCount = 119,
  kSegmentRecord = 120,
  kDeviceCount = 121,
  kDeviceRecord = 122,
  kAuthenticate = 123,
  kMonitoringEnded = 127,
  kEndNotice = 128,
  kEventAlert = 142,
  kStateEcho = 143,
  kContactSignals = 149,
  kPowerState = 163,
  kSelfTestStart = 164,
  kSelfTestRunning = 165,
  kSelfTestResult = 166,
  kDomainConfigGet = 174,
  kDomainConfigSet = 175,
  kShutdownTimingCount = 178,
  kShutdownTimingInfo = 180,
  kAccessCodeChange = 197,
  kNodeConfigInquiry = 210,
  kDomainOperationInquiry = 213,
  kCancelNotice = 214,
  kBatchStatus = 215,
  kSelfTestHistory = 216,
};

// The index word that means "every one" / "none particular".
inline constexpr std::uint16_t kAllIndexes = 0xFFFF;

}  // namespace hx5console::wire
