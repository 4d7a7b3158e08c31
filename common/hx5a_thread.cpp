/*
 * Runs a thread around its own message queue and takes it down in order. CreateThread opens the
 * queue and starts ThreadMain, which dispatches messages until a quit request has gone through
 * OnQuitRequest and FinishQuit. Timers and children sit in two maps whose entries leave through
 * notices posted back to this queue, so the loop must keep running for them to clear. mapsMutex_
 * guards the maps' structure and is not held while a thread is joined.
 */
#include "common/hx5a_thread.h"

#include <atomic>
#include <string>
#include <system_error>
#include <vector>

#include "common/system_info.h"
#include "platform/diag_log.h"
#include "platform/ipv4_address.h"
#include "platform/thread_name.h"
#include "platform/time_source.h"

namespace {

std::atomic<bool> quietMode{false};
std::atomic<std::uint32_t> lastTimerId{0};

constexpr std::uint32_t kQuitRoundMs = 200;

// Ids count up over the whole process. Zero is skipped because callers read it as "no timer":
// after 0xFFFFFFFF the counter wraps to 0 and the loop takes 1.
std::uint32_t NewTimerId() {
  std::uint32_t id;
  do {
    id = ++lastTimerId;
  } while (id == 0);
  return id;
}

// The class name without its "CHx5" and kind letter, to fit the 15 bytes
// a thread name keeps: "CHx5MProtocol" runs as "Protocol".
std::string_view ThreadNameOf(std::string_view className) {
  constexpr std::string_view kPrefix = "CHx5";
  if (className.substr(0, kPrefix.size()) == kPrefix && className.size() > kPrefix.size() + 1) {
    return className.substr(kPrefix.size() + 1);
  }
  return className;
}

// Widens through a signed type so that a negative code survives in wParam: -1 becomes all ones,
// and the cast back to int gives -1 again.
std::uint64_t CodeParam(int code) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(code)); }

}  // namespace

// The ticks come out of the thread's own message wait (the queue's timers):
// a tick wakes this thread only, and changing a timer wakes nobody.
struct CHx5aThread::Timer {
  std::uint32_t id = 0;
  std::uint32_t message = 0;
  std::int64_t lParam = 0;
  bool stopping = false;  // owner's thread only
};

CHx5aThread::CHx5aThread(hx5::ThreadId ownerThreadId)
    : threadId_(hx5::NewThreadId()), ownerThreadId_(ownerThreadId) {
  CHx5aThread::ResetState();
}

CHx5aThread::~CHx5aThread() {
  // Blocks until the thread has ended but does not ask it to, so the quit request must come from
  // elsewhere.
  WaitForEnd();
  // Timers and late posters give up at once on an ended thread.
  hx5::SetThreadEnded(threadId_);

  std::map<hx5::ThreadId, Child> children;
  std::map<std::uint32_t, std::unique_ptr<Timer>> timers;
  {
    // The maps are emptied under the lock but the children joined outside it: a worker still
    // running may call ChildCount and would otherwise wait for the mutex forever.
    std::lock_guard guard(mapsMutex_);
    children.swap(children_);
    timers.swap(timers_);
  }
  for (auto& [id, child] : children) EndChild(child);
  hx5::ReleaseThreadId(threadId_);  // the queue's timers go with it
}

bool CHx5aThread::CreateThread() {
  if (thread_.joinable()) return false;
  if (!hx5::OpenMessageQueue(threadId_)) return false;
  try {
    thread_ = std::thread(&CHx5aThread::ThreadMain, this);
  } catch (const std::system_error& e) {
    hx5::CloseMessageQueue(threadId_);
    hx5::DiagLogf(hx5::Severity::kError, "%s: thread not started: %s", GetClassName(), e.what());
    return false;
  }
  return true;
}

void CHx5aThread::WaitForEnd() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    hx5::DiagLogf(hx5::Severity::kError, "%s: a thread cannot wait for its own end", GetClassName());
    return;
  }
  thread_.join();
}

void CHx5aThread::WaitAndDelete() {
  // Checked here too because WaitForEnd merely returns in this case, and the delete below would
  // free an object whose thread still runs.
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    hx5::DiagLogf(hx5::Severity::kError, "%s: a thread cannot delete itself", GetClassName());
    return;
  }
  WaitForEnd();
  delete this;
}

