// Console endpoints that have authenticated: the (address, port) whose
// access-code check (telegram 123) was answered 0 since it last announced
// itself (111). Its announcement or its end notice (128) ends it. Settings
// and commands are taken from these endpoints only; the registration byte
// of the configuration record plays no part.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hx5m {

inline constexpr std::size_t kMaxConsoleSessions = 64;

void AuthenticateConsole(std::uint32_t address, std::uint16_t port);
void EndConsoleSession(std::uint32_t address, std::uint16_t port);
bool IsConsoleAuthenticated(std::uint32_t address, std::uint16_t port);
// Forgets every session (tests).
void ClearConsoleSessions();

}  // namespace hx5m
