// CHx5mSeqUmcUtChangeAccessCode: the access-code change of the console.
#pragma once

#include "agent/manager_sequences/udm_change_access_code.h"

// Runs the access-code change of its base with the same steps, but telegrams addressed through
// AddressToManager go to the console.
class CHx5mSeqUmcUtChangeAccessCode : public CHx5mSeqUmcUdmChangeAccessCode {
 public:
  using CHx5mSeqUmcUdmChangeAccessCode::CHx5mSeqUmcUdmChangeAccessCode;

  const char* GetClassName() const override { return "CHx5mSeqUmcUtChangeAccessCode"; }

 protected:
  void AddressToManager(CHx5mTelegram& telegram) const override { telegram.AddressToConsole(); }
};
