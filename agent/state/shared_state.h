// The values and operations the service's threads share: service status and
// flags, data blocks and the operations on them, exclusive use, per-UPS
// shutdown state, the posting helpers to the well-known threads and the UPS
// event record.
#pragma once

#include "agent/state/event_record.h"
#include "agent/state/exclusive_use.h"
#include "agent/state/segment_state.h"
#include "agent/state/service_state.h"
#include "agent/state/shared_records.h"
#include "agent/state/thread_ids.h"
