// CHx5mSeqShutDown: the sequence thread that takes this PC from a failure
// of one of its UPSs (or an operator's shutdown command) to an orderly
// shutdown: the wink wait, the countdown with its events, the UPS's
// switch-off, the application-end command and wait, and the PC's own
// shutdown. Index: the UPS whose failure started it (0 on a controller, the
// controller 0-3 on a member); it selects the timing record, the slot in
// the shutdown-sequence table and the per-UPS segment state.
//
// The base runs the steps every variant shares (begin the own shutdown,
// end), the cause bookkeeping of a power failure, hold and release by the
// schedule or member shutdown sequence of the same index, the timing
// re-evaluation, suspend and resume, and the load-segment timers. The
// power-failure variant adds the wink and countdown steps; commanded
// variants register the last two steps alone and supply their UPS request.
//
// Everything it does outside the thread goes by posted messages: UPS events
// (2335, lParam the index) and the end of monitoring (2348) to the control,
// segment requests (1043, 1044, 1045) to the UPS link.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <unordered_map>

#include "agent/sequences/seq_base.h"

// What the sequence needs from the rooms above it; the control fills
// them in (an unset runner logs and runs nothing, an unset test says no).
struct CHx5mShutdownServices {
  // Runs the application-end command (the library's program execution).
  std::function<void(const std::string& commandLine)> runCommand;
  // Event 16 (hurry up) active for a UPS index (the alarm tables).
  std::function<bool(int index)> isHurryUp;
  // Pause before the end of monitoring, so the last events go out first.
  std::uint32_t pcDownPauseMs = 4500;
};

class CHx5mSeqShutDown : public CHx5mSeqBase {
 public:
  // Steps.
  static constexpr std::uint32_t kStepWink = 1024;
  static constexpr std::uint32_t kStepCountdown = 1025;
  static constexpr std::uint32_t kStepBeginShutdown = 1026;
  static constexpr std::uint32_t kStepEnd = 1027;
  // Other messages.
  static constexpr std::uint32_t kSegmentTimer = 1029;   // wParam timer id
  static constexpr std::uint32_t kCauseStarted = 1030;   // wParam cause mask
  static constexpr std::uint32_t kCauseEnded = 1031;     // wParam cause mask
  static constexpr std::uint32_t kReevaluateTiming = 1032;
  static constexpr std::uint32_t kSecondTick = 1033;
  static constexpr std::uint32_t kMinuteTick = 1034;
  static constexpr std::uint32_t kTimingsChanged = 2347;
  static constexpr std::uint32_t kHurryUpCheck = 2345;
  static constexpr std::uint32_t kSuspend = 2352;
  static constexpr std::uint32_t kResume = 2353;  // wParam seconds suspended
  static constexpr std::uint32_t kHold = 2355;
  static constexpr std::uint32_t kRelease = 2356;
  // To the UPS link.
  static constexpr std::uint32_t kLinkPowerFailureSwitching = 1043;  // wParam elapsed seconds
  static constexpr std::uint32_t kLinkSwitchSegmentOff = 1044;       // wParam segment
  static constexpr std::uint32_t kLinkOwnShutdown = 1045;
  // To the control.
  static constexpr std::uint32_t kControlEndMonitoring = 2348;
  static constexpr std::uint32_t kControlCloseThenShutdown = 2142;

  // Events.
  static constexpr std::uint16_t kEventCountdown = 0;
  static constexpr std::uint16_t kEventLastMinute = 1;
  static constexpr std::uint16_t kEventCalledOff = 2;
  static constexpr std::uint16_t kEventShutdownBegins = 3;
  static constexpr std::uint16_t kEventAlarm57 = 357;
  static constexpr std::uint16_t kEventAlarm57Ended = 657;
  static constexpr std::uint16_t kEventAlarm59 = 14;
  static constexpr std::uint16_t kEventAlarm59Ended = 15;
  static constexpr std::uint16_t kEventPcDown = 208;
  static constexpr std::uint16_t kEventRefused = 217;
  static constexpr std::uint16_t kEventRefusedWaited = 218;

  enum Phase {
    kCreated = 0,
    kWinkWait = 1,
    kCountingDown = 2,
    kLastMinute = 3,
    kApplicationEnd = 4,
    kPcShutdown = 5,
    kEnded = 6,
    kHandedOver = 7,
  };

  using Services = CHx5mShutdownServices;


  CHx5mSeqShutDown(hx5::ThreadId owner, int causeMask, int upsIndex, int elapsedSeconds, Services services = {});
  // Under lock D: releases a held partner and leaves the table.
  ~CHx5mSeqShutDown() override;

  const char* GetClassName() const override { return "CHx5mSeqShutDown"; }

  int GetUpsIndex() const { return upsIndex_; }
  // For the status record; read without the thread's help.
  int GetPhase() const { return phase_; }

 protected:
  bool InitInstance() override;
  void OnThreadMessage(hx5::ThreadMessage& message) override;
  void OnPeriodic(int value) override;

  // The variant's operations.
  virtual void PostOccurrenceEvents(int mask, std::uint32_t extra);
  virtual void RestartMinuteWait();
  // False when the own shutdown must not go ahead (refused or started elsewhere).
  virtual bool BeginOwnShutdown();
  virtual void ShutOwnPcDown();
  virtual void StartLoadSegmentTimers();
  virtual bool IsPowerFailure() const { return false; }
  virtual void RequestUpsShutdown() = 0;

  // Shared pieces for the variants.
  void PostEvent(std::uint16_t code, std::uint16_t value, std::uint32_t extra);
  void PostRecoveryEvents(int mask, std::uint32_t extra);
  void StopLoadSegmentTimers();
  void GoToStep(std::uint32_t step, bool post);
  void NextRunIn(int seconds);
  void EndRun();
  // Answers true when a shutdown has started already (plain form).
  bool ShutdownStartedElsewhere();
  // The hurry-up test; true: count down no further.
  bool CheckHurryUp();
  void OnCauseStarted(int cause);
  void OnCauseEnded(int cause);

  // Timing record of the index.
  int WinkSeconds() const;
  int CountdownMinutes() const;
  int ApplicationEndSeconds() const;
  int SystemDownSeconds() const;
  std::string CommandLine() const;  // empty when the command is off

  int upsIndex_;
  int elapsed_;
  int minuteCounter_;
  int lastReport_ = 0;
  std::atomic<int> phase_{kCreated};
  std::time_t countdownStart_ = 0;
  int minutesLeft_ = 0;
  int causeMask_;
  bool refused_ = false;
  bool done_ = false;
  bool holding_ = false;
  int appEndStart_ = 0;

 private:
  void OnBeginShutdownStep();
  void OnEndStep();
  void OnSegmentTimer(std::uint32_t timerId);
  void OnReevaluateTiming();
  void OnSuspend();
  void OnResume(int seconds);
  void OnHold();
  void OnRelease();
  int ApplicationEndWait() const;
  void StartClockTimers();
  const std::uint8_t* Timing() const;

  Services services_;
  std::unordered_map<std::uint32_t, int> segmentTimers_;
  std::uint32_t secondTimer_ = 0;
  std::uint32_t minuteTimer_ = 0;
};
