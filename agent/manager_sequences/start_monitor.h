// CHx5mSeqUmcUdmStartMonitor: the start of monitoring that follows the
// first one, while the management link is up; it behaves as the first.
#pragma once

#include "agent/manager_sequences/start_monitor_first.h"

class CHx5mSeqUmcUdmStartMonitor : public CHx5mSeqUmcUdmStartMonitorFirst {
 public:
  using CHx5mSeqUmcUdmStartMonitorFirst::CHx5mSeqUmcUdmStartMonitorFirst;

  const char* GetClassName() const override { return "CHx5mSeqUmcUdmStartMonitor"; }
};
