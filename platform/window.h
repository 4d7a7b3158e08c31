// Windows as the programs use them without a desktop: an object bound to
// the message loop of the thread that creates it, with a message handler.
// Any thread reaches a window by its handle: a posted message waits in the
// window thread's queue and runs when that thread's GetMessage or
// PeekMessage comes to it; a sent message runs there while the sender
// waits, up to a time-out. Timers post WM_TIMER to the window. Handles are
// never handed out twice, so a message to a window that is gone is dropped.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "platform/thread_messages.h"

namespace hx5 {

using WindowHandle = std::uint32_t;  // 0: no window

inline constexpr std::uint32_t WM_CREATE = 0x0001;
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_QUERYENDSESSION = 0x0011;
inline constexpr std::uint32_t WM_ENDSESSION = 0x0016;
inline constexpr std::uint32_t WM_COPYDATA = 0x004A;
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;
inline constexpr std::uint32_t WM_KEYUP = 0x0101;
inline constexpr std::uint32_t WM_CHAR = 0x0102;
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t WM_POWERBROADCAST = 0x0218;
inline constexpr std::uint32_t PBT_APMSUSPEND = 4;
inline constexpr std::uint32_t PBT_APMRESUMESUSPEND = 7;

// Where a message came from. Messages of this process are trusted; one
// from another process (session bus, relay) carries what its transport
// learnt of the sender.
struct MessageOrigin {
  bool otherProcess = false;
  std::uint32_t uid = 0;    // the sending process's user
  bool privileged = false;  // the sender passed the privilege test
  std::uint16_t port = 0;   // the sending socket on 127.0.0.1; 0 when not over UDP
};

struct WindowMessage {
  std::uint32_t message = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
  AttachedObject object;  // data that travels with the message; the handler may take it
  MessageOrigin origin;
};

struct WindowCore;  // what the process-wide window table keeps of a window

class Window {
 public:
  // Bound to the calling thread, whose loop must run GetMessage or
  // PeekMessage for the window to get posted and sent messages.
  Window();
  // On the window's thread. Ends its timers; later messages are dropped.
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowHandle Handle() const { return handle_; }
  ThreadId OwnerThreadId() const { return thread_; }

  // Timers, on the window's thread: WM_TIMER with wParam = id every
  // periodMs of the time source; at most one per timer waits in the queue,
  // as a busy thread must not drown in ticks. Setting an id that runs
  // restarts it with the new period. False when the timer cannot start,
  // or (KillTimer) when no such timer runs.
  bool SetTimer(std::uint32_t id, std::uint32_t periodMs);
  bool KillTimer(std::uint32_t id);

 protected:
  friend class WindowDelivery;
  virtual std::int64_t WindowProc(WindowMessage& message) = 0;

 private:
  struct Timer;

  const WindowHandle handle_;
  const ThreadId thread_;
  std::shared_ptr<WindowCore> core_;
  std::map<std::uint32_t, std::unique_ptr<Timer>> timers_;
};

// True while a window has this handle.
bool IsWindow(WindowHandle window);
// Queues the message for the window; false (object freed) when there is no
// such window or its thread's queue is closed or full.
bool PostWindowMessage(WindowHandle window, std::uint32_t message, std::uint64_t wParam = 0,
                       std::int64_t lParam = 0, AttachedObject object = {},
                       MessageOrigin origin = {});
// Runs the message on the window's thread (at once when that is the
// calling thread) and answers the handler's result; nullopt when there is
// no such window, its queue is closed or full, or the handler has not
// finished within timeoutMs. A message whose handler has not started by
// then is not delivered at all. The object travels with the message, so
// a time-out leaves nothing dangling.
std::optional<std::int64_t> SendWindowMessageTimeout(WindowHandle window, std::uint32_t message,
                                                     std::uint64_t wParam, std::int64_t lParam,
                                                     std::uint32_t timeoutMs,
                                                     AttachedObject object = {},
                                                     MessageOrigin origin = {});

}  // namespace hx5
