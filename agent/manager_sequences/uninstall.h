// CHx5mSeqUmcUdmUninstall: the controller leaves its domain monitor: 129,
// then 131 with its role, address and health-check value; the answer to
// 131 unregisters the domain monitor. The domain-operation state tells the
// control how it went: 1 running, 2 done, 3 no reply, 4 send failure.
#pragma once

#include <cstdint>

#include "agent/sequences/seq_base.h"

class CHx5mSeqUmcUdmUninstall : public CHx5mSeqBase {
 public:
  static constexpr std::uint32_t kStepLeave = 1024;
  static constexpr std::uint32_t kStepDelete = 1025;

  explicit CHx5mSeqUmcUdmUninstall(hx5::ThreadId ownerThreadId);

  const char* GetClassName() const override { return "CHx5mSeqUmcUdmUninstall"; }
  bool IsRouted() const override { return true; }
  bool WantsRequest(const CHx5mTelegram& telegram) override;
  bool WantsReply(const CHx5mTelegram& telegram) override;

  bool OnReply129(CHx5mTelegram& telegram) override;
  bool OnReply131(CHx5mTelegram& telegram) override;

 protected:
  void OnThreadMessage(hx5::ThreadMessage& message) override;
  void OnAllReplied() override {}
  void OnSendFailed() override;
  void OnReplyTimedOut() override;

 private:
  void SendLeave();
  void SendDelete();
};
