// CHx5mSeqUmcUtForSuspendExit: after a resume the registered console is
// told to read the management data again (112 with the given words); the
// sequence waits for its 113 (20 s at most), gives exclusive-use slot 1
// back and ends.
#pragma once

#include "agent/manager_sequences/change_management_data.h"
#include "agent/state/exclusive_use.h"

class CHx5mSeqUmcUtForSuspendExit : public CHx5mSeqUmcUdmChangeManagementData {
 public:
  CHx5mSeqUmcUtForSuspendExit(hx5::ThreadId ownerThreadId, const Words& words)
      : CHx5mSeqUmcUdmChangeManagementData(ownerThreadId, words, false, true, {kStepConsoleNotice}, {}) {}

  const char* GetClassName() const override { return "CHx5mSeqUmcUtForSuspendExit"; }

 protected:
  void AddressToManager(CHx5mTelegram& telegram) const override { telegram.AddressToConsole(); }
  void OnManagerReread() override { hx5m::ReleaseExclusiveUse(1); }
  // It waits in its only step.
  void OnNoticeTaken() override {}
};
