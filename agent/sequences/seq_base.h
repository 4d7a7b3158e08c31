// CHx5mSeqBase: the base of every worker thread of the service (service
// control, control, UPS link, measurement log, socket thread, sequences).
// On top of CHx5aThread it gives a thread:
// - a step list: message ids the thread posts to itself one after another;
//   past the last step the thread quits with 0;
// - a one-shot step timer (2029) and a periodic timer (2030) with a
//   seconds counter;
// - telegram sending with a map of outstanding requests (one per
//   destination key) and a queue for requests whose key is outstanding;
//   replies, failed sends, re-sends and give-ups;
// - execution of received requests and dispatch of received replies;
// - entry in the process-wide routing map through which the socket thread
//   finds the thread that waits for a reply or wants a request.
//
// Derived threads handle their step messages in OnThreadMessage and pass
// every other message on to this class.
//
// Lock order: the routing-map lock before a thread's outstanding-map lock,
// never the reverse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/state/lock_order.h"
#include "agent/telegrams/telegram.h"
#include "common/hx5a_thread.h"

class CHx5mSeqBase : public CHx5aThread {
 public:
  // Telegram exchange and notices.
  static constexpr std::uint32_t kSendFailed = 2025;         // object = the telegram
  static constexpr std::uint32_t kRepliesTimedOut = 2027;    // after the last re-send
  static constexpr std::uint32_t kCancelNotice = 2028;       // broadcast by the control
  static constexpr std::uint32_t kStepTimerExpired = 2029;   // wParam = timer id
  static constexpr std::uint32_t kPeriodicTick = 2030;       // wParam = timer id
  static constexpr std::uint32_t kRequestReceived = 2031;    // object = the telegram
  static constexpr std::uint32_t kReplyReceived = 2032;      // object = the telegram
  static constexpr std::uint32_t kMemberRequestFailed = 2033;  // object = the telegram
  static constexpr std::uint32_t kConfigSavedNotice = 2331;  // broadcast by the control
  // First message id of a thread's own step list.
  static constexpr std::uint32_t kFirstStepMessage = 1024;

  explicit CHx5mSeqBase(hx5::ThreadId ownerThreadId = 0);
  // Frees the outstanding and queued telegrams; leaves the routing map.
  ~CHx5mSeqBase() override;

  const char* GetClassName() const override { return "CHx5mSeqBase"; }
  // Leaves the routing map, then asks the thread to quit.
  bool PostQuit(int exitCode) override;

  // Steps.
  // Posts the current step's message (100-ms spacing); past the last step
  // quits the thread with 0 and answers false.
  virtual bool PostCurrentStep(std::uint64_t wParam, std::int64_t lParam);
  // Accepted for 0 <= index < step count.
  virtual bool SetCurrentStep(int index);
  // Index of the first step with this message, -1 when absent.
  virtual int FindStep(std::uint32_t message) const;
  // True when the new index is still a step.
  virtual bool AdvanceStep(int n);
  virtual bool AdvanceAndPost(std::uint64_t wParam, std::int64_t lParam, int n);
  virtual void AddStep(std::uint32_t message);
  int GetCurrentStep() const { return currentStep_; }
  std::size_t StepCount() const { return steps_.size(); }

  // A sequence that answers true holds up a cancel.
  virtual bool IsBusy() const { return false; }

  // Telegrams.
  // Hands telegram to the socket thread: posted (3025), or on this thread
  // when immediate. With waitForReply it is entered in the outstanding map
  // under its destination key, or queued while that key is outstanding.
  // Without a socket thread the telegram is dropped.
  virtual void SendTelegram(std::unique_ptr<CHx5mTelegram> telegram, bool waitForReply,
                            bool immediate);
  virtual void SendTelegramQueued(std::unique_ptr<CHx5mTelegram> telegram, bool waitForReply);
  // The request becomes its own reply (result 0) and is sent.
  virtual void SendReply(std::unique_ptr<CHx5mTelegram> telegram);
  // Request and reply accept tests of the router; false here.
  virtual bool WantsRequest(const CHx5mTelegram& /*telegram*/) { return false; }
  virtual bool WantsReply(const CHx5mTelegram& /*telegram*/) { return false; }
  // The telegram's Execute / Dispatch on this thread.
  virtual bool ExecuteRequest(CHx5mTelegram& telegram);
  virtual bool DispatchReply(const std::string& key, CHx5mTelegram& telegram);

  // Routing map.
  virtual void RegisterRouting();
  virtual void UnregisterRouting();
  bool IsInRoutingMap() const;
  static bool IsRoutedThreadId(hx5::ThreadId id);
  // Calls visit for every routed thread in thread-id order under the
  // routing-map lock, until it answers true (stop). visit may take the
  // thread's outstanding-map lock (the operations below do), never the
  // routing-map lock.
  static void ForEachRoutedThread(const std::function<bool(CHx5mSeqBase&)>& visit);

