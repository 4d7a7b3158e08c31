// Stands in for the control thread of every operating mode until role
// control exists. It serves only the stop: 2133 (stop) or 2143 (stop with
// shutdown) starts a timer of twice the stagger delay + 1000 ms; its tick
// (2134) ends the service's monitoring for good: timers stop, posting turns
// quiet, and the owner (the service-control thread) is asked to quit with
// 99 after a stop with shutdown, else 0.
#pragma once

#include <cstdint>

#include "agent/hx5m_seq_base.h"

class CHx5mControlStub : public CHx5mSeqBase {
 public:
  static constexpr std::uint32_t kStopMessage = 2133;
  static constexpr std::uint32_t kStopTimerMessage = 2134;
  static constexpr std::uint32_t kStopWithShutdownMessage = 2143;
  static constexpr int kShutdownExitCode = 99;

  // staggerDelay: the per-host delay factor (CHx5aThread::GetStaggerDelay).
  CHx5mControlStub(hx5::ThreadId ownerThreadId, int staggerDelay);

  const char* GetClassName() const override { return "CHx5mControlStub"; }

  // Whether the configuration record could be read at start.
  void SetConfigRead(bool read) { configRead_ = read; }
  bool IsConfigRead() const { return configRead_; }

  std::uint32_t StopDelayMs() const;

 protected:
  // No steps: the stub waits for its stop.
  bool InitInstance() override { return true; }
  void OnThreadMessage(hx5::ThreadMessage& message) override;

 private:
  void OnStop(bool withShutdown);
  void OnStopTimer();

  const int staggerDelay_;
  bool configRead_ = false;
  bool withShutdown_ = false;
  std::uint32_t stopTimerId_ = 0;
};
