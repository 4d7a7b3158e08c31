// CHx5mUpsMemberControl: the control of a member PC, which follows up to
// four controllers over telegrams. Its start-up reconciles the member
// settings with the controllers (on a worker thread), starts the telegram
// socket and ends with the member settings and one member sequence per
// controller: a member runs in phase 4 and never starts schedule
// sequences. Suspend, resume, the end of monitoring and the stop speak to
// the controllers instead of a UPS link.
#pragma once

#include <array>
#include <memory>

#include "agent/control/controller.h"
#include "agent/peers/controller_connection.h"

class CHx5mSeqMemberShutDown;
class CHx5mSeqUmmUmcMember;
namespace hx5m {
class MemberUpsRecords;
}  // namespace hx5m

class CHx5mUpsMemberControl : public CHx5mRorIzaduvaControl {
 public:
  using CHx5mRorIzaduvaControl::CHx5mRorIzaduvaControl;
  ~CHx5mUpsMemberControl() override;

  const char* GetClassName() const override { return "CHx5mUpsMemberControl"; }
  std::uint16_t GetOwnNodeKind() const override { return 19; }
  bool IsMemberControl() const override { return true; }
  int GetUpsReadiness() const override { return 0; }

  void Suspend() override;
  void Resume() override;
  void EndMonitoring(std::uint64_t wParam, std::int64_t lParam) override;
  void Stop(bool withShutdown) override;

  // The member sequence of controller index (0-3); null when none runs.
  // On the control's thread only.
  CHx5mSeqUmmUmcMember* GetMemberSequence(int index) const;

 protected:
  void AddRoleSteps() override;
  bool OnRoleMessage(hx5::ThreadMessage& message) override;
  void OnChildEnded(hx5::ThreadId childId) override;

 private:
  void OnStepReconciliation();
  void OnReconciliationDone(std::uint8_t result);
  void OnStepMemberSettings();
  bool StartMemberSequence(const hx5m::ControllerConnection& connection);
  // The countdown to a scheduled switch-off that controller index announces.
  bool StartMemberShutdownSequence(int index);
  void PostToMemberShutdownSequences(std::uint32_t message, std::uint64_t wParam);
  void OnMemberSettingsKey(hx5::ThreadMessage& message);
  // One end-of-monitoring sequence toward each controller whose member
  // sequence knows its port, address and the member's identity there.
  void StartEndMonitorSequences(std::uint16_t value0, std::uint16_t value1);
  void PostToMemberSequences(std::uint32_t message);
  // By how each controller is named; "-" without its member sequence.
  std::array<std::string, kUpsSlots> ControllerNames() const override;

  hx5::ThreadId reconciliationWorker_ = 0;
  std::shared_ptr<hx5m::MemberUpsRecords> upsRecords_;
  // Children: cleared when they end.
  std::array<CHx5mSeqUmmUmcMember*, kUpsSlots> memberSequences_{};
  std::array<CHx5mSeqMemberShutDown*, kUpsSlots> memberShutdownSequences_{};
};
