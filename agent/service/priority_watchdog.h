// The priority watchdog: raises the service to the high priority class
// while the machine is so loaded that a 500-ms wait comes back late, and
// lowers it again once a probe thread running below the service's other
// threads has come back on time long enough.
//
// The watchdog (after 10 s of start-up) measures its 500-ms waits: one wait
// of 1200 ms or more, or two in a row over 600 ms, switch normal to high; in
// high class the first timely wait after the probe has counted more than 20
// timely waits in a row switches back to normal. A late wait of the
// watchdog in high class restarts the probe's count. A wait during which
// the tick counter wrapped is not measured. In normal class the probe has
// nothing to count: it sleeps until the switch to high class. Both threads
// wait on the current time source (platform/time_source.h), so tests drive
// them with a FakeTimeSource.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/sync.h"

// Priority classes as the priority log records them.
inline constexpr std::uint32_t kNormalPriorityClass = 32;
inline constexpr std::uint32_t kHighPriorityClass = 128;

// Nice values that make up a class: every thread of the process at the
// class's value, the probe at its own.
inline constexpr int kNormalClassNice = 0;
inline constexpr int kHighClassNice = -10;
inline constexpr int kProbeNormalNice = 0;
inline constexpr int kProbeHighNice = -5;

// What a change of class does; called on the watchdog thread.
class PriorityClassSwitch {
 public:
  virtual ~PriorityClassSwitch() = default;
  // probeThread: the probe's native thread id, 0 when not known yet.
  virtual void Switch(std::uint32_t priorityClass, int probeThread) = 0;
};

// The service's switch: appends the priority-log record, then sets the nice
// values (a refused change is logged; the record stays written).
class ServicePrioritySwitch : public PriorityClassSwitch {
 public:
  void Switch(std::uint32_t priorityClass, int probeThread) override;
};

// The flags that the watchdog, its probe and the stopping thread share.
struct PriorityWatchdogState {
  // One wait of ms on the stop event, measured with the tick counter.
  // False when stopped; measured is false when the counter wrapped.
  bool TimedWait(std::uint32_t ms, std::uint32_t* elapsed, bool* measured);
  // The probe's wait while the class is normal: until the switch to high
  // class (true) or the stop (false).
  bool WaitForHighClass();
  // The watchdog's class change; after a switch to high class it returns
  // once the probe has left its wait, so that the probe's next wait is
  // under way before the watchdog's.
  void SetClass(std::uint32_t newClass);
  void RequestStop();

  // How long the probe's wait for high class lasts before it looks again:
  // a timed wait (tests drive it), but so long it costs nothing.
  static constexpr std::uint32_t kProbeIdleWaitMs = 24 * 3600 * 1000;

  hx5::Event stopEvent{hx5::Event::Mode::kManualReset};
  std::atomic<bool> stop{false};
  std::atomic<bool> highMode{false};  // set by the switch to high, cleared by the switch back
  std::atomic<bool> calm{false};      // set by the probe, cleared by the switch to high
  std::atomic<bool> late{false};      // set by a late wait in high class, cleared by the probe
  std::atomic<std::uint32_t> priorityClass{kNormalPriorityClass};  // written by the watchdog

 private:
  std::mutex classMutex_;  // the class, the stop flag's wake and probeIdle_ for the two waits
  std::condition_variable classChanged_;
  bool probeIdle_ = false;  // the probe waits for high class
};

// Counts its own timely 500-ms waits while the service is in high class;
// more than 20 in a row make it calm.
class CHx5mPriorityProbe {
 public:
  explicit CHx5mPriorityProbe(PriorityWatchdogState& state) : state_(state) {}
  ~CHx5mPriorityProbe() { Join(); }
  CHx5mPriorityProbe(const CHx5mPriorityProbe&) = delete;
  CHx5mPriorityProbe& operator=(const CHx5mPriorityProbe&) = delete;

  bool Start();
  void Join();
  // Native id of the probe thread; 0 until it runs.
  int NativeThreadId() const { return nativeThread_; }

 private:
  void Run();

  PriorityWatchdogState& state_;
  std::atomic<int> nativeThread_{0};
  std::thread thread_;
};

class CHx5mPriorityWatchdog {
 public:
  static constexpr std::uint32_t kInitialDelayMs = 10000;
  static constexpr std::uint32_t kWaitMs = 500;
  static constexpr std::uint32_t kLateMs = 600;    // a wait longer than this is late
  static constexpr std::uint32_t kStallMs = 1200;  // one wait this long switches at once
  static constexpr int kCalmWaits = 20;            // the probe needs more than this many

  explicit CHx5mPriorityWatchdog(PriorityClassSwitch& classSwitch) : switch_(classSwitch) {}
  ~CHx5mPriorityWatchdog() { Stop(); }
  CHx5mPriorityWatchdog(const CHx5mPriorityWatchdog&) = delete;
  CHx5mPriorityWatchdog& operator=(const CHx5mPriorityWatchdog&) = delete;

  // Starts the watchdog thread, which starts the probe. False when it
  // cannot start; the service then stays at normal priority.
  bool Start();
  // Sets the stop flag and wakes both threads; they end at once.
  void RequestStop();
  // RequestStop, then waits for both threads.
  void Stop();

  std::uint32_t CurrentClass() const { return state_.priorityClass; }
  // The probe has counted enough timely waits (for tracing and tests).
  bool IsCalm() const { return state_.calm; }

 private:
  void Run();
  void SwitchTo(std::uint32_t priorityClass);

  PriorityClassSwitch& switch_;
  PriorityWatchdogState state_;
  CHx5mPriorityProbe probe_{state_};  // started and joined by the watchdog thread
  std::thread thread_;
};
