#include "platform/thread_messages.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/time_source.h"

namespace hx5 {

namespace {

struct QueueTimer {
  std::uint32_t periodMs = INFINITE;  // INFINITE: held
  std::uint32_t since = 0;            // tick at which the running period began
  std::uint32_t message = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
};

struct Queue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<ThreadMessage> messages;
  std::map<std::uint32_t, QueueTimer> timers;
  bool closed = false;
  bool waiting = false;        // the owner waits for messages
  bool timersChanged = false;  // its wait must look at the timers again
};

// Puts the ticks of the timers whose periods have passed into the queue,
// oldest first, and answers the ms until the next one is due (INFINITE:
// none runs). Called with the queue's lock held.
std::uint32_t FireDueTimers(Queue& queue) {
  if (queue.timers.empty()) return INFINITE;
  const std::uint32_t now = GetTickCount();
  struct Tick {
    std::uint32_t age;  // ms since it was due
    ThreadMessage message;
  };
  std::vector<Tick> ticks;
  std::uint32_t next = INFINITE;
  for (auto& [number, timer] : queue.timers) {
    if (timer.periodMs == INFINITE) continue;
    const std::uint32_t period = std::max<std::uint32_t>(timer.periodMs, 1);
    const std::uint32_t passed = now - timer.since;
    const std::uint32_t periods = passed / period;
    // A thread that was away long has as many ticks as it would have had
    // posted, as far as the queue takes them.
    const std::uint32_t room = static_cast<std::uint32_t>(
        kMaxPendingMessages - std::min(kMaxPendingMessages, queue.messages.size() + ticks.size()));
    for (std::uint32_t k = periods - std::min(periods, room); k < periods; ++k) {
      ticks.push_back({passed - (k + 1) * period, ThreadMessage{timer.message, timer.wParam, timer.lParam, {}}});
    }
    timer.since += periods * period;
    next = std::min(next, period - (passed - periods * period));
  }
  std::stable_sort(ticks.begin(), ticks.end(), [](const Tick& a, const Tick& b) { return a.age > b.age; });
  for (Tick& tick : ticks) queue.messages.push_back(std::move(tick.message));
  return next;
}

struct Entry {
  std::shared_ptr<Queue> queue;  // null while the thread has no open queue
  bool ended = false;
};

// The registry is never destroyed: threads may still post while the
// process runs its exit handlers.
struct Registry {
  std::mutex mutex;
  std::unordered_map<ThreadId, Entry> entries;
  ThreadId nextId = 1;
};

Registry& TheRegistry() {
  static Registry* const registry = new Registry;
  return *registry;
}

std::shared_ptr<Queue> QueueOf(ThreadId id) {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.mutex);
  auto it = r.entries.find(id);
  return it == r.entries.end() ? nullptr : it->second.queue;
}

// Marks the queue closed and hands back what waited in it, to be freed
// outside every lock (an object's destructor may post).
std::deque<ThreadMessage> Shut(Queue& queue) {
  std::deque<ThreadMessage> dropped;
  {
    std::lock_guard guard(queue.mutex);
    queue.closed = true;
    dropped.swap(queue.messages);
    queue.timers.clear();
  }
  queue.arrived.notify_all();
  return dropped;
}

// The calling thread's id; its queue is closed and the id forgotten when
// the thread ends.
struct ThreadIdentity {
  ThreadId id = 0;
  ~ThreadIdentity() {
    if (id != 0) {
      CloseMessageQueue(id);
      ReleaseThreadId(id);
    }
  }
};

thread_local ThreadIdentity currentIdentity;

}  // namespace

AttachedObject& AttachedObject::operator=(AttachedObject&& other) noexcept {
  if (this != &other) {
    Reset();
    object_ = std::exchange(other.object_, nullptr);
    deleter_ = std::exchange(other.deleter_, nullptr);
    type_ = std::exchange(other.type_, nullptr);
  }
  return *this;
}

void AttachedObject::Reset() {
  void* object = std::exchange(object_, nullptr);
  auto deleter = std::exchange(deleter_, nullptr);
  type_ = nullptr;
  if (object) deleter(object);
}

ThreadId CurrentThreadId() {
  if (currentIdentity.id == 0) currentIdentity.id = NewThreadId();
  return currentIdentity.id;
}

ThreadId NewThreadId() {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.mutex);
  ThreadId id;
  do {
    id = r.nextId++;
  } while (id == 0 || r.entries.count(id) != 0);
  r.entries.emplace(id, Entry{});
  return id;
}

void AdoptThreadId(ThreadId id) {
  const ThreadId previous = std::exchange(currentIdentity.id, id);
  if (previous != 0 && previous != id) {
    CloseMessageQueue(previous);
    ReleaseThreadId(previous);
  }
}

namespace {

// Takes id's queue out of the registry (and the entry with it when
// eraseEntry) and shuts it outside the registry lock.
void ShutQueueOf(ThreadId id, bool eraseEntry) {
  std::shared_ptr<Queue> queue;
  {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.mutex);
    auto it = r.entries.find(id);
    if (it == r.entries.end()) return;
    queue = std::move(it->second.queue);
    if (eraseEntry) r.entries.erase(it);
  }
  if (queue) Shut(*queue);
}

}  // namespace

void ReleaseThreadId(ThreadId id) { ShutQueueOf(id, true); }

bool OpenMessageQueue(ThreadId id) {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.mutex);
  auto it = r.entries.find(id);
  if (it == r.entries.end()) return false;
  if (!it->second.queue) it->second.queue = std::make_shared<Queue>();
  return true;
}

