/*
 * Registers the six start-up steps in the order they run, data files first because later steps use
 * the records.
 */
#include "agent/control/stand_alone.h"

#include "agent/control/control_messages.h"

void CHx5mUpsStandalonControl::AddRoleSteps() {
  namespace msg = hx5m::control;
  for (std::uint32_t step : {msg::kStepDataFiles, msg::kStepIpcWindow, msg::kStepUpsLink,
                             msg::kStepConfigurationCheck, msg::kStepWaitForStatus, msg::kStepRunning}) {
    AddStep(step);
  }
}
