// CHx5mSeqUmcUdmChangeAccessCode: the domain monitor changed the access
// code; there are no data to fetch, only the notices to the registered
// managers and the stop of removed members' managers. An abort before the
// end rereads the data from the files.
#pragma once

#include <utility>

#include "agent/manager_sequences/change_management_data.h"

class CHx5mSeqUmcUdmChangeAccessCode : public CHx5mSeqUmcUdmChangeManagementData {
 public:
  explicit CHx5mSeqUmcUdmChangeAccessCode(hx5::ThreadId ownerThreadId, CHx5mManagerChangeServices services = {})
      : CHx5mSeqUmcUdmChangeManagementData(ownerThreadId, Words{}, true, true,
                                           {kStepConsoleNotice, kStepConsoleWait, kStepMonitorNotice,
                                            kStepMonitorWait, kStepStopRemovedMembers},
                                           std::move(services)) {}

  const char* GetClassName() const override { return "CHx5mSeqUmcUdmChangeAccessCode"; }
};
