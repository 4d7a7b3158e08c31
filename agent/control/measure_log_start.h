// How the control starts the measurement-log thread on a controller or a
// stand-alone PC: a starter makes the thread, starts it as a child of the
// control (which ends it with its other children) and gives its thread
// id, or 0 when it could not be started. The control reaches the thread
// by that id only (1025-1028, 2242).
#pragma once

#include <functional>

#include "platform/thread_messages.h"

class CHx5aThread;

using MeasureLogStarter = std::function<hx5::ThreadId(CHx5aThread& control)>;

// The starter of the service: the measurement log on the process's
// configuration record, reading the UPS link's meters.
MeasureLogStarter DefaultMeasureLogStarter();
// A thread that takes what the control sends the measurement log and
// drops it (tests of the control alone).
MeasureLogStarter MeasureLogStandIn();
