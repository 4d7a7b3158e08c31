// Where the UPS command operations send what they report, so they run
// without threads: the link thread's sink posts to the control and
// self-test threads, tests record.
#pragma once

#include <cstdint>

#include "agent/state/stop_start_result.h"

namespace hx5::xcp {

// Notice codes of PostLinkNotice; the control gets message 1034 + code.
inline constexpr std::uint32_t kLinkNoticeBase = 1034;
inline constexpr int kNoticeNextBatteryTest = 5;    // value: seconds until the test
inline constexpr int kNoticeContactShutdown = 7;    // value: shutdown delay

inline constexpr std::uint32_t kOutletStateMessage = 2350;
inline constexpr std::uint32_t kBatteryTestResultMessage = 1031;

class UpsCommandSink {
 public:
  virtual ~UpsCommandSink() = default;

  // 2542 to the control, wparam the run's kind.
  virtual void PostStopStartResult(int kind, const StopStartResult& record) = 0;
  // 2350 to the control: the new state of a segment's entry (0, 20, 21).
  virtual void PostOutletState(int segment, std::uint16_t value) = 0;
  // 2325 to the control: the configuration record changed.
  virtual void ConfigChanged() = 0;
  virtual void PostLinkNotice(int code, std::uint64_t value) = 0;
  // 1031 to the self-test thread.
  virtual void BatteryTestResult(int result) = 0;
  // The poll timer stops for good: the UPS is being shut down.
  virtual void SuspendPolling() = 0;
};

}  // namespace hx5::xcp
