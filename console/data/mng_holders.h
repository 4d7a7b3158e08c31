// The console's two lasting copies of the configuration-management data:
// the live copy (what the service last sent, shown by the tree and pages)
// and the working copy (what the setting pages edit before sending). Both
// live for the whole run.
#pragma once

#include "console/data/mng_data.h"

CMngData& LiveMngData();
CMngData& WorkingMngData();
