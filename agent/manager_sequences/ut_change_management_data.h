// CHx5mSeqUmcUtChangeManagementData: the management-data change that the
// console started: the data exchange goes to the console.
#pragma once

#include "agent/manager_sequences/change_management_data.h"

class CHx5mSeqUmcUtChangeManagementData : public CHx5mSeqUmcUdmChangeManagementData {
 public:
  using CHx5mSeqUmcUdmChangeManagementData::CHx5mSeqUmcUdmChangeManagementData;

  const char* GetClassName() const override { return "CHx5mSeqUmcUtChangeManagementData"; }

 protected:
  void AddressToManager(CHx5mTelegram& telegram) const override { telegram.AddressToConsole(); }
};
