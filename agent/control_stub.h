// Stands in for the control thread of every operating mode until role
// control exists. It serves only the stop: 2133 (stop) or 2143 (stop with
// shutdown) starts a timer of twice the stagger delay + 1000 ms; its tick
// (2134) ends the service's monitoring for good: timers stop, posting turns
// quiet, and the owner (the service-control thread) is asked to quit with
// 99 after a stop with shutdown, else 0. A stop that the service manager
// has not heard of yet (an end request through the IPC window) is
// reported to it.
//
// On a stand-alone or controller PC it also loads the data blocks, runs
// the UPS link thread, writes the configuration record when the link
// changes it (2325) and logs every UPS event (2335) and power-failure
// change (2336) the link posts; its other notices are taken and dropped.
//
// With the IPC window it creates the window at start and closes it at its
// end; the status monitor's requests (2225-2247) that the window passes
// on are not served yet and are dropped, with a log line for the first of
// each code (the monitor polls every second).
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "agent/hx5m_seq_base.h"

class CHx5MProtocol;
class CHx5mModelData;
class CIpcWnd;
class CLoadObject;
class CSegmentData;
class CHx5mGroupData;

class CHx5mControlStub : public CHx5mSeqBase {
 public:
  static constexpr std::uint32_t kStopMessage = 2133;
  static constexpr std::uint32_t kStopTimerMessage = 2134;
  static constexpr std::uint32_t kStopWithShutdownMessage = 2143;
  static constexpr int kShutdownExitCode = 99;

  static constexpr std::uint32_t kFirstIpcRequest = 2224;
  static constexpr std::uint32_t kLastIpcRequest = 2247;

  // staggerDelay: the per-host delay factor (CHx5aThread::GetStaggerDelay).
  // withIpcWindow: the service's IPC window lives on this thread.
  CHx5mControlStub(hx5::ThreadId ownerThreadId, int staggerDelay, bool withIpcWindow = false);
  ~CHx5mControlStub() override;

  const char* GetClassName() const override { return "CHx5mControlStub"; }

  // Whether the configuration record could be read at start.
  void SetConfigRead(bool read) { configRead_ = read; }
  bool IsConfigRead() const { return configRead_; }

  std::uint32_t StopDelayMs() const;

 protected:
  // No steps: the stub waits for its stop.
  bool InitInstance() override;
  int ExitInstance() override;
  void OnThreadMessage(hx5::ThreadMessage& message) override;

 private:
  void LoadDataBlocks();
  void StartUpsLink();
  // Serves or drops what the UPS link posts; false for other messages.
  bool TakeLinkNotice(hx5::ThreadMessage& message);
  void OnStop(bool withShutdown);
  void OnStopTimer();

  const int staggerDelay_;
  const bool withIpcWindow_;
  std::unique_ptr<CIpcWnd> ipcWindow_;  // this thread's only
  // The link uses the blocks: declared after them, it ends first.
  std::unique_ptr<CHx5mModelData> model_;
  std::unique_ptr<CSegmentData> segments_;
  std::unique_ptr<CLoadObject> devices_;
  std::unique_ptr<CHx5mGroupData> group_;
  std::unique_ptr<CHx5MProtocol> link_;
  std::set<std::uint32_t> droppedCodes_;
  bool configRead_ = false;
  bool withShutdown_ = false;
  std::uint32_t stopTimerId_ = 0;
};
