// Where the UPS change detection sends what it finds: UPS events (message
// 2335 to the control) and rises and falls of the power-failure alarms
// (message 2336). The link thread posts them; tests record them.
#pragma once

#include <cstdint>

#include "agent/state/event_record.h"

namespace hx5m {

inline constexpr std::uint32_t kPowerFailureAlarmMessage = 2336;

// wParam of 2336: which power-failure alarms changed.
inline constexpr std::uint32_t kPowerFailureMask57 = 1;
inline constexpr std::uint32_t kPowerFailureMask59 = 2;

// UPS status events.
inline constexpr std::uint16_t kEventPortFailure = 9;
inline constexpr std::uint16_t kEventCommFailure = 10;
inline constexpr std::uint16_t kEventCommRestored = 11;

// lParam of 2336 for a member's UPS: the UPS index in the high half.
inline constexpr std::int64_t PowerFailureParam(int upsIndex, bool rose) {
  return static_cast<std::int64_t>(upsIndex) * 65536 + (rose ? 1 : 0);
}

class UpsEventSink {
 public:
  virtual ~UpsEventSink() = default;

  // 2335; lParam 0 for the local UPS, else the member's UPS index.
  virtual void PostEvent(const CHx5mEventRecord& event, std::int64_t lParam) = 0;
  // 2336 with mask as wParam.
  virtual void PowerFailureChanged(std::uint32_t mask, std::int64_t lParam) = 0;
};

}  // namespace hx5m
