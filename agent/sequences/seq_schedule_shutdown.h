// CHx5mSeqScheduleShutDown: on a controller, one per load segment in use,
// the watch over the segment's annual schedule. Every tick it works out the
// minutes to the next switch-off; five minutes before it counts down with
// events and tells the segment's members through their managers; at the
// switch-off it asks the UPS link to switch the segment off until its next
// switch-on, and shuts this PC down when the segment feeds it. It also
// keeps the segment's calendar rolled to the current month.
//
// A power-failure run of the same UPS index that was refused holds the
// sequence (2355) and releases it (2356); a refused own shutdown of this
// sequence holds the power-failure run the same way.
//
// The sequence has no step list: its periodic timer drives it. On a
// controller with nothing counting down, the tick comes at the next moment
// it can find something new (a minute of the switch-off's countdown, the
// end of the switch-off's minute, the next month), at least once a minute,
// and at once when the control says the schedule or the devices changed;
// otherwise every second, or every minute where the sequence waits on its
// controller's telegrams.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "agent/sequences/seq_base.h"

struct CHx5mScheduleShutdownServices {
  // Runs the application-end command (the library's program execution).
  std::function<void(const std::string& commandLine)> runCommand;
  // Pause before the end of monitoring, so the last events go out first.
  std::uint32_t pcDownPauseMs = 5000;
};

class CHx5mSeqScheduleShutDown : public CHx5mSeqBase {
 public:
  enum State : int {
    kIdle = 0,
    kCountingDown = 1,
    kSwitchOffReached = 2,
    kApplicationEndWait = 3,
    kShutdownTaken = 4,
    kHeld = 5,
  };

  // Thread messages.
  static constexpr std::uint32_t kSuspend = 2352;
  static constexpr std::uint32_t kResume = 2353;  // wParam seconds suspended
  static constexpr std::uint32_t kHold = 2355;
  static constexpr std::uint32_t kRelease = 2356;
  // From the control: the schedule or the device table changed.
  static constexpr std::uint32_t kScheduleChanged = 2354;
  // To the UPS link.
  static constexpr std::uint32_t kLinkTimedSwitch = 1046;  // wParam segment, lParam switch-on time
  static constexpr std::uint32_t kLinkOwnShutdown = 1045;
  // To the control.
  static constexpr std::uint32_t kControlEndMonitoring = 2348;
  static constexpr std::uint32_t kControlCloseThenShutdown = 2142;
  // The settings-log entry of the segment's scheduled switching starts
  // anew (wParam segment); the control owns the entries.
  static constexpr std::uint32_t kControlNewScheduleLog = 2546;
  // To a member's manager.
  static constexpr std::uint32_t kManagerCountdown = 1031;  // wParam minutes

  // Events.
  static constexpr std::uint16_t kEventCountdownWhole = 204;
  static constexpr std::uint16_t kEventCountdownSegment = 205;
  static constexpr std::uint16_t kEventEndedWhole = 206;
  static constexpr std::uint16_t kEventEndedSegment = 207;
  static constexpr std::uint16_t kEventShutdownBegins = 3;
  static constexpr std::uint16_t kEventPcDown = 208;
  static constexpr std::uint16_t kEventRefused = 217;
  static constexpr std::uint16_t kEventRefusedWaited = 218;

  static constexpr int kNoMinutes = -1;
  static constexpr int kCountdownMinutes = 5;
  // The longest an idle controller's tick waits: a UPS link back or a clock
  // set is seen within it.
  static constexpr int kIdleRecheckSeconds = 60;

  using Services = CHx5mScheduleShutdownServices;

  CHx5mSeqScheduleShutDown(hx5::ThreadId owner, int loadSegment, int upsIndex, Services services = {});
  ~CHx5mSeqScheduleShutDown() override;

  const char* GetClassName() const override { return "CHx5mSeqScheduleShutDown"; }

  int GetLoadSegment() const { return loadSegment_; }
  int GetUpsIndex() const { return upsIndex_; }
  // Read from other threads for tests and status only.
  int GetState() const { return state_; }

 protected:
  bool InitInstance() override;
  void OnThreadMessage(hx5::ThreadMessage& message) override;
  void OnPeriodic(int value) override;

  // The variant's operations.
  virtual int MinutesUntilSwitchOff();
  virtual bool MayShutOwnPcDown();
  virtual void NotifyMembers(int minutes);

  bool IsMember() const;
  void Tick();
  // Stops the periodic timer and starts it anew: the hook every
  // thresholdSeconds.
  void RestartTicks(int thresholdSeconds);
  void PostEvent(std::uint16_t code, int value);

  int state_ = kIdle;
  const int upsIndex_;
  const int loadSegment_;
  int lastMinutes_ = kNoMinutes;
  int lastMonth_ = 0;
  int lastYear_ = 0;
  int lastMemberNotice_ = kNoMinutes;
  std::time_t nextSwitchOff_ = 0;
  int memberMinutes_ = 32767;
  int waitSeconds_ = 0;
  std::uint32_t tickStart_ = 0;
  std::uint32_t suspendedInCountdownMs_ = 0;
  bool refused_ = false;
  int tickThreshold_ = 0;  // as last restarted
  int tickSeconds_ = 0;    // the hook's period now (paced while idle)
  bool tickLooked_ = false;  // the last tick worked the minutes out

 private:
  void RollCalendarIfDue();
  // A controller's every-second ticks while idle go to the next due moment.
  void PaceIdleTicks();
  int IdleSecondsUntilDue() const;
  void OnScheduleChanged();
  void OnSwitchOffReached();
  void OnApplicationEndTick();
  void ShutOwnPcDown();
  void OnSuspend();
  void OnResume(int seconds);
  void OnHold();
  void OnRelease();
  void PostToPowerFailureSequence(std::uint32_t message);
  std::string CommandLine() const;
  int TimingSeconds(std::size_t field) const;

  Services services_;
};
