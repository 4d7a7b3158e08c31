/*
 * Keeps the authenticated console endpoints in one process-wide deque, ordered by when they
 * authenticated, behind one mutex. The functions that use the deque hold that mutex for their
 * whole body, so a lookup never sees a half-made change.
 */
#include "agent/telegrams/console_sessions.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

namespace hx5m {

namespace {

using Endpoint = std::pair<std::uint32_t, std::uint16_t>;

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

// Oldest first: when full, the oldest session ends.
std::deque<Endpoint>& Sessions() {
  static std::deque<Endpoint> sessions;
  return sessions;
}

}  // namespace

void AuthenticateConsole(std::uint32_t address, std::uint16_t port) {
  std::lock_guard guard(Lock());
  auto& sessions = Sessions();
  const Endpoint endpoint{address, port};
  // Removing an earlier entry first keeps endpoints unique and moves a repeat to the young end. It
  // also means that a repeat among 64 sessions pushes no other one out.
  sessions.erase(std::remove(sessions.begin(), sessions.end(), endpoint), sessions.end());
  if (sessions.size() >= kMaxConsoleSessions) sessions.pop_front();
  sessions.push_back(endpoint);
}

void EndConsoleSession(std::uint32_t address, std::uint16_t port) {
  std::lock_guard guard(Lock());
  auto& sessions = Sessions();
  const Endpoint endpoint{address, port};
  sessions.erase(std::remove(sessions.begin(), sessions.end(), endpoint), sessions.end());
}

bool IsConsoleAuthenticated(std::uint32_t address, std::uint16_t port) {
  std::lock_guard guard(Lock());
  const auto& sessions = Sessions();
  return std::find(sessions.begin(), sessions.end(), Endpoint{address, port}) != sessions.end();
}

void ClearConsoleSessions() {
  std::lock_guard guard(Lock());
  Sessions().clear();
}

}  // namespace hx5m
