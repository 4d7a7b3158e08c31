// CHx5mSeqUmcUmmPowerfailShutdown: the shutdown of this PC after a power
// failure of one of its UPSs: wink wait (1024), countdown (1025), then the
// shared own-shutdown steps. Made by the control when the UPS link (or, on
// a member, the member sequence of a controller) reports the failure; it
// enters itself in the shutdown-sequence table of its UPS index and runs
// at the highest thread priority the system grants.
#pragma once

#include "agent/sequences/seq_shutdown.h"

class CHx5mSeqUmcUmmPowerfailShutdown : public CHx5mSeqShutDown {
 public:
  // Call under lock D; the slot must be free (see Entered).
  CHx5mSeqUmcUmmPowerfailShutdown(hx5::ThreadId owner, int causeMask, int upsIndex, int elapsedSeconds,
                                  Services services = {});

  const char* GetClassName() const override { return "CHx5mSeqUmcUmmPowerfailShutdown"; }
  // False when another sequence held the slot: this one must not run.
  bool Entered() const { return entered_; }

 protected:
  bool InitInstance() override;
  void OnThreadMessage(hx5::ThreadMessage& message) override;
  bool IsPowerFailure() const override { return true; }
  void RequestUpsShutdown() override;

 private:
  void OnWinkStep();
  void OnCountdownStep();

  bool entered_ = false;
};
