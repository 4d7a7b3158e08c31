// The control's thread-wide broadcast: one message to every thread in the
// routing map, to the well-known threads (UPS link, self-test,
// measurement log) and to the control itself, each once, with retries
// 300 ms apart. The ids are taken under the routing-map lock and posted
// after it is released: a post may wait for a full queue, the routing of
// telegrams must not. A thread that has no handler for the message
// ignores it.
#pragma once

#include <cstdint>

namespace hx5m {

inline constexpr std::uint32_t kBroadcastSpacingMs = 300;

// The number of threads the message reached. Without toControl the
// control is left out (it relays a notice meant for the others).
int BroadcastThreadMessage(std::uint32_t message, std::uint64_t wParam = 0, std::int64_t lParam = 0,
                           bool toControl = true);

}  // namespace hx5m