void CHx5aThread::ThreadMain() {
  hx5::AdoptThreadId(threadId_);
  hx5::NameCurrentThread(ThreadNameOf(GetClassName()));
  if (InitInstance()) exitCode_ = RunMessageLoop();
  hx5::SetThreadEnded(threadId_);
  // However the thread ends (an InitInstance that fails, a WM_QUIT from
  // outside), its owner must hear of it once to drop it from its child map.
  if (!ownerNotified_) {
    ownerNotified_ = true;
    NotifyOwner(exitCode_);
  }
  // The owner was sent the earlier code; the value from ExitInstance shows only in GetExitCode. An
  // owner that joins on the notice still waits for this call to finish.
  exitCode_ = ExitInstance();
  hx5::CloseMessageQueue(threadId_);
}

int CHx5aThread::RunMessageLoop() {
  hx5::ThreadMessage message;
  // Two ways out: WM_QUIT, with its code in wParam, after what was queued before it; or
  // endLoopNow_, which stops after the current message and leaves the rest unread.
  while (!endLoopNow_) {
    if (!hx5::GetMessage(message)) return static_cast<int>(message.wParam);
    Dispatch(message);
    message = {};  // frees an object the handler left
  }
  return exitCode_;
}

void CHx5aThread::Dispatch(hx5::ThreadMessage& message) {
  switch (message.message) {
    case kQuitRequest:
      OnQuitRequest(static_cast<int>(message.wParam));
      break;
    case kTimerEnded:
      OnTimerEnded(static_cast<std::uint32_t>(message.wParam));
      break;
    case kChildEnded:
      OnChildEnded(static_cast<hx5::ThreadId>(message.lParam));
      break;
    default:
      OnThreadMessage(message);
      break;
  }
}

bool CHx5aThread::PostQuit(int exitCode) { return PostQuitTo(threadId_, exitCode); }

bool CHx5aThread::PostQuitTo(hx5::ThreadId target, int exitCode) {
  if (hx5::IsThreadEnded(target)) return true;
  return PostThreadMessageWithRetry(target, kQuitRequest, CodeParam(exitCode), 0, 100);
}

bool CHx5aThread::PostMessageWithRetry(std::uint32_t message, std::uint64_t wParam,
                                       std::int64_t lParam, std::uint32_t spacingMs,
                                       hx5::AttachedObject object) {
  return PostThreadMessageWithRetry(threadId_, message, wParam, lParam, spacingMs,
                                    std::move(object));
}

// Blocks the caller while it retries: spacing 100 means up to 11 tries and about a second of
// sleep. The first try is made even if target is marked ended; the quit rounds rely on that, as
// they post to their own thread after marking it.
bool CHx5aThread::PostThreadMessageWithRetry(hx5::ThreadId target, std::uint32_t message,
                                             std::uint64_t wParam, std::int64_t lParam,
                                             std::uint32_t spacingMs, hx5::AttachedObject object) {
  if (IsQuiet() && message < kQuietLimit && message != hx5::WM_QUIT) return true;
  hx5::ThreadMessage m{message, wParam, lParam, std::move(object)};
  if (hx5::TryPostThreadMessage(target, m)) return true;
  if (spacingMs == 0) return false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (hx5::IsThreadEnded(target)) return false;
    hx5::Sleep(spacingMs);
    if (hx5::IsThreadEnded(target)) return false;
    if (hx5::TryPostThreadMessage(target, m)) return true;
  }
  return false;
}

void CHx5aThread::Quiet() { quietMode = true; }
bool CHx5aThread::IsQuiet() { return quietMode; }

void CHx5aThread::ResetState() { quitRetries_ = kQuitRetries; }

bool CHx5aThread::NotifyOwner(int code) {
  if (ownerThreadId_ == 0) return false;
  PostThreadMessageWithRetry(ownerThreadId_, kChildEnded, CodeParam(code), threadId_, 200);
  return true;
}

