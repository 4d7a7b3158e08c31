/*
 * Gathers the registration of telegram bodies in one call: each family keeps its ids and handlers
 * in its own source and offers a Register function, which is called here in turn. A new family is
 * served through this call only once its header is included and its function added to the list.
 * The calls pass nothing to each other and return no result.
 */
#include "agent/bodies/service_bodies.h"

#include "agent/bodies/access_code_change_bodies.h"
#include "agent/bodies/alert_setting_bodies.h"
#include "agent/bodies/configuration_bodies.h"
#include "agent/bodies/management_data_bodies.h"
#include "agent/bodies/measure_log_bodies.h"
#include "agent/bodies/member_bodies.h"
#include "agent/bodies/node_configuration_bodies.h"
#include "agent/bodies/power_log_bodies.h"
#include "agent/bodies/schedule_bodies.h"
#include "agent/bodies/shutdown_request_bodies.h"
#include "agent/bodies/shutdown_timing_bodies.h"
#include "agent/bodies/ups_data_bodies.h"

namespace hx5m {

void RegisterServiceTelegramBodies() {
  // Each family registers its ids here.
  RegisterAlertSettingBodies();
  RegisterManagementDataBodies();
  RegisterConfigurationBodies();
  RegisterScheduleBodies();
  RegisterPowerLogBodies();
  RegisterUpsDataBodies();
  RegisterMemberBodies();
  RegisterMeasureLogBodies();
  RegisterShutdownRequestBodies();
  RegisterShutdownTimingBodies();
  RegisterNodeConfigurationBodies();
  RegisterAccessCodeChangeBodies();
}

}  // namespace hx5m
