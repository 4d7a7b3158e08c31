// The payloads the self-test sequence fills: the status layout of its
// start answer (164) and of its result notice (166), and the self-test
// history (216). Received 165 and 166 are refused by the id table.
#pragma once

#include <cstdint>

class CHx5mGroupData;
class CHx5mSelfTestData;
class CHx5mTelegram;

namespace hx5m {

// +0 and +2 0xFFFF, +4 0, +6 1, +8 first (164: 1 when this request started
// a test; 166: the result), +10 second (164: the power state or refusal
// code; 166: the notice kind), +12 time. The telegram holds 16 payload
// bytes.
void FillSelfTestStatus(CHx5mTelegram& telegram, std::uint16_t first, std::uint16_t second,
                        std::uint32_t time);

// +0..+5 0, +6 the group record's u16 at 1500, +8 its group name, +40 the
// number of stored results (0 without a readable store), +44 the results
// oldest first, 12 bytes each. The telegram holds 1,244 payload bytes.
void FillSelfTestHistory(CHx5mTelegram& telegram, CHx5mGroupData* group, const CHx5mSelfTestData* results);

}  // namespace hx5m
