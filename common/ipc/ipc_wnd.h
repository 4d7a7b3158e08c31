// CIpcWnd: the hidden window through which the service takes the local
// status monitor's requests and sends its records back (over the loopback
// bridge), and which closes the desktop's programs before a shutdown. It
// also turns the system's events into thread messages for its owner: an
// end request (0x7F00) into 2133, a resume into 2141, the end of the
// application close into 2143.
//
// The window lives on its owner's thread: it is created there, and that
// thread's message loop runs it. Its owner is a thread (the service's
// control) or a window (the monitor's frame), and which requests it passes
// on, and from whom, is given at construction.
//
// Messages from other processes (the session bus, relayed by the bridge)
// are trusted for nothing but the end request, and that only from a
// privileged sender; suspend and resume come from the power-event source
// alone. Everything else from outside is dropped with a log line.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/ipc/app_close_loop.h"
#include "common/ipc/local_udp.h"
#include "common/ipc/window_rule_list.h"
#include "platform/power_events.h"
#include "platform/session_bus.h"
#include "platform/window.h"

class CHx5aThread;
class CIpcData;

// Which records the window passes on, and from whom.
struct IpcAcceptance {
  enum class From { kAnyone, kPrivileged };
  std::map<std::uint32_t, From> codes;

  // The service: the monitor's requests 2225-2247 but 2231 and 2243;
  // those that store settings, run commands or tests only from privileged
  // senders.
  static IpcAcceptance Service();
  // The monitor: the service's notifications and the replies it waits for.
  static IpcAcceptance Monitor();
};

struct IpcWndSettings {
  std::string windowName;
  std::string className = "Hx5IpcWndClass";
  std::string ownPortEntry;   // services-file entry the bridge binds ("": a free port)
  std::string peerPortEntry;  // entry of the one peer ("": answer whoever asks)
  std::string busFolder;      // where the window listens by name ("": not on the bus)
  IpcAcceptance acceptance;

  // "HalvoNEX UPS Controller" on "hx5umb", on the service's bus.
  static IpcWndSettings Service();
};

class CIpcWnd : public hx5::Window, public LocalUdpReceiver {
 public:
  using DesktopId = hx5::DesktopWindows::Id;

  static constexpr std::uint32_t kEndRequest = 0x7F00;
  static constexpr std::uint32_t kStopMessage = 2133;
  static constexpr std::uint32_t kResumeMessage = 2141;
  static constexpr std::uint32_t kCloseDoneMessage = 2143;
  static constexpr std::uint32_t kCloseTimerId = 0;
  static constexpr std::uint32_t kCloseTimerMs = 500;
  static constexpr std::uint32_t kDeliveryTimeoutMs = 1000;  // the bridge's sends to the window
  static constexpr std::uint32_t kSuspendTimeoutMs = 10000;  // covers the pause of a suspend
  static constexpr std::uint32_t kUnknownUid = 0xFFFFFFFF;

  // On the owner's thread. Starts the bridge, the power events and, with a
  // bus folder, listening by name. The newest window is the process's IPC
  // window.
  CIpcWnd(CHx5aThread& ownerThread, IpcWndSettings settings);
  CIpcWnd(hx5::WindowHandle ownerWindow, IpcWndSettings settings);
  // On the owner's thread: stops the events, the bus and the bridge.
  ~CIpcWnd() override;

  // The process's IPC window; null when there is none.
  static CIpcWnd* Current();

  // Sends record to the peer (reply state 1 when it names a reply target
  // and message, else 0). 1 when sent, 0 when there is no peer yet or the
  // bridge fails.
  int SendData(CIpcData& record);
  // Sends record back as the reply to its request (state 1 with a reply
  // target), to the port the request came from. 1 when sent, else 0.
  int SendIpcReply(CIpcData& record);
  // SendIpcReply through window, when it is still a live IPC window; 0
  // otherwise (the record outlived the window).
  static int ReplyThrough(CIpcWnd* window, CIpcData& record);

  // Reads the window rules and starts the application close: its 500-ms
  // timer runs from here until the close is done, never before. On the
  // owner's thread.
  bool LoadWindowRules();
  bool IsCloseRequested() const { return rulesLoaded_; }
  // The close is done: 2143 to the owner thread; without one, the machine
  // is shut down.
  void OnQuit();

  void AddProtectedWindow(DesktopId window) { closeLoop_.AddProtectedWindow(window); }
  bool IsClosableWindow(DesktopId window) { return closeLoop_.IsClosableWindow(window, rules_); }
  CHx5mAppCloseLoop& CloseLoop() { return closeLoop_; }
  CHx5mWindowRuleList& Rules() { return rules_; }

  // Replaces the power-event source (tests).
  void UsePowerEvents(std::unique_ptr<hx5::PowerEvents> events);

  CLocalUdpBridge& Bridge() { return bridge_; }
  const std::string& WindowName() const { return settings_.windowName; }
  bool IsOnBus() const { return bus_.IsListening(); }

  // The bridge's side (its receive thread): each block and relayed
  // message goes to the window's thread, waiting at most 1000 ms.
  bool OnLocalUdpBlock(std::uint32_t code, const std::uint8_t* record, std::size_t size,
                       const LocalUdpSender& sender) override;
  bool OnLocalUdpMessage(LocalUdpDelivery mode, std::uint32_t message, std::uint32_t wParam,
                         std::uint32_t lParam, const LocalUdpSender& sender) override;

 protected:
  std::int64_t WindowProc(hx5::WindowMessage& message) override;

 private:
  struct IncomingRecord;

  void Start();
  std::int64_t OnCopyData(IncomingRecord& incoming);
  std::int64_t OnOtherProcessMessage(const hx5::WindowMessage& message);
  void OnPowerBroadcast(std::uint64_t event);
  void OnCloseTimer();
  bool PostToOwner(std::uint32_t message, hx5::AttachedObject object = {});

  IpcWndSettings settings_;
  CHx5aThread* ownerThread_ = nullptr;
  hx5::WindowHandle ownerWindow_ = 0;
  CHx5mWindowRuleList rules_;
  bool rulesLoaded_ = false;
  bool closeTimerRunning_ = false;
  bool closeDone_ = false;
  CHx5mAppCloseLoop closeLoop_;
  CLocalUdpBridge bridge_;
  hx5::NamedWindowListener bus_;
  std::unique_ptr<hx5::PowerEvents> powerEvents_;
};