// Runs once per round. The ended mark tells the first round from later ones, so timers and
// children are stopped once. With one timer, round one stops it and posts the next request behind
// the timer's end notice; round two finds the map empty and finishes.
void CHx5aThread::OnQuitRequest(int exitCode) {
  bool timersRemain, childrenRemain;
  {
    std::lock_guard guard(mapsMutex_);
    timersRemain = !timers_.empty();
    childrenRemain = !children_.empty();
  }
  if (!IsEnded()) {
    OnExit(exitCode);
    if (timersRemain) StopAllTimers();
    if (childrenRemain) QuitAllChildren(exitCode);
  }
  hx5::SetThreadEnded(threadId_);

  // quitRetries_ runs from 25 down to 0, which gives the 26 rounds. At -1 the thread finishes with
  // entries still in its maps, and the destructor joins those children.
  if ((timersRemain || childrenRemain) && quitRetries_ >= 0) {
    hx5::Sleep(kQuitRoundMs);
    --quitRetries_;
    // A queue too full to take the next round must not leave the thread
    // hanging: finish now instead.
    if (PostMessageWithRetry(kQuitRequest, CodeParam(exitCode), 0, 100)) return;
  }
  FinishQuit(exitCode);
}

void CHx5aThread::FinishQuit(int exitCode) {
  // More than one quit request can be queued; only the first to get here tells the owner. Later
  // ones return, since WM_QUIT is queued or endLoopNow_ set already.
  if (ownerNotified_) return;
  ownerNotified_ = true;
  // With an owner the loop ends through WM_QUIT, after what is queued before it.
  if (NotifyOwner(exitCode) && PostMessageWithRetry(hx5::WM_QUIT, CodeParam(exitCode), 0, 100)) {
    return;
  }
  exitCode_ = exitCode;
  endLoopNow_ = true;
}

void CHx5aThread::OnTimerEnded(std::uint32_t timerId) {
  std::lock_guard guard(mapsMutex_);
  timers_.erase(timerId);
}

// The child may still be in ExitInstance when its notice is handled, so the join can hold up this
// loop for that long. It is done after the lock is released. An unknown id is ignored.
void CHx5aThread::OnChildEnded(hx5::ThreadId childId) {
  Child child;
  {
    std::lock_guard guard(mapsMutex_);
    auto it = children_.find(childId);
    if (it == children_.end()) return;
    child = std::move(it->second);
    children_.erase(it);
  }
  EndChild(child);
}

// Does nothing for an empty entry. Destroying a std::thread that is still joinable would terminate
// the process, so a worker must be joined before its entry goes.
void CHx5aThread::EndChild(Child& child) {
  if (child.thread) {
    child.thread->WaitForEnd();
    child.thread.reset();
  }
  if (child.worker.joinable()) child.worker.join();
}

void CHx5aThread::RegisterChild(std::unique_ptr<CHx5aThread> child) {
  if (!child) return;
  const hx5::ThreadId id = child->GetThreadId();
  Child replaced;
  {
    std::lock_guard guard(mapsMutex_);
    Child& slot = children_[id];
    replaced = std::move(slot);
    slot = Child{std::move(child), {}};
  }
  EndChild(replaced);
}

bool CHx5aThread::StartChildThread(std::unique_ptr<CHx5aThread> child) {
  if (!child || !child->CreateThread()) return false;
  // The child already runs and may even have ended. Its notice waits in the queue until this
  // thread is back in its loop, by when the entry exists.
  RegisterChild(std::move(child));
  return true;
}

hx5::ThreadId CHx5aThread::BeginWorkerThread(std::function<void(CHx5aThread&)> procedure) {
  const hx5::ThreadId id = hx5::NewThreadId();
  std::thread worker;
  try {
    // The worker keeps a bare pointer to this object, which must outlive it. The id is adopted
    // first because PostNotifyMessage sends the worker's current id as the map key.
    worker = std::thread([this, id, procedure = std::move(procedure)] {
      hx5::AdoptThreadId(id);
      procedure(*this);
    });
  } catch (const std::system_error& e) {
    hx5::ReleaseThreadId(id);
    hx5::DiagLogf(hx5::Severity::kError, "%s: worker not started: %s", GetClassName(), e.what());
    return 0;
  }
  std::lock_guard guard(mapsMutex_);
  children_[id] = Child{nullptr, std::move(worker)};
  return id;
}

bool CHx5aThread::PostNotifyMessage(int code) {
  return PostMessageWithRetry(kChildEnded, CodeParam(code), hx5::CurrentThreadId(), 100);
}

