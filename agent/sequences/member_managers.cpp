/*
 * Posts messages to the threads that an installed walk lists. Entries() first copies the whole
 * list and the posts work on that copy, so a slow retry holds up neither walkLock nor a lock the
 * walk takes.
 */
#include "agent/sequences/member_managers.h"

#include <mutex>
#include <utility>
#include <vector>

#include "common/hx5a_thread.h"

namespace hx5m {
namespace {

constexpr std::uint32_t kPostSpacingMs = 100;

std::mutex walkLock;
MemberManagerWalk installedWalk;

std::vector<MemberManagerEntry> Entries() {
  MemberManagerWalk walk;
  {
    // The walk is copied under the lock and called after its release, so the callback may itself
    // install another walk.
    std::lock_guard guard(walkLock);
    walk = installedWalk;
  }
  std::vector<MemberManagerEntry> entries;
  if (walk) walk([&entries](const MemberManagerEntry& entry) { entries.push_back(entry); });
  return entries;
}

}  // namespace

void SetMemberManagerWalk(MemberManagerWalk walk) {
  std::lock_guard guard(walkLock);
  installedWalk = std::move(walk);
}

int PostToMemberManagers(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
  int reached = 0;
  for (const MemberManagerEntry& entry : Entries()) {
    // An entry with thread 0 has no thread to post to and is not counted.
    if (entry.thread != 0 &&
        CHx5aThread::PostThreadMessageWithRetry(entry.thread, message, wParam, lParam, kPostSpacingMs)) {
      ++reached;
    }
  }
  return reached;
}

bool PostToMemberManagerOf(std::string_view key, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
  for (const MemberManagerEntry& entry : Entries()) {
    if (entry.thread != 0 && entry.key == key) {
      // The first running entry with the key decides the result; a failed post does not move on to
      // a later duplicate.
      return CHx5aThread::PostThreadMessageWithRetry(entry.thread, message, wParam, lParam, kPostSpacingMs);
    }
  }
  return false;
}

bool QuitMemberManagerOf(std::string_view key) {
  for (const MemberManagerEntry& entry : Entries()) {
    if (entry.thread != 0 && entry.key == key) return CHx5aThread::PostQuitTo(entry.thread, 0);
  }
  return false;
}

}  // namespace hx5m
