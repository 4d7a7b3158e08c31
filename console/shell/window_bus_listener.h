// The console's windows as other programs reach them on the session bus:
// "HX5Console", to which a second start of the console posts the
// activation and ends, and "UPSTrellan", the main window, which the
// uninstaller asks to close or to end at once. The bus tells the sender's
// user; what a sender may ask is decided here, before the message reaches
// the window thread. Refused messages are dropped with a log line.
#pragma once

#include <QObject>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

namespace hx5console {

inline constexpr std::uint32_t kActivateMessage = 0x0006;   // the window-activation message's number
inline constexpr std::uint32_t kCloseMessage = 0x0010;      // the window-close message's number
inline constexpr std::uint32_t kForceExitMessage = 0x0463;  // end at once, asking nothing
inline constexpr char kMainWindowName[] = "UPSTrellan";

// Who may send what: activation only this user's programs; close and
// forced exit also root's (the uninstaller).
bool MayAskWindow(std::uint32_t message, std::uint32_t senderUid, std::uint32_t ownUid);

class WindowBusListener {
 public:
  // handle runs on context's thread with each accepted message.
  WindowBusListener(QObject* context, std::string windowName, std::function<void(std::uint32_t message)> handle);
  ~WindowBusListener();
  WindowBusListener(const WindowBusListener&) = delete;
  WindowBusListener& operator=(const WindowBusListener&) = delete;

  // Listens in folder. False (logged) when the socket cannot be made.
  bool Start(const std::string& folder);

 private:
  void Stop();

  QObject* context_;
  std::string windowName_;
  std::function<void(std::uint32_t)> handle_;
  std::thread thread_;
  std::uint32_t threadId_ = 0;
};

// Asks the console listening in folder to come to the front. False when
// none listens.
bool PostActivation(const std::string& folder);

}  // namespace hx5console
