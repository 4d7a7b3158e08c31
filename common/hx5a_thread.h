// CHx5aThread: the base of every message-driven thread of the service and
// the status monitor. A thread runs InitInstance, then its message loop
// until WM_QUIT, then ExitInstance. Besides the loop it gives:
// - posting with bounded retries and a process-wide quiet mode;
// - child threads, which it asks to quit and deletes once they have ended;
// - timers that post to this thread, kept with its message queue (its
//   message wait ends when one is due): no thread of their own;
// - the quit protocol (0x7F01): stop timers and children, wait up to 26
//   rounds of 200 ms for them, then tell the owner (0x7F03) and end.
//
// Objects are never deleted automatically. The owner learns of the end
// through 0x7F03 (wParam = exit code, lParam = the thread's id) and deletes
// the object after its thread has ended: a child in the owner's child map
// is deleted by the owner's 0x7F03 handler, any other object by whoever
// holds it, with WaitAndDelete or WaitForEnd.
//
// Other threads reach a thread by its id only (PostThreadMessageWithRetry,
// PostQuitTo), never through the object, which may be gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/sync.h"
#include "platform/thread_messages.h"

class CHx5aThread {
 public:
  // The quit and end protocol of every thread.
  static constexpr std::uint32_t kQuitRequest = 0x7F01;  // wParam = exit code
  static constexpr std::uint32_t kTimerEnded = 0x7F02;   // wParam = timer id
  static constexpr std::uint32_t kChildEnded = 0x7F03;   // wParam = code, lParam = thread id
  // In quiet mode messages below this one (except WM_QUIT) are dropped.
  static constexpr std::uint32_t kQuietLimit = 0x7F00;
  static constexpr int kQuitRetries = 25;

  // ownerThreadId: the thread told with 0x7F03 when this one ends (0: none).
  explicit CHx5aThread(hx5::ThreadId ownerThreadId = 0);
  // Waits for the thread if it still runs, then for every child and timer.
  virtual ~CHx5aThread();
  CHx5aThread(const CHx5aThread&) = delete;
  CHx5aThread& operator=(const CHx5aThread&) = delete;

  // Starts the thread. Its queue is open when this returns, so posts to the
  // new thread succeed at once. False when the thread cannot be started
  // or was started before.
  bool CreateThread();
  // The id exists from construction, before the thread runs.
  hx5::ThreadId GetThreadId() const { return threadId_; }
  hx5::ThreadId GetOwnerThreadId() const { return ownerThreadId_; }
  // Set by the first quit request, and when the thread has ended.
  bool IsEnded() const { return hx5::IsThreadEnded(threadId_); }
  // The code the thread ended with (after WaitForEnd).
  int GetExitCode() const { return exitCode_; }
  // Waits without limit until the thread has ended. Not on the thread itself.
  void WaitForEnd();
  // WaitForEnd, then deletes this object, which must come from new.
  void WaitAndDelete();

  // Asks the thread to quit: posts 0x7F01 (100-ms spacing) unless it has
  // ended already. True when posted or already ended.
  virtual bool PostQuit(int exitCode);
  static bool PostQuitTo(hx5::ThreadId target, int exitCode);

  // Hook for a suspend of the system; empty here.
  virtual void OnSuspend() {}

  // Posts to this thread (see PostThreadMessageWithRetry).
  bool PostMessageWithRetry(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                            std::uint32_t spacingMs, hx5::AttachedObject object = {});
  // Posts to target; when that fails and spacingMs is not 0, tries up to 10
  // more times spacingMs apart, giving up as soon as target has ended. In
  // quiet mode messages below kQuietLimit other than WM_QUIT are dropped
  // and reported as posted. A message that is not posted frees its object.
  static bool PostThreadMessageWithRetry(hx5::ThreadId target, std::uint32_t message,
                                         std::uint64_t wParam, std::int64_t lParam,
                                         std::uint32_t spacingMs, hx5::AttachedObject object = {});
  // Quiet mode, for the end of the process: set once, never cleared.
  static void Quiet();
  static bool IsQuiet();

  // For tracing only.
  virtual const char* GetClassName() const { return ""; }
  // True: the thread is entered in the telegram routing map.
  virtual bool IsRouted() const { return false; }
  // Back to the start values (quit retry counter); derived classes clear
  // their own members too. The owner and the ended mark stay.
  virtual void ResetState();
  // Posts 0x7F03 (wParam = code, lParam = own id) to the owner thread
  // (200-ms spacing); true when there is an owner.
  virtual bool NotifyOwner(int code);
  // Called once, by the first quit request.
  virtual void OnExit(int /*exitCode*/) {}

