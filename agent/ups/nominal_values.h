// The nominal values of the meter sets (rated voltage, frequency windows,
// input limits, rating), taken from the identification, the limits block
// and the settings block once the UPS is identified.
#pragma once

#include "agent/ups/limit_blocks.h"
#include "agent/ups/meter_set.h"
#include "agent/xcp/id_block.h"

namespace hx5::ups {

// Writes the nominal slots of the working sets; a slot whose sources are
// absent becomes absent. Writes nothing and returns false when the
// identification is not valid.
bool ApplyNominalValues(const hx5::xcp::UpsIdData& id, const UpsLimitValues& limits,
                        const UpsSettingValues& settings, UpsMeterSets& sets);

}  // namespace hx5::ups
