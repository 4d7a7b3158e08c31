// Shutdown timings: the values of the controller's own device timing that
// a VarEzoz III client or a console sets and reads (10, 11, 12), the
// console's count, start and read of the load segments' timings (178, 179,
// 180), and the timing a controller hands each member (181).
#pragma once

#include <memory>

class CHx5mTelegramOfId;
class CLoadObject;
class CSegmentData;

namespace hx5m {

void RegisterShutdownTimingBodies();

// Telegram 181 for the member in device slot `slot`: the four segment
// values at index `values` (the member-management sequence chooses it: the
// member's device index), one record (the member's timing), header [78]
// and [80] 0. Null when the slot is outside the table or not in use.
std::unique_ptr<CHx5mTelegramOfId> MakeMemberTimingTelegram(const CLoadObject& devices,
                                                            const CSegmentData& segments, int slot,
                                                            int values);

}  // namespace hx5m
