// The exclusive-use table that serialises management changes: four slots,
// each held by a holder (a node kind or a sequence number; 0 = free) with
// the one-byte answer code that others get while it holds the slot.
// Guarded by one re-entrant lock, taken alone.
#pragma once

#include <cstdint>

namespace hx5m {

inline constexpr int kExclusiveUseSlots = 4;
// Answer of IsExclusiveUseMine: the holder already holds the slot.
inline constexpr std::uint8_t kAlreadyHolder = 18;
// Answer for a slot number outside 0-3: refused.
inline constexpr std::uint8_t kBadSlotAnswer = 3;
// Posted to the control when slot 1 is released while it holds a deferred
// device-table request (wParam 1, lParam = the request's holder).
inline constexpr std::uint32_t kDeferredDeviceRequestMessage = 2341;

std::int32_t GetExclusiveUseHolder(int slot);  // 0 for a free or unknown slot
// 0 when the slot is free or held by holder, else the holder's reason.
std::uint8_t TestExclusiveUse(int slot, std::int32_t holder);
// Waits up to waitCount x 100 ms while another holds the slot, then takes
// it (0) or answers the other holder's reason.
std::uint8_t AcquireExclusiveUse(int slot, std::int32_t holder, std::uint8_t reason,
                                 int waitCount);
void SetExclusiveUse(int slot, std::int32_t holder, std::uint8_t reason);
// kAlreadyHolder when holder holds the slot, else 0.
std::uint8_t IsExclusiveUseMine(int slot, std::int32_t holder);
void ReleaseExclusiveUse(int slot);
// Clears the whole table (start of a run, tests).
void ResetExclusiveUse();

// The control's device-table request that waits for slot 1.
void SetDeferredDeviceRequest(std::int32_t holder);
void ClearDeferredDeviceRequest();
bool HasDeferredDeviceRequest();

}  // namespace hx5m