void CloseMessageQueue(ThreadId id) { ShutQueueOf(id, false); }

bool HasMessageQueue(ThreadId id) { return QueueOf(id) != nullptr; }

std::size_t PendingMessageCount(ThreadId id) {
  std::shared_ptr<Queue> queue = QueueOf(id);
  if (!queue) return 0;
  std::lock_guard guard(queue->mutex);
  return queue->messages.size();
}

void SetThreadEnded(ThreadId id) {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.mutex);
  auto it = r.entries.find(id);
  if (it != r.entries.end()) it->second.ended = true;
}

bool IsThreadEnded(ThreadId id) {
  Registry& r = TheRegistry();
  std::lock_guard guard(r.mutex);
  auto it = r.entries.find(id);
  return it == r.entries.end() || it->second.ended;
}

bool PostThreadMessage(ThreadId id, std::uint32_t message, std::uint64_t wParam,
                       std::int64_t lParam, AttachedObject object) {
  ThreadMessage m{message, wParam, lParam, std::move(object)};
  return TryPostThreadMessage(id, m);
}

bool TryPostThreadMessage(ThreadId id, ThreadMessage& message) {
  std::shared_ptr<Queue> queue = QueueOf(id);
  if (!queue) return false;
  {
    std::lock_guard guard(queue->mutex);
    if (queue->closed) return false;
    FireDueTimers(*queue);  // ticks that were due come before this message
    if (queue->messages.size() >= kMaxPendingMessages) return false;
    queue->messages.push_back(std::move(message));
  }
  queue->arrived.notify_one();
  return true;
}

bool SetQueueTimer(ThreadId id, std::uint32_t timer, std::uint32_t periodMs, std::uint32_t message,
                   std::uint64_t wParam, std::int64_t lParam) {
  std::shared_ptr<Queue> queue = QueueOf(id);
  if (!queue) return false;
  bool wake;
  {
    std::lock_guard guard(queue->mutex);
    if (queue->closed) return false;
    queue->timers[timer] = QueueTimer{periodMs, GetTickCount(), message, wParam, lParam};
    wake = queue->waiting;
    queue->timersChanged = wake;
  }
  if (wake) queue->arrived.notify_all();
  return true;
}

bool KillQueueTimer(ThreadId id, std::uint32_t timer) {
  std::shared_ptr<Queue> queue = QueueOf(id);
  if (!queue) return false;
  std::lock_guard guard(queue->mutex);
  // The owner's wait may end at the old deadline; it then finds nothing due.
  return queue->timers.erase(timer) != 0;
}

namespace {

struct ThreadTask {
  std::function<void()> run;
};

// Takes the first waiting message, waiting at most waitMs; false when none
// came or the queue is closed. The message is handed over outside the
// queue's lock: freeing what message held before may post again.
bool TakeNext(ThreadMessage& message, std::uint32_t waitMs) {
  std::shared_ptr<Queue> queue = QueueOf(CurrentThreadId());
  if (!queue) return false;
  TimeSource& clock = CurrentTimeSource();
  const std::uint32_t start = waitMs == INFINITE || waitMs == 0 ? 0 : clock.TickCount();
  ThreadMessage next;
  {
    std::unique_lock lock(queue->mutex);
    const auto ready = [&] {
      return !queue->messages.empty() || queue->closed || queue->timersChanged;
    };
    for (;;) {
      const std::uint32_t untilTimer = FireDueTimers(*queue);
      if (!queue->messages.empty() || queue->closed) break;
      std::uint32_t wait = waitMs;
      if (waitMs != INFINITE) {
        const std::uint32_t spent = waitMs == 0 ? 0 : clock.TickCount() - start;
        if (spent >= waitMs) return false;
        wait = waitMs - spent;
      }
      wait = std::min(wait, untilTimer);
      queue->waiting = true;
      queue->timersChanged = false;
      if (wait == INFINITE) {
        queue->arrived.wait(lock, ready);
      } else {
        clock.WaitFor(queue->arrived, lock, wait, ready);
      }
      queue->waiting = false;
    }
    if (queue->messages.empty()) return false;
    next = std::move(queue->messages.front());
    queue->messages.pop_front();
  }
  message = std::move(next);
  return true;
}

// TakeNext that runs the thread's tasks on the way and answers the first
// other message.
bool TakeNextMessage(ThreadMessage& message, std::uint32_t waitMs) {
  const std::uint32_t start = GetTickCount();
  std::uint32_t left = waitMs;
  for (;;) {
    if (!TakeNext(message, left)) return false;
    if (message.message != kThreadTaskMessage || !message.object.Get<ThreadTask>()) return true;
    std::unique_ptr<ThreadTask> task = message.object.Take<ThreadTask>();
    message = {};
    task->run();
    if (waitMs != INFINITE) {
      const std::uint32_t spent = GetTickCount() - start;
      left = spent >= waitMs ? 0 : waitMs - spent;
    }
  }
}

}  // namespace

bool PostThreadTask(ThreadId id, std::function<void()> task) {
  return PostThreadMessage(id, kThreadTaskMessage, 0, 0,
                           std::make_unique<ThreadTask>(ThreadTask{std::move(task)}));
}

bool GetMessage(ThreadMessage& message) {
  if (!TakeNextMessage(message, INFINITE)) {
    message = ThreadMessage{WM_QUIT, 0, 0, {}};
    return false;
  }
  return message.message != WM_QUIT;
}

bool PeekMessage(ThreadMessage& message, std::uint32_t waitMs) {
  return TakeNextMessage(message, waitMs);
}

}  // namespace hx5
