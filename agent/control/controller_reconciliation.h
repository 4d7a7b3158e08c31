// A member's reconciliation with its controllers at start (its step 2544):
// on a worker thread, the member settings are compared with what the
// controllers report, the member's own shutdown timing is taken from the
// settings, and the one-byte result becomes the shutdown-control mode
// (0 priority feed, 1 priority shutdown).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

struct ControllerReconciliationRequest {
  std::string configuredAddress;  // GetConfiguredIpAddress
  std::uint16_t port = 0;         // services entry "HX5UM", default 3069
  std::string programFolder;
  // Filled from the member settings: the member's own timing record and
  // whether it uses it.
  std::array<std::uint8_t, 140>* ownTiming = nullptr;
  std::uint8_t* ownTimingFlag = nullptr;
};

using ControllerReconciliation = std::function<std::uint8_t(const ControllerReconciliationRequest&)>;

// The service's: CHx5mControllerList on the member settings.
ControllerReconciliation DefaultControllerReconciliation();
// Changes nothing and answers priority shutdown, the mode a run starts
// with (tests of the control alone).
ControllerReconciliation ControllerReconciliationStandIn();
