// The session bus: how a program reaches a named window of another
// program, as a window lookup by name does on a desktop. A program that
// owns a named window listens on a Unix datagram socket named after the
// window in a bus folder (the service's: "run/hx5uc/" under the root);
// posting to that window sends one datagram there. The socket is writable
// by every user: the receiver learns the sender's user from the kernel
// (SO_PASSCRED), never from the datagram, and the window decides what a
// sender may do.
//
// A datagram is 16 bytes, little-endian: u32 magic "HX5W", u32 message,
// u32 wParam, u32 lParam. Others are dropped with a log line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/window.h"

namespace hx5 {

inline constexpr std::uint32_t kBusMagic = 0x57355848;  // "HX5W"
inline constexpr std::size_t kBusDatagramSize = 16;

// RootPath("run/hx5uc/").
std::string ServiceBusFolder();
// The socket of a named window in folder. Bytes of the name other than
// letters, digits, '.', '-' and '_' become '_'.
std::string NamedWindowSocketPath(std::string_view windowName, std::string_view folder);

class NamedWindowListener {
 public:
  // Whether the sending user may do what needs a privileged sender.
  using PrivilegeTest = std::function<bool(std::uint32_t uid)>;

  NamedWindowListener() = default;
  ~NamedWindowListener() { Stop(); }
  NamedWindowListener(const NamedWindowListener&) = delete;
  NamedWindowListener& operator=(const NamedWindowListener&) = delete;

  // Binds the window's socket in folder (a stale socket there is replaced;
  // the folder is created, and opened for others to reach the socket, but
  // never made writable to them) and posts every well-formed datagram to
  // window, as from another process with the sender's uid and privilege.
  // False, with a log line, when the socket cannot be made; the folder
  // must belong to this process's user and be writable by nobody else.
  bool Start(std::string_view windowName, WindowHandle window, PrivilegeTest isPrivileged,
             std::string folder = ServiceBusFolder());
  // Stops listening and removes the socket. Harmless when not started.
  void Stop();
  bool IsListening() const { return fd_ >= 0; }
  const std::string& socketPath() const { return path_; }

 private:
  void ReceiveLoop();

  std::string path_;
  std::string windowName_;
  WindowHandle window_ = 0;
  PrivilegeTest isPrivileged_;
  int fd_ = -1;
  int stopFd_ = -1;
  std::uint64_t socketInode_ = 0;
  std::thread thread_;
};

// Posts message to the named window of another program. False when no
// program listens there (or the datagram cannot be sent).
bool PostToNamedWindow(std::string_view windowName, std::uint32_t message, std::uint32_t wParam,
                       std::uint32_t lParam, const std::string& folder = ServiceBusFolder());
// Sends raw bytes to the named window's socket (tests of malformed
// datagrams). False when they did not go out whole.
bool SendBusDatagram(std::string_view windowName, const void* bytes, std::size_t size,
                     const std::string& folder = ServiceBusFolder());

}  // namespace hx5