  // Outstanding requests; safe from the socket thread.
  bool AddOutstanding(std::unique_ptr<CHx5mTelegram>& telegram);  // takes it when true
  bool IsOutstanding(const std::string& key);
  bool RemoveOutstanding(const std::string& key);  // frees the telegram
  void DeleteOutstanding();
  std::size_t OutstandingCount();
  std::size_t QueuedCount();
  // A request waits for its reply, or a queued one for its turn.
  bool HasTelegramsWaiting();
  // The retry sweep (every 250 ms from the socket thread while a telegram
  // of some thread waits, see ArmReplyWaitSweep): ticks every
  // outstanding request, re-sends the ones whose wait ended, gives up after
  // the last re-send.
  void CheckOutstandingRetries();
  // Moves the first queued telegram to the outstanding map and sends it,
  // unless its key is still outstanding.
  void SendNextQueued();

  // Step timer: posts 2029 after seconds; the handler stops it.
  void StartStepTimer(int seconds);
  void KillStepTimer();
  // Periodic timer: ticks every step seconds (at least 1) and calls
  // OnPeriodic(value) every limit seconds.
  virtual void StartPeriodic(int limitSeconds, int value, int stepSeconds);
  // Step -1 keeps the running step; a stopped timer starts with a step of
  // limitSeconds.
  virtual void RestartPeriodic(int limitSeconds, int value, int stepSeconds);
  virtual void StopPeriodic();
  virtual bool IsPeriodicRunning() const { return periodicTimerId_ != 0; }

  // Set by the schedule telegrams on the thread that takes them.
  std::uint32_t GetScheduleScope() const { return scheduleScope_; }
  void SetScheduleScope(std::uint32_t scope) { scheduleScope_ = scope; }

  // A record loop of a management-data exchange: the records the manager
  // said it returns (set by the replies 119 and 121) and the index of the
  // next one the thread takes (the thread counts it on).
  int GetRecordTotal() const { return recordTotal_; }
  void SetRecordTotal(int total) { recordTotal_ = total; }
  int GetRecordCounter() const { return recordCounter_; }
  void SetRecordCounter(int counter) { recordCounter_ = counter; }

  // Notice 2329 to the control.
  static bool PostObjectChanged(int noticeFlag, int saveFlag);

  // Telegram hooks: a request of the id that this thread takes reaches its
  // OnRequestNNN, a reply to a telegram it sent its OnReplyNNN. Each
  // answers TRUE here; threads override those they serve.
  virtual bool OnRequest035(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnRequest081(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnRequest089(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnRequest090(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnRequest091(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnRequest092(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnRequest093(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnRequest113(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnRequest124(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnRequest127(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnRequest130(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnRequest141(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnRequest163(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnRequest164(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnRequest175(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnRequest181(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnRequest214(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnRequest216(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnRequest229(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnRequest230(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnReply000(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnReply035(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnReply110(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnReply112(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnReply113(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnReply118(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnReply119(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnReply120(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnReply121(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnReply122(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnReply124(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnReply129(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnReply131(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnReply140(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnReply141(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnReply165(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnReply166(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnReply181(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnReply210(CHx5mTelegram& /*telegram*/) { return true; }
  virtual bool OnReply230(CHx5mTelegram& /*telegram*/) { return true; }

 protected:
  bool InitInstance() override;
  void OnExit(int exitCode) override;
  void OnThreadMessage(hx5::ThreadMessage& message) override;

  // Hooks. The reply hooks default to the next step.
  virtual void OnAllReplied() { AdvanceAndPost(0, 0, 1); }
  virtual void OnSendFailed() { AdvanceAndPost(0, 0, 1); }
  virtual void OnReplyTimedOut() { AdvanceAndPost(0, 0, 1); }
  virtual void OnCancel() {}
  virtual void OnStepTimeout() { PostQuit(0); }
  virtual void OnConfigSaved() {}
  virtual void OnPeriodic(int /*value*/) {}

 private:
  struct Delivery;  // a post to make once the outstanding-map lock is released

  void HandleSendFailed(hx5::ThreadMessage& message);
  void HandleStepTimer(std::uint32_t timerId);
  void HandlePeriodicTick(std::uint32_t timerId);
  void HandleRequest(std::unique_ptr<CHx5mTelegram> telegram);
  void HandleReply(std::unique_ptr<CHx5mTelegram> telegram);
  void HandleMemberRequestFailed(std::unique_ptr<CHx5mTelegram> telegram);
  void DropQueued();
  static std::unique_ptr<CHx5mTelegram> TakeTelegram(hx5::ThreadMessage& message);

  int currentStep_ = 0;
  std::vector<std::uint32_t> steps_;

  hx5m::OrderedLock outstandingLock_{hx5m::LockRank::kOutstandingMap};
  std::map<std::string, std::unique_ptr<CHx5mTelegram>> outstanding_;
  std::deque<std::unique_ptr<CHx5mTelegram>> sendQueue_;

  std::uint32_t stepTimerId_ = 0;
  std::uint32_t periodicTimerId_ = 0;
  int periodicElapsed_ = 0;
  int periodicLimit_ = 0;
  int periodicStep_ = 1;
  int periodicValue_ = 0;

  std::uint32_t scheduleScope_ = 0;
  int recordTotal_ = 0;
  int recordCounter_ = 0;
};
