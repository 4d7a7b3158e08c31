/*
 * Brings posted, sent and timer messages to a window's WindowProc on the thread that created the
 * window. Each window registers a handle with its thread id and a shared core; senders look the
 * handle up and queue a task for that thread. The task carries the handle, not the window, and
 * Deliver looks it up again when it runs, so a message for a window destroyed meanwhile is
 * dropped. A handler runs under the core's lock and may take the registry's lock, so never lock a
 * core while holding the registry.
 */
#include "platform/window.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/diag_log.h"
#include "platform/sync.h"
#include "platform/time_source.h"

namespace hx5 {

// What the registry keeps of a window. It outlives the window, and its
// lock is held while a handler runs, so a handler may destroy its own
// window (the lock is recursive for that) and the delivery still ends
// cleanly.
struct WindowCore {
  std::recursive_mutex mutex;
  Window* target = nullptr;
};

// The timer's thread uses stop by reference, so a Timer may be freed only after its thread is
// joined.
struct Window::Timer {
  Event stop{Event::Mode::kManualReset};
  // Shared with a queued tick, which may outlive the timer.
  struct Ticks {
    std::atomic<bool> queued{false};  // a WM_TIMER of this timer waits in the queue
    std::atomic<bool> killed{false};  // a queued tick is dropped
  };
  std::shared_ptr<Ticks> ticks = std::make_shared<Ticks>();
  std::thread thread;
};

class WindowDelivery {
 public:
  // Runs the message on the calling thread, which is the window's.
  static std::optional<std::int64_t> Deliver(WindowHandle handle, WindowMessage& message);
};

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<WindowHandle, std::pair<ThreadId, std::shared_ptr<WindowCore>>> windows;
  WindowHandle lastHandle = 0;
};

Registry& TheRegistry() {
  static Registry* const registry = new Registry;  // never destroyed: threads may outlive statics
  return *registry;
}

struct Entry {
  ThreadId thread = 0;
  std::shared_ptr<WindowCore> core;
};

// Returns a copy, so the registry is unlocked before any handler runs and the core stays alive
// even if the window is erased meanwhile.
Entry Find(WindowHandle handle) {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.mutex);
  auto it = r.windows.find(handle);
  if (it == r.windows.end()) return {};
  return {it->second.first, it->second.second};
}

// A sent message on its way: the sender waits for done or its time-out.
struct SendCall {
  // The receiving thread moves kWaiting to kRunning to kDone; a sender that gives up moves
  // kWaiting to kCancelled. Each step is made under mutex, so just one side wins.
  enum State { kWaiting, kRunning, kDone, kCancelled };
  std::mutex mutex;
  std::condition_variable changed;
  State state = kWaiting;
  std::optional<std::int64_t> result;
};

}  // namespace

std::optional<std::int64_t> WindowDelivery::Deliver(WindowHandle handle, WindowMessage& message) {
  const Entry entry = Find(handle);
  if (!entry.core || entry.thread != CurrentThreadId()) return std::nullopt;
  // A destructor on another thread waits here until the handler returns. entry is declared before
  // guard, so the core outlives the unlock even when the handler deletes its window.
  std::lock_guard guard(entry.core->mutex);
  // The window may have been destroyed between Find and the lock.
  if (!entry.core->target) return std::nullopt;
  return entry.core->target->WindowProc(message);
}

namespace {

WindowHandle NewHandle() {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.mutex);
  // Skips 0 when the counter wraps. Counting up, rather than reusing freed numbers, lets an old
  // handle find nothing instead of a newer window.
  do {
    ++r.lastHandle;
  } while (r.lastHandle == 0);
  return r.lastHandle;
}

}  // namespace

Window::Window()
    : handle_(NewHandle()), thread_(CurrentThreadId()), core_(std::make_shared<WindowCore>()) {
  // Needs no lock: the core cannot be found until it is registered below.
  core_->target = this;
  Registry& r = TheRegistry();
  std::lock_guard guard(r.mutex);
  r.windows[handle_] = {thread_, core_};
}

// Timers go first, so their threads have ended before the window is taken apart. Clearing target
// under the core's lock then stops tasks that had already found the core.
Window::~Window() {
  while (!timers_.empty()) KillTimer(timers_.begin()->first);
  {
    std::lock_guard guard(core_->mutex);
    core_->target = nullptr;
  }
  Registry& r = TheRegistry();
  std::lock_guard guard(r.mutex);
  r.windows.erase(handle_);
}

