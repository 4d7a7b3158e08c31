// CHx5mUpsMemberControl: the control of a member PC, which follows up to
// four controllers over telegrams. Its start-up reconciles the member
// settings with the controllers (on a worker thread), starts the telegram
// socket and ends with the member settings and one member sequence per
// controller: a member runs in phase 4 and never starts schedule
// sequences. Suspend, resume, the end of monitoring and the stop speak to
// the controllers instead of a UPS link.
#pragma once

#include "agent/control/controller.h"

class CHx5mUpsMemberControl : public CHx5mRorIzaduvaControl {
 public:
  using CHx5mRorIzaduvaControl::CHx5mRorIzaduvaControl;

  const char* GetClassName() const override { return "CHx5mUpsMemberControl"; }
  std::uint16_t GetOwnNodeKind() const override { return 19; }
  bool IsMemberControl() const override { return true; }
  int GetUpsReadiness() const override { return 0; }

  void Suspend() override;
  void Resume() override;
  void EndMonitoring(std::uint64_t wParam, std::int64_t lParam) override;
  void Stop(bool withShutdown) override;

 protected:
  void AddRoleSteps() override;
  bool OnRoleMessage(hx5::ThreadMessage& message) override;

 private:
  void OnStepReconciliation();
  void OnReconciliationDone(std::uint8_t result);
  void LogNoControllerSequence(const char* what);

  hx5::ThreadId reconciliationWorker_ = 0;
};
