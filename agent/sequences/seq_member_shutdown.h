// CHx5mSeqMemberShutDown: on a member, one per configured controller, the
// countdown to a scheduled switch-off of the controller's UPS as the
// controller announces it (telegram 81, the minutes left). Between the
// telegrams it counts on by itself minute by minute and shuts this PC down
// at zero. It is the partner a refused power-failure run of the same
// controller index holds and releases.
#pragma once

#include "agent/sequences/seq_schedule_shutdown.h"

class CHx5mSeqMemberShutDown : public CHx5mSeqScheduleShutDown {
 public:
  static constexpr int kNoneMinutes = 32767;

  // Enters itself as the hold partner of the controller index when its
  // thread starts, and leaves when deleted.
  CHx5mSeqMemberShutDown(hx5::ThreadId owner, int controllerIndex, Services services = {});
  ~CHx5mSeqMemberShutDown() override;

  const char* GetClassName() const override { return "CHx5mSeqMemberShutDown"; }

  // Telegram 81 from the controller of this index (socket thread).
  bool IsRouted() const override { return true; }
  bool WantsRequest(const CHx5mTelegram& telegram) override;
  bool OnRequest081(CHx5mTelegram& telegram) override;

  // The controller index a telegram's sender stands at among the
  // configured controller addresses; -1 when it is none of them.
  static int ControllerIndexOf(const CHx5mTelegram& telegram);

 protected:
  bool InitInstance() override;
  int MinutesUntilSwitchOff() override;
  bool MayShutOwnPcDown() override { return true; }
  void NotifyMembers(int /*minutes*/) override {}
};
