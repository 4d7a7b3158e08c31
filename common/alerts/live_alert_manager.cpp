#include "common/alerts/live_alert_manager.h"

#include <mutex>
#include <utility>

#include "common/alerts/alert_manager.h"

namespace {

std::mutex liveLock;
std::shared_ptr<CHx5mAlertManager> liveManager;

}  // namespace

std::shared_ptr<CHx5mAlertManager> GetLiveAlertManager() {
  std::lock_guard hold(liveLock);
  return liveManager;
}

void SetLiveAlertManager(std::shared_ptr<CHx5mAlertManager> manager) {
  std::shared_ptr<CHx5mAlertManager> old;
  {
    std::lock_guard hold(liveLock);
    old = std::exchange(liveManager, std::move(manager));
  }
  // The old one, when this was its last owner, goes outside the lock.
}
