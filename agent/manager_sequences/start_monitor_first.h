// CHx5mSeqUmcUdmStartMonitorFirst: asks the domain monitor to start the
// monitoring (110) and waits for it to read the management data and end
// with its 113, which marks the link connected and registered. While it
// reads, each of its requests restarts a 40-second wait; a wait that runs
// out ends the sequence. A domain monitor that does not know this
// controller (19) is unregistered; one that does not answer is taken over
// by the health check (2145 to every thread).
//
// The control sets the start-monitor flag before it starts the sequence;
// the sequence clears it and gives exclusive-use slot 1 back when it goes.
#pragma once

#include <cstdint>

#include "agent/sequences/seq_base.h"

class CHx5mSeqUmcUdmStartMonitorFirst : public CHx5mSeqBase {
 public:
  static constexpr std::uint32_t kStepAsk = 1025;
  static constexpr std::uint32_t kStepDone = 1026;
  static constexpr std::uint32_t kTakeOver = 2145;
  static constexpr std::uint32_t kSuspendNotice = 2152;
  static constexpr int kReadWaitSeconds = 40;

  explicit CHx5mSeqUmcUdmStartMonitorFirst(hx5::ThreadId ownerThreadId);
  ~CHx5mSeqUmcUdmStartMonitorFirst() override;

  const char* GetClassName() const override { return "CHx5mSeqUmcUdmStartMonitorFirst"; }
  bool IsRouted() const override { return true; }
  bool WantsRequest(const CHx5mTelegram& telegram) override;
  bool WantsReply(const CHx5mTelegram& telegram) override;
  bool ExecuteRequest(CHx5mTelegram& telegram) override;

  bool OnRequest113(CHx5mTelegram& telegram) override;
  bool OnReply110(CHx5mTelegram& telegram) override;

 protected:
  void OnThreadMessage(hx5::ThreadMessage& message) override;
  void OnPeriodic(int /*value*/) override { PostQuit(0); }
  void OnAllReplied() override {}
  void OnSendFailed() override { GiveUp(); }
  void OnReplyTimedOut() override { GiveUp(); }

 private:
  void Ask();
  void GiveUp();
};
