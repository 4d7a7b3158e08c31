// Small pieces the telegram bodies share: the payload's fixed fields, the
// sender's manager entry and the clock the replies carry.
#pragma once

#include <cstddef>
#include <cstdint>

class CHx5mTelegram;

namespace hx5m::bodies {

// The current time as the telegrams carry it (time_t in 32 bits).
std::uint32_t Now();

// Index 0-3 of the manager entry of the configuration record whose 32
// bytes equal the sender text [40..71]; 0 when none does (or there is no
// configuration record).
int SenderManagerIndex(const CHx5mTelegram& telegram);

// Sets the payload to its class's size (data length and [82]), zeroing
// what it gains.
void FitPayload(CHx5mTelegram& telegram);

// The communication type of the configuration record; 0 without one.
std::uint8_t CommunicationType();

}  // namespace hx5m::bodies