bool Window::SetTimer(std::uint32_t id, std::uint32_t periodMs) {
  // Replaces a timer with the same id; if the new thread cannot start, the old timer is gone all
  // the same.
  KillTimer(id);
  auto timer = std::make_unique<Timer>();
  Event& stop = timer->stop;
  const std::shared_ptr<Timer::Ticks> ticks = timer->ticks;
  const WindowHandle handle = handle_;
  const ThreadId thread = thread_;
  try {
    // Captures values and stop, but not the window, so a queued tick never touches a destroyed
    // one.
    timer->thread = std::thread([&stop, ticks, handle, thread, id, periodMs] {
      while (!stop.Wait(periodMs)) {
        // At most one tick waits in the queue. With a period of 100 ms and a thread busy from 50
        // to 350, the tick at 100 is queued and those at 200 and 300 are skipped.
        if (ticks->queued.exchange(true)) continue;
        const bool posted = PostThreadTask(thread, [ticks, handle, id] {
          // Cleared before the handler runs, so a period that ends during a slow handler can queue
          // the next tick.
          ticks->queued = false;
          if (ticks->killed) return;
          WindowMessage message{WM_TIMER, id, 0, {}, {}};
          WindowDelivery::Deliver(handle, message);
        });
        // No task will clear the flag after a failed post; left set, it would silence the timer
        // for good.
        if (!posted) ticks->queued = false;
      }
    });
  } catch (const std::system_error& e) {
    DiagLogf(Severity::kError, "Window timer %u not started: %s", id, e.what());
    return false;
  }
  timers_[id] = std::move(timer);
  return true;
}

bool Window::KillTimer(std::uint32_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  std::unique_ptr<Timer> timer = std::move(it->second);
  timers_.erase(it);
  // Set before the stop, so a tick already queued, or posted while the thread is ending, is
  // dropped when it runs.
  timer->ticks->killed = true;
  timer->stop.Set();
  // The timer thread only waits and posts and never runs a handler, so a WM_TIMER handler may kill
  // its own timer without blocking on itself.
  timer->thread.join();
  return true;
}

bool IsWindow(WindowHandle window) { return Find(window).core != nullptr; }

bool PostWindowMessage(WindowHandle window, std::uint32_t message, std::uint64_t wParam,
                       std::int64_t lParam, AttachedObject object, MessageOrigin origin) {
  const Entry entry = Find(window);
  if (!entry.core) return false;
  // std::function needs a copyable callable, while the message owns a move-only object; the shared
  // pointer bridges that. If the post fails, the last reference frees the object.
  auto carried = std::make_shared<WindowMessage>(
      WindowMessage{message, wParam, lParam, std::move(object), origin});
  return PostThreadTask(entry.thread,
                        [window, carried] { WindowDelivery::Deliver(window, *carried); });
}

std::optional<std::int64_t> SendWindowMessageTimeout(WindowHandle window, std::uint32_t message,
                                                     std::uint64_t wParam, std::int64_t lParam,
                                                     std::uint32_t timeoutMs,
                                                     AttachedObject object,
                                                     MessageOrigin origin) {
  const Entry entry = Find(window);
  if (!entry.core) return std::nullopt;
  // Called directly, because waiting for a task on its own queue would block this thread;
  // timeoutMs plays no part here.
  if (entry.thread == CurrentThreadId()) {
    WindowMessage m{message, wParam, lParam, std::move(object), origin};
    return WindowDelivery::Deliver(window, m);
  }

  auto call = std::make_shared<SendCall>();
  auto carried = std::make_shared<WindowMessage>(
      WindowMessage{message, wParam, lParam, std::move(object), origin});
  // The task shares ownership of call and carried, since the sender may time out and return before
  // it runs.
  const bool posted = PostThreadTask(entry.thread, [window, carried, call] {
    {
      std::lock_guard guard(call->mutex);
      if (call->state != SendCall::kWaiting) return;  // the sender gave up
      call->state = SendCall::kRunning;
    }
    // Run without the call's lock, so the sender can still time out while the handler works.
    std::optional<std::int64_t> result = WindowDelivery::Deliver(window, *carried);
    {
      std::lock_guard guard(call->mutex);
      call->result = result;
      call->state = SendCall::kDone;
    }
    call->changed.notify_all();
  });
  if (!posted) return std::nullopt;

  std::unique_lock lock(call->mutex);
  const bool done = CurrentTimeSource().WaitFor(call->changed, lock, timeoutMs,
                                                [&] { return call->state == SendCall::kDone; });
  if (done) return call->result;
  // Suppose the time-out is 500 ms and the thread is busy for 800: the call is cancelled at 500
  // and the task finds that at 800 and skips the handler. A handler already running finishes, but
  // its result goes unread.
  if (call->state == SendCall::kWaiting) call->state = SendCall::kCancelled;
  return std::nullopt;
}

}  // namespace hx5
