/*
 * Two threads time their own waits and share one PriorityWatchdogState. The watchdog thread
 * decides on the class and carries out each switch; the probe only sets calm, which the watchdog
 * reads after its next timely wait. The flags are atomic, while the mutex and condition variable
 * serve the hand-over at a class change and the wake-up at a stop.
 */
#include "agent/service/priority_watchdog.h"

#include <system_error>

#include "agent/service/priority_log.h"
#include "platform/diag_log.h"
#include "platform/process_priority.h"
#include "platform/thread_name.h"
#include "platform/time_source.h"

void ServicePrioritySwitch::Switch(std::uint32_t priorityClass, int probeThread) {
  const bool high = priorityClass == kHighPriorityClass;
  AppendPriorityRecord(hx5::CurrentTime(), priorityClass);
  hx5::SetProcessNice(high ? kHighClassNice : kNormalClassNice);
  // Comes after the process-wide change, which covers the probe's thread too and would overwrite
  // its value. In high class the probe ends at -5 while the others run at -10.
  if (probeThread != 0) hx5::SetThreadNice(probeThread, high ? kProbeHighNice : kProbeNormalNice);
}

bool PriorityWatchdogState::TimedWait(std::uint32_t ms, std::uint32_t* elapsed, bool* measured) {
  const std::uint32_t start = hx5::GetTickCount();
  // The flag is tested as well as the event because RequestStop sets it first, and a failed start
  // sets it alone.
  if (stopEvent.Wait(ms) || stop) return false;
  const std::uint32_t end = hx5::GetTickCount();
  *measured = end >= start;
  *elapsed = *measured ? end - start : 0;
  return true;
}

bool PriorityWatchdogState::WaitForHighClass() {
  std::unique_lock lock(classMutex_);
  const auto ready = [this] { return priorityClass == kHighPriorityClass || stop; };
  while (!ready()) {
    probeIdle_ = true;
    hx5::CurrentTimeSource().WaitFor(classChanged_, lock, kProbeIdleWaitMs, ready);
  }
  probeIdle_ = false;
  // Wakes SetClass, which may be waiting for probeIdle_ to fall.
  classChanged_.notify_all();
  return !stop;
}

void PriorityWatchdogState::SetClass(std::uint32_t newClass) {
  std::unique_lock lock(classMutex_);
  priorityClass = newClass;
  classChanged_.notify_all();
  // The wait releases the mutex so that the probe can leave its own. A probe that is not idle
  // needs no waiting for: it finds the high class when it next looks.
  if (newClass == kHighPriorityClass) classChanged_.wait(lock, [this] { return !probeIdle_ || stop; });
}

void PriorityWatchdogState::RequestStop() {
  {
    // Set under the mutex so that it cannot fall between a waiter's test and its sleep; the probe
    // would then miss the wake-up and sleep on for up to 24 hours.
    std::lock_guard guard(classMutex_);
    stop = true;
  }
  classChanged_.notify_all();
  stopEvent.Set();
}

bool CHx5mPriorityProbe::Start() {
  try {
    thread_ = std::thread(&CHx5mPriorityProbe::Run, this);
  } catch (const std::system_error& e) {
    hx5::DiagLogf(hx5::Severity::kError, "Priority probe not started: %s", e.what());
    return false;
  }
  return true;
}

void CHx5mPriorityProbe::Join() {
  if (thread_.joinable()) thread_.join();
}

void CHx5mPriorityProbe::Run() {
  hx5::NameCurrentThread("priority-probe");
  nativeThread_ = hx5::NativeThreadId();
  int timely = 0;
  std::uint32_t elapsed;
  bool measured;
  // Its count matters only in high class; in normal class it would only
  // clear a late flag, which it clears with its first wait in high class.
  while (state_.WaitForHighClass() &&
         state_.TimedWait(CHx5mPriorityWatchdog::kWaitMs, &elapsed, &measured)) {
    if (!measured) continue;
    // Reads and clears in one step, so a mark the watchdog sets at the same moment is not lost.
    if (state_.late.exchange(false)) timely = 0;
    if (state_.priorityClass != kHighPriorityClass || !state_.highMode) continue;
    if (elapsed >= CHx5mPriorityWatchdog::kLateMs) {
      // The limits differ by one value: a wait of exactly 600 ms is late here but timely for the
      // watchdog. The 21st timely wait in a row sets calm, after about 10.5 s.
      timely = 0;
    } else if (++timely > CHx5mPriorityWatchdog::kCalmWaits) {
      state_.calm = true;
      timely = 0;
    }
  }
}

bool CHx5mPriorityWatchdog::Start() {
  try {
    thread_ = std::thread(&CHx5mPriorityWatchdog::Run, this);
  } catch (const std::system_error& e) {
    hx5::DiagLogf(hx5::Severity::kError, "Priority watchdog not started: %s", e.what());
    state_.stop = true;
    return false;
  }
  return true;
}

void CHx5mPriorityWatchdog::RequestStop() { state_.RequestStop(); }

void CHx5mPriorityWatchdog::Stop() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
}

void CHx5mPriorityWatchdog::Run() {
  hx5::NameCurrentThread("priority-watch");
  if (!probe_.Start()) {
    state_.stop = true;
    return;
  }
  if (!state_.stopEvent.Wait(kInitialDelayMs) && !state_.stop) {
    bool lateOnce = false;
    std::uint32_t elapsed;
    bool measured;
    while (state_.TimedWait(kWaitMs, &elapsed, &measured)) {
      if (!measured) continue;
      const bool high = state_.priorityClass == kHighPriorityClass;
      // In normal class, waits of 700, 500 and 700 ms change nothing, as the timely one clears
      // lateOnce; 700 and 700 switch, and so does a single 1200.
      if (elapsed <= kLateMs) {
        if (!high) {
          lateOnce = false;
        } else if (state_.calm) {
          state_.highMode = false;
          SwitchTo(kNormalPriorityClass);
        }
      } else if (high) {
        state_.late = true;
      } else if (elapsed >= kStallMs || lateOnce) {
        // Both flags are set before SwitchTo releases the probe, which counts only while highMode
        // is set. A calm left from the last high phase would end this one at the first timely
        // wait.
        state_.highMode = true;
        state_.calm = false;
        lateOnce = false;
        SwitchTo(kHighPriorityClass);
      } else {
        lateOnce = true;
      }
    }
  }
  probe_.Join();
}

void CHx5mPriorityWatchdog::SwitchTo(std::uint32_t priorityClass) {
  state_.SetClass(priorityClass);
  switch_.Switch(priorityClass, probe_.NativeThreadId());
}
