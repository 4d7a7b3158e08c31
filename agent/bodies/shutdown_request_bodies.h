// The member shutdown requests: reboot (29), timer start (30) and shutdown
// (31), which the control executes as their access-code check before it
// starts the member shutdown; their targeted forms 160-162, with which a
// console only has its access code checked; and the controller's side of
// the members' replies to 29-31 and to the schedule countdown (81).
#pragma once

#include <cstdint>

namespace hx5m {

void RegisterShutdownRequestBodies();
// The part of it for 29-31 alone.
void RegisterMemberCommandBodies();

// Posted to the control when a member answered: wParam the member's device
// index (for 81 with its load segment in the high 16 bits when no valid
// device is on segment 0), lParam the settings-log state of the answer
// (CHx5mSetLog::AnswerState: kMemberNotified for 0).
inline constexpr std::uint32_t kMemberRebootAnswered = 2538;
inline constexpr std::uint32_t kMemberTimerStartAnswered = 2539;
inline constexpr std::uint32_t kMemberShutdownAnswered = 2540;
inline constexpr std::uint32_t kMemberCountdownAnswered = 2541;

}  // namespace hx5m
