// The values and operations the service's threads share: service status and
// flags, data blocks and the operations on them, exclusive use, per-UPS
// shutdown state, the posting helpers to the well-known threads and the UPS
// event record.
#pragma once

#include "agent/hx5m_event_record.h"
#include "agent/hx5m_exclusive_use.h"
#include "agent/hx5m_segment_state.h"
#include "agent/hx5m_service_state.h"
#include "agent/hx5m_shared_records.h"
#include "agent/hx5m_thread_ids.h"
