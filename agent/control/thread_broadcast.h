// The thread-wide broadcast moved beside the routing map it walks, so the
// sequences can broadcast too; this name stays for the control's callers.
#pragma once

#include "agent/sequences/thread_broadcast.h"
