// CHx5mSeqUmcUdmHealthcheck: watches whether the domain monitor is alive.
// Every telegram from it restarts a 360-second watch; when the watch runs
// out, the link counts as lost (event 222, once), the registration byte is
// cleared and a "HEALTH CHECK" (124) goes to the domain monitor every
// 180 s until it answers, which asks the control to start the monitoring
// again (2528) and restarts the watch. The domain monitor's end of
// monitoring (127) stops the watch the same way with event 202.
//
// It lives until the domain monitor is unregistered (2147) or the system
// suspends (2152), or the control ends it.
#pragma once

#include <cstdint>

#include "agent/sequences/seq_base.h"

class CHx5mSeqUmcUdmHealthcheck : public CHx5mSeqBase {
 public:
  static constexpr std::uint32_t kStepIdle = 1025;
  static constexpr std::uint32_t kStepHealthCheck = 1026;
  static constexpr std::uint32_t kTakeOver = 2145;       // the start of monitoring gave up
  static constexpr std::uint32_t kUnregistered = 2147;
  static constexpr std::uint32_t kSuspendNotice = 2152;
  static constexpr std::uint32_t kStartMonitoring = 2528;  // to the control
  static constexpr int kWatchSeconds = 360;
  static constexpr int kCheckSeconds = 180;
  static constexpr int kTickSeconds = 60;

  explicit CHx5mSeqUmcUdmHealthcheck(hx5::ThreadId ownerThreadId);
  ~CHx5mSeqUmcUdmHealthcheck() override;

  const char* GetClassName() const override { return "CHx5mSeqUmcUdmHealthcheck"; }
  bool IsRouted() const override { return true; }
  bool WantsRequest(const CHx5mTelegram& telegram) override;
  bool WantsReply(const CHx5mTelegram& telegram) override;

  bool OnRequest124(CHx5mTelegram& telegram) override;
  bool OnRequest127(CHx5mTelegram& telegram) override;
  bool OnReply124(CHx5mTelegram& telegram) override;

 protected:
  bool InitInstance() override;
  void OnThreadMessage(hx5::ThreadMessage& message) override;
  void OnPeriodic(int value) override;
  // The health check is sent without an owner: nothing to wait for.
  void OnAllReplied() override {}
  void OnSendFailed() override {}
  void OnReplyTimedOut() override {}

 private:
  // The watch ran out: stop counting on the link and ask every 180 s.
  void StartAsking();
  void SendHealthCheck();
  static void SetRegistered(bool registered);
  static bool IsRegistered();
};
