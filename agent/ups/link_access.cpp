/*
 * Keeps one process-wide pointer to the UPS link with a count of its users, both under one mutex.
 * A use raises the count when it is taken and lowers it when destroyed, and the last one wakes a
 * link that waits to leave.
 */
#include "agent/ups/link_access.h"

#include <condition_variable>
#include <mutex>

namespace hx5::ups {

namespace {

struct Registry {
  std::mutex mutex;
  std::condition_variable released;
  CHx5MProtocol* link = nullptr;
  int uses = 0;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

UpsLinkUse::~UpsLinkUse() {
  if (link_ == nullptr) return;
  Registry& registry = TheRegistry();
  std::lock_guard hold(registry.mutex);
  if (--registry.uses == 0) registry.released.notify_all();
}

UpsLinkUse::UpsLinkUse(UpsLinkUse&& other) noexcept : link_(other.link_) { other.link_ = nullptr; }

UpsLinkUse UseUpsLink() {
  Registry& registry = TheRegistry();
  std::lock_guard hold(registry.mutex);
  if (registry.link == nullptr) return UpsLinkUse();
  ++registry.uses;
  return UpsLinkUse(registry.link);
}

void EnterUpsLink(CHx5MProtocol& link) {
  Registry& registry = TheRegistry();
  std::lock_guard hold(registry.mutex);
  registry.link = &link;
}

void LeaveUpsLink(CHx5MProtocol& link) {
  Registry& registry = TheRegistry();
  std::unique_lock hold(registry.mutex);
  if (registry.link != &link) return;
  // Cleared before the wait, so that new uses come back empty and cannot prolong it. The wait
  // gives up the mutex, which the ending uses need.
  registry.link = nullptr;
  // Uses taken before this point may still hold the link.
  registry.released.wait(hold, [&registry] { return registry.uses == 0; });
}

}  // namespace hx5::ups
