/*
 * Swaps in an alert manager of another type in a fixed order: load, rebind the event action,
 * publish. If the type already matches, nothing is loaded.
 */
#include "agent/alerts/alert_manager_renewal.h"

#include <memory>

#include "agent/alerts/event_action.h"
#include "common/alerts/alert_files.h"
#include "common/alerts/alert_manager.h"
#include "common/alerts/live_alert_manager.h"
#include "platform/diag_log.h"

bool RenewLiveAlertManager(int alertType, CHx5mEventAction& eventAction) {
  const int type = alertType == 3 ? 3 : 1;
  if (const auto current = GetLiveAlertManager(); current && current->GetAlertType() == type) return true;

  auto manager = std::make_shared<CHx5mAlertManager>(type);
  const int variant = type == 3 ? hx5::alerts::kCustomisationType3 : hx5::alerts::kCustomisation;
  const bool loaded = manager->Load(variant) != 0;
  // Runs even after a failed load, so the event action and the process end up with the same
  // manager.
  const bool rebound = eventAction.Rebind(manager, variant) != 0;
  // Readers see the new manager only once it is whole: the rebinding reads
  // the files again.
  SetLiveAlertManager(manager);
  // The new manager is live by now in either case; false does not mean that the old one stayed.
  if (!loaded || !rebound) {
    hx5::DiagLogf(hx5::Severity::kError, "alert files of alert type %d could not be loaded", type);
  }
  return loaded && rebound;
}
