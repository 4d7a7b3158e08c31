/*
 * Receives messages for a named window on a thread of its own and hands the permitted ones to the
 * context object's thread. Start creates the thread and waits for it to report whether the
 * listener came up; Stop closes the message queue, which ends the thread's loop, and joins it.
 * BridgeWindow applies MayAskWindow to each message before anything is queued for the handler.
 */
#include "console/shell/window_bus_listener.h"

#include <unistd.h>

#include <future>

#include "console/shell/console_instance.h"
#include "platform/diag_log.h"
#include "platform/session_bus.h"
#include "platform/thread_messages.h"
#include "platform/window.h"

namespace hx5console {

namespace {

constexpr std::time_t kRefusalLogInterval = 60;

class BridgeWindow : public hx5::Window {
 public:
  BridgeWindow(QObject* context, const std::string& name, const std::function<void(std::uint32_t)>& handle)
      : context_(context), name_(name), handle_(handle) {}

 protected:
  std::int64_t WindowProc(hx5::WindowMessage& message) override {
    if (!MayAskWindow(message.message, message.origin.uid, getuid())) {
      const std::time_t now = std::time(nullptr);
      // One time stamp serves all senders and messages of this window. After a line at second
      // 1000, a refusal at 1059 is silent and one at 1060 is logged; the initial 0 lets the first
      // refusal through.
      if (now - lastRefusalLog_ >= kRefusalLogInterval) {
        lastRefusalLog_ = now;
        hx5::DiagLogf(hx5::Severity::kWarning, "Console: window %s refused message 0x%x of user %u", name_.c_str(),
                      message.message, message.origin.uid);
      }
      return 0;
    }
    const std::uint32_t taken = message.message;
    // The queued call owns a copy of the handler, because this window lives on the listening
    // thread's stack and may be gone when the call runs. The 1 returned below means queued, not
    // yet handled.
    auto handle = handle_;
    QMetaObject::invokeMethod(context_, [handle, taken] { handle(taken); }, Qt::QueuedConnection);
    return 1;
  }

 private:
  QObject* context_;
  std::string name_;
  std::function<void(std::uint32_t)> handle_;
  std::time_t lastRefusalLog_ = 0;
};

}  // namespace

bool MayAskWindow(std::uint32_t message, std::uint32_t senderUid, std::uint32_t ownUid) {
  switch (message) {
    case kActivateMessage:
      return senderUid == ownUid;
    case kCloseMessage:
    case kForceExitMessage:
      return senderUid == ownUid || senderUid == 0;
    // Unlisted numbers are refused, even from the same user; a new message needs its own case
    // here.
    default:
      return false;
  }
}

WindowBusListener::WindowBusListener(QObject* context, std::string windowName,
                                     std::function<void(std::uint32_t)> handle)
    : context_(context), windowName_(std::move(windowName)), handle_(std::move(handle)) {}

WindowBusListener::~WindowBusListener() { Stop(); }

bool WindowBusListener::Start(const std::string& folder) {
  // Assigning to a std::thread that is still joinable would terminate the program, so an earlier
  // run is ended first.
  Stop();
  // Chosen here rather than in the thread, so that Stop can close the queue from outside.
  threadId_ = hx5::NewThreadId();
  std::promise<bool> started;
  std::future<bool> result = started.get_future();
  // started is a local of Start, captured by reference; Start waits in result.get() until the
  // value is set, and the thread must not use it afterwards.
  thread_ = std::thread([this, folder, &started] {
    hx5::AdoptThreadId(threadId_);
    hx5::OpenMessageQueue(threadId_);
    BridgeWindow window(context_, windowName_, handle_);
    hx5::NamedWindowListener listener;
    const bool listening = listener.Start(windowName_, window.Handle(), [](std::uint32_t) { return false; }, folder);
    started.set_value(listening);
    if (!listening) return;
    hx5::ThreadMessage message;
    // The body is empty: the loop keeps window and listener alive until the queue is closed.
    while (hx5::GetMessage(message)) {
    }
  });
  const bool listening = result.get();
  // The thread function has returned, but the thread still has to be joined.
  if (!listening) Stop();
  return listening;
}

void WindowBusListener::Stop() {
  if (!thread_.joinable()) return;
  hx5::CloseMessageQueue(threadId_);  // ends its GetMessage
  thread_.join();
}

bool PostActivation(const std::string& folder) {
  return hx5::PostToNamedWindow(kInstanceName, kActivateMessage, 0, 0, folder);
}

}  // namespace hx5console