void CHx5aThread::QuitAllChildren(int exitCode) {
  // Pointers are collected first because each post may sleep through its retries, too long to hold
  // the mutex. Workers have no object and get no request; they must end by themselves.
  std::vector<CHx5aThread*> objects;
  {
    std::lock_guard guard(mapsMutex_);
    for (auto& [id, child] : children_) {
      if (child.thread) objects.push_back(child.thread.get());
    }
  }
  // Only this thread removes children, so the objects stay alive here.
  for (CHx5aThread* child : objects) child->PostQuit(exitCode);
}

bool CHx5aThread::SetTimerTicks(const Timer& timer, std::uint32_t periodMs) {
  // wParam carries the id, as the thread messages of a timer do.
  return hx5::SetQueueTimer(threadId_, timer.id, periodMs, timer.message, timer.id, timer.lParam);
}

std::uint32_t CHx5aThread::CreateTimer(std::uint32_t periodMs, std::uint32_t message,
                                       std::int64_t lParam) {
  auto timer = std::make_unique<Timer>();
  timer->id = NewTimerId();
  timer->message = message;
  timer->lParam = lParam;
  if (!SetTimerTicks(*timer, periodMs)) {
    hx5::DiagLogf(hx5::Severity::kError, "%s: timer not started: the thread has no message queue",
                  GetClassName());
    return 0;
  }
  const std::uint32_t id = timer->id;
  std::lock_guard guard(mapsMutex_);
  timers_[id] = std::move(timer);
  return id;
}

CHx5aThread::Timer* CHx5aThread::FindRunningTimer(std::uint32_t id) {
  std::lock_guard guard(mapsMutex_);
  auto it = timers_.find(id);
  if (it == timers_.end() || it->second->stopping) return nullptr;
  return it->second.get();  // only this thread removes timers
}

std::uint32_t CHx5aThread::StopTimer(std::uint32_t id) {
  Timer* timer = FindRunningTimer(id);
  if (!timer) return 0;
  timer->stopping = true;
  hx5::KillQueueTimer(threadId_, id);
  // The entry leaves the map when its end notice comes, after any tick
  // already queued; without a notice it leaves now.
  if (!PostMessageWithRetry(kTimerEnded, id, 0, 200)) OnTimerEnded(id);
  return id;
}

std::uint32_t CHx5aThread::SuspendTimer(std::uint32_t id) {
  Timer* timer = FindRunningTimer(id);
  if (!timer) return 0;
  // An infinite period stops the ticks but keeps the entry, so RestartTimer can resume it under
  // the same id and TimerCount still counts it.
  SetTimerTicks(*timer, hx5::INFINITE);
  return id;
}

std::uint32_t CHx5aThread::RestartTimer(std::uint32_t id, std::uint32_t periodMs,
                                        std::uint32_t message, std::int64_t lParam) {
  if (id == 0) return CreateTimer(periodMs, message, lParam);
  Timer* timer = FindRunningTimer(id);
  if (!timer) return 0;
  timer->message = message;
  timer->lParam = lParam;
  SetTimerTicks(*timer, periodMs);
  return id;
}

void CHx5aThread::StopAllTimers() {
  // StopTimer locks the same non-recursive mutex and may erase an entry, so the ids are copied
  // first.
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard guard(mapsMutex_);
    for (const auto& [id, timer] : timers_) ids.push_back(id);
  }
  for (std::uint32_t id : ids) StopTimer(id);
}

std::size_t CHx5aThread::TimerCount() const {
  std::lock_guard guard(mapsMutex_);
  return timers_.size();
}

std::size_t CHx5aThread::ChildCount() const {
  std::lock_guard guard(mapsMutex_);
  return children_.size();
}

void CHx5aThread::AcquireSingleLock(std::unique_ptr<hx5::SingleLock>& lock,
                                    hx5::CriticalSection& section) {
  lock = std::make_unique<hx5::SingleLock>(section);
  lock->Lock();
}

void CHx5aThread::ReleaseSingleLock(std::unique_ptr<hx5::SingleLock>& lock) { lock.reset(); }

int CHx5aThread::GetStaggerDelay() { return StaggerDelayFor(GetOwnAddressText()); }

int CHx5aThread::StaggerDelayFor(std::string_view ownAddressText) {
  const std::uint32_t address = hx5::Ipv4FromText(ownAddressText);
  // A last octet of 74 keeps 10 in its low 6 bits, so the result is 11 x 30 = 330. Octets 64 apart
  // share a delay.
  return static_cast<int>((address & 0x3F) + 1) * 30;
}
