// The console's sign-on: it announces itself (111), authenticates with the
// access code (123) and leaves (128). The announcement stores where the
// console sent from in the configuration record and ends an earlier
// authentication of that endpoint; a right access code authenticates the
// endpoint for settings and commands until it announces itself again or
// leaves.
#pragma once

#include <cstddef>
#include <cstdint>

class CHx5mSeqBase;
class CHx5mTelegramOfId;

namespace hx5m {

inline constexpr std::uint8_t kConsoleAnnounceId = 111;
inline constexpr std::uint8_t kAccessCodeCheckId = 123;
inline constexpr std::uint8_t kConsoleEndId = 128;

// Payload of 111 and its reply.
inline constexpr std::size_t kAnnounceHealthCheckField = 122;  // u16, configuration +994
inline constexpr std::size_t kAnnounceManagerKindField = 124;  // u16, configuration +778
inline constexpr std::size_t kAnnounceManagerField = 126;      // 32 bytes, manager entry 0
inline constexpr std::size_t kAnnounceManagerPortField = 158;  // u16, manager port 0
// Payload of 123: the access-code record to check.
inline constexpr std::size_t kAccessCodeField = 54;

bool ExecuteConsoleAnnounce(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread);
bool ExecuteAccessCodeCheck(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread);
bool ExecuteConsoleEnd(CHx5mTelegramOfId& telegram, CHx5mSeqBase& thread);

}  // namespace hx5m