  // Child threads. Call these on this object's own thread (or before it
  // starts): the child map belongs to the thread.
  // Enters child in the child map under its id; an entry with the same id is
  // replaced (its object waited for and deleted).
  void RegisterChild(std::unique_ptr<CHx5aThread> child);
  // Starts child's thread and registers it. On failure child is deleted.
  bool StartChildThread(std::unique_ptr<CHx5aThread> child);
  // Starts procedure(*this) on a plain thread, entered in the child map with
  // no object. The worker's last act is PostNotifyMessage, which removes the
  // entry. Returns the worker's id, 0 when it cannot be started.
  hx5::ThreadId BeginWorkerThread(std::function<void(CHx5aThread&)> procedure);
  // From a worker of this thread: posts 0x7F03 to this thread with
  // wParam = code and lParam = the calling worker's id (100-ms spacing).
  bool PostNotifyMessage(int code);
  // PostQuit(exitCode) on every child object.
  void QuitAllChildren(int exitCode);

  // Timers, on this object's own thread only. A timer posts message with
  // wParam = its id and lParam every periodMs (one for each period that
  // passed, as far as the queue takes them). Every
  // operation returns the timer's id, or 0 for an id that is unknown, 0 or
  // already stopped. A stopped timer leaves the map when its 0x7F02 arrives.
  std::uint32_t CreateTimer(std::uint32_t periodMs, std::uint32_t message, std::int64_t lParam);
  std::uint32_t StopTimer(std::uint32_t id);
  std::uint32_t SuspendTimer(std::uint32_t id);
  // id 0 creates a new timer; otherwise the timer runs on with the new
  // values, its period counted from now.
  std::uint32_t RestartTimer(std::uint32_t id, std::uint32_t periodMs, std::uint32_t message,
                             std::int64_t lParam);
  void StopAllTimers();

  // Entries in the maps; safe from any thread.
  std::size_t TimerCount() const;
  std::size_t ChildCount() const;

  // Takes section without time-out into a new lock held in lock; Release
  // unlocks and frees it.
  static void AcquireSingleLock(std::unique_ptr<hx5::SingleLock>& lock,
                                hx5::CriticalSection& section);
  static void ReleaseSingleLock(std::unique_ptr<hx5::SingleLock>& lock);

  // Per-host delay factor, 30 to 1920, from the own address text: (the low 6
  // bits of its last octet + 1) x 30; a text that is no dotted address
  // (the "*" form) gives 1920. Callers choose the unit.
  static int GetStaggerDelay();
  static int StaggerDelayFor(std::string_view ownAddressText);

 protected:
  // Run on the thread. InitInstance false: no message loop.
  virtual bool InitInstance() { return true; }
  // Answers the thread's exit code; by default the code the loop ended with.
  virtual int ExitInstance() { return exitCode_; }
  // Every message but 0x7F01-0x7F03. An object the handler does not take
  // is freed after it returns.
  virtual void OnThreadMessage(hx5::ThreadMessage& /*message*/) {}

  // Handlers of 0x7F01-0x7F03; overrides call the base.
  virtual void OnQuitRequest(int exitCode);
  virtual void OnTimerEnded(std::uint32_t timerId);
  virtual void OnChildEnded(hx5::ThreadId childId);

 private:
  struct Timer;
  struct Child {
    std::unique_ptr<CHx5aThread> thread;  // null for a worker
    std::thread worker;
  };

  void ThreadMain();
  int RunMessageLoop();
  void Dispatch(hx5::ThreadMessage& message);
  void FinishQuit(int exitCode);
  Timer* FindRunningTimer(std::uint32_t id);
  static void EndChild(Child& child);
  bool SetTimerTicks(const Timer& timer, std::uint32_t periodMs);

  const hx5::ThreadId threadId_;
  const hx5::ThreadId ownerThreadId_;
  std::thread thread_;
  int quitRetries_ = kQuitRetries;
  bool ownerNotified_ = false;
  bool endLoopNow_ = false;
  int exitCode_ = 0;

  mutable std::mutex mapsMutex_;  // the maps' structure, for readers on other threads
  std::map<std::uint32_t, std::unique_ptr<Timer>> timers_;
  std::map<hx5::ThreadId, Child> children_;
};
