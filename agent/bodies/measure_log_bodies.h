// The measurement-log telegrams: settings (89, 90), clearing (91), records
// (92) and local times (93). The log thread's accept test takes them, so
// their bodies run on it and hand the payload to its operations; on any
// other thread no log is running (a member, or before the log started)
// and they are not served.
#pragma once

namespace hx5m {

void RegisterMeasureLogBodies();

}  // namespace hx5m
