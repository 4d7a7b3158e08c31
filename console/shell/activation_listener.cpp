/*
 * Runs a thread whose named window turns an activation message from another process into a queued
 * call on the Qt thread. Start waits on a promise for that thread's result, and Stop ends its
 * message loop and joins it. PostActivation is the sending side, using the same window name and
 * message number.
 */
#include "console/shell/activation_listener.h"

#include <future>

#include "console/shell/console_instance.h"
#include "platform/diag_log.h"
#include "platform/session_bus.h"
#include "platform/thread_messages.h"
#include "platform/window.h"

namespace hx5console {

namespace {

class BridgeWindow : public hx5::Window {
 public:
  BridgeWindow(QObject* context, const std::function<void()>& activate) : context_(context), activate_(activate) {}

 protected:
  std::int64_t WindowProc(hx5::WindowMessage& message) override {
    if (message.message != kActivateMessage) return 0;
    // Only this user's programs reach the socket: its folder is closed to others.
    QMetaObject::invokeMethod(context_, activate_, Qt::QueuedConnection);
    return 1;
  }

 private:
  QObject* context_;
  std::function<void()> activate_;
};

}  // namespace

ActivationListener::ActivationListener(QObject* context, std::function<void()> activate)
    : context_(context), activate_(std::move(activate)) {}

ActivationListener::~ActivationListener() { Stop(); }

bool ActivationListener::Start(const std::string& folder) {
  // Assigning to thread_ while it is still joinable would end the program.
  Stop();
  // Made here, not on the new thread, so that Stop can name the queue to close.
  threadId_ = hx5::NewThreadId();
  std::promise<bool> started;
  std::future<bool> result = started.get_future();
  thread_ = std::thread([this, folder, &started] {
    hx5::AdoptThreadId(threadId_);
    hx5::OpenMessageQueue(threadId_);
    // Window and listener live on this thread's stack and are gone before the join in Stop
    // returns.
    BridgeWindow window(context_, activate_);
    hx5::NamedWindowListener listener;
    const bool listening = listener.Start(kInstanceName, window.Handle(),
                                          [](std::uint32_t) { return false; }, folder);
    started.set_value(listening);
    if (!listening) return;
    hx5::ThreadMessage message;
    while (hx5::GetMessage(message)) {
    }
  });
  listening_ = result.get();
  // The thread leaves by itself after a failure but must still be joined.
  if (!listening_) Stop();
  return listening_;
}

void ActivationListener::Stop() {
  if (!thread_.joinable()) return;
  hx5::CloseMessageQueue(threadId_);  // ends its GetMessage
  thread_.join();
  listening_ = false;
}

bool PostActivation(const std::string& folder) {
  return hx5::PostToNamedWindow(kInstanceName, kActivateMessage, 0, 0, folder);
}

}  // namespace hx5console
