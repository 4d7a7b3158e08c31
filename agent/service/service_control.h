// CHx5aServiceControl: the first worker thread of the service. It creates
// the process-wide configuration block, opens the communication-event log,
// starts the control thread of the configured operating mode and the
// priority watchdog, passes the stop request (1025) on to the control
// (2133), and when the control has finished (its quit request 0x7F01 with
// 99 or 0) ends the process: the watchdog stops, one second later the
// machine is shut down when the code is 99, and the application thread is
// told to quit.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/sequences/seq_base.h"
#include "agent/service/priority_watchdog.h"

class CHx5mConfigData;

class CHx5aServiceControl : public CHx5mSeqBase {
 public:
  static constexpr std::uint32_t kStopRequest = 1025;
  static constexpr int kShutdownExitCode = 99;
  static constexpr std::uint32_t kEndDelayMs = 1000;  // between the watchdog's stop and the end

  // applicationThread: told with WM_QUIT (wParam = exit code) at the end.
  // Creates the configuration block and publishes this thread.
  explicit CHx5aServiceControl(hx5::ThreadId applicationThread);
  ~CHx5aServiceControl() override;

  const char* GetClassName() const override { return "CHx5aServiceControl"; }

  // Posts to the service-control thread (100-ms spacing); false when there
  // is none.
  static bool PostToServiceControl(std::uint32_t message, std::uint64_t wParam = 0,
                                   std::int64_t lParam = 0);

  std::uint32_t GetPriorityClass() const { return watchdog_.CurrentClass(); }

 protected:
  bool InitInstance() override;
  void OnThreadMessage(hx5::ThreadMessage& message) override;
  void OnExit(int exitCode) override;
  void OnChildEnded(hx5::ThreadId childId) override;
  // The end of the process (after the control has ended).
  bool NotifyOwner(int code) override;

 private:
  bool StartControl(bool configRead);

  const hx5::ThreadId applicationThread_;
  std::unique_ptr<CHx5mConfigData> config_;
  hx5::ThreadId controlThread_ = 0;  // 0: no control runs
  ServicePrioritySwitch prioritySwitch_;
  CHx5mPriorityWatchdog watchdog_{prioritySwitch_};
};
