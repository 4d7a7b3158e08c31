// Thread messages: every message-driven thread owns a queue, found by its
// 32-bit thread id in a process-wide registry. Posters name the thread by
// id only, never through an object that may already be deleted.
//
// An id exists before its queue: a thread started for a reserved id can be
// posted to once its queue is open. A post fails when the id has no open
// queue (not open yet, closed, thread gone) or kMaxPendingMessages wait.
// A message may carry one object; it belongs to the message, so whoever
// drops the message (failed post, closed queue, a receiver that does not
// take it) frees the object with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace hx5 {

using ThreadId = std::uint32_t;  // 0: no thread

inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_USER = 0x0400;
inline constexpr std::size_t kMaxPendingMessages = 10000;

// An owning pointer to an object of any type. Take it back as the type it
// was attached as; any other type gives null and leaves the object here.
class AttachedObject {
 public:
  AttachedObject() = default;
  template <class T>
  AttachedObject(std::unique_ptr<T> object)  // implicit: a post takes the unique_ptr as it is
      : object_(object.release()), deleter_(&Delete<T>), type_(&kTypeTag<T>) {}
  AttachedObject(AttachedObject&& other) noexcept { *this = std::move(other); }
  AttachedObject& operator=(AttachedObject&& other) noexcept;
  ~AttachedObject() { Reset(); }

  explicit operator bool() const { return object_ != nullptr; }

  template <class T>
  T* Get() const {
    return type_ == &kTypeTag<T> ? static_cast<T*>(object_) : nullptr;
  }

  template <class T>
  std::unique_ptr<T> Take() {
    T* object = Get<T>();
    if (object) {
      object_ = nullptr;
      deleter_ = nullptr;
      type_ = nullptr;
    }
    return std::unique_ptr<T>(object);
  }

  void Reset();  // frees the object

 private:
  template <class T>
  static inline const char kTypeTag = 0;  // its address names the type
  template <class T>
  static void Delete(void* object) {
    delete static_cast<T*>(object);
  }

  void* object_ = nullptr;
  void (*deleter_)(void*) = nullptr;
  const void* type_ = nullptr;
};

struct ThreadMessage {
  std::uint32_t message = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
  AttachedObject object;
};

// The calling thread's id. A thread that was not started for a reserved id
// gets a new one on its first call; ids are never handed out twice while
// in use.
ThreadId CurrentThreadId();
// Reserves a new id, without a queue, for a thread about to be started.
ThreadId NewThreadId();
// Called first on a thread started for a reserved id: makes it the calling
// thread's id. When the thread ends, its queue is closed and its id gone.
void AdoptThreadId(ThreadId id);
// Forgets an id (a reserved id whose thread never started). Harmless when
// the id is already gone.
void ReleaseThreadId(ThreadId id);

// Opens the queue of id (again, after a close); false when the id is
// unknown. Usually called by or for the thread itself before it reads.
bool OpenMessageQueue(ThreadId id);
// Closes the queue of id: later posts fail, waiting messages and their
// objects are freed, a GetMessage blocked on it returns false.
void CloseMessageQueue(ThreadId id);
bool HasMessageQueue(ThreadId id);
// Messages waiting in the queue of id; 0 without an open queue.
std::size_t PendingMessageCount(ThreadId id);

// The ended mark of a thread, kept here so that posters can read it by id.
// An id that is gone (or was never handed out) counts as ended.
void SetThreadEnded(ThreadId id);
bool IsThreadEnded(ThreadId id);

// Appends a message to the queue of id. On failure the object is freed.
bool PostThreadMessage(ThreadId id, std::uint32_t message, std::uint64_t wParam = 0,
                       std::int64_t lParam = 0, AttachedObject object = {});
// As PostThreadMessage, for callers that retry: on success the message
// (and its object) moves into the queue; on failure it stays with the caller.
bool TryPostThreadMessage(ThreadId id, ThreadMessage& message);

// Work for the thread that owns the queue, such as a message for one of
// its windows (platform/window.h). GetMessage and PeekMessage run it on
// that thread, in queue order, and go on waiting: callers never see it.
// A task still queued when the queue closes is dropped unrun. False when
// id has no open queue or the queue is full.
inline constexpr std::uint32_t kThreadTaskMessage = 0x7F10;
bool PostThreadTask(ThreadId id, std::function<void()> task);

// Timers kept with a thread's queue, so that they need no thread of their
// own and wake nobody between ticks: once a timer's period has passed, its
// message is in the queue as though it had been posted then, one for each
// period passed (a busy thread finds them all), and the thread's wait for
// messages lasts only until its next timer is due. Changing a timer wakes
// the owner only when it waits meanwhile. Timer numbers are the caller's.
// Sets timer of the queue of id: message with wParam and lParam every
// periodMs of the time source, counted from now (INFINITE: held, nothing
// comes until it is set again). Setting a timer again replaces it. False
// when id has no open queue.
bool SetQueueTimer(ThreadId id, std::uint32_t timer, std::uint32_t periodMs,
                   std::uint32_t message, std::uint64_t wParam = 0, std::int64_t lParam = 0);
// Removes the timer; a tick already in the queue stays there. False when
// there is no such timer.
bool KillQueueTimer(ThreadId id, std::uint32_t timer);

// Takes the next message of the calling thread's queue, waiting for one.
// False for WM_QUIT (its wParam is the exit code), and when the calling
// thread has no open queue or it is closed (message is then WM_QUIT with 0).
bool GetMessage(ThreadMessage& message);
// Takes the next message if one comes within waitMs (0: only look);
// WM_QUIT is returned like any other message.
bool PeekMessage(ThreadMessage& message, std::uint32_t waitMs = 0);

}  // namespace hx5
