/*
 * Carries window messages between processes over Unix datagram sockets whose files are named after
 * the windows. PostToNamedWindow packs a message into a fixed-size datagram and SendBusDatagram
 * sends it to the path derived from the window name; Start uses the same path function, so both
 * ends meet. Start prepares the folder, binds the socket and runs ReceiveLoop on its own thread,
 * which checks each datagram, adds the sender's user id and posts it to the window. Start fills
 * the members before the thread begins and Stop joins it before closing the descriptors, so the
 * loop reads them without a lock.
 */
#include "platform/session_bus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/diag_log.h"
#include "platform/diag_log_limit.h"
#include "platform/locations.h"
#include "platform/thread_name.h"

namespace hx5 {

namespace {

bool IsFileNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '-';
}

// Least significant byte first, whatever the machine's own order: bytes 01 02 00 00 read as 0x201.
std::uint32_t ReadU32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void WriteU32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool MakeAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folder exists, belongs to this user, is writable by nobody else and
// can be passed through by everyone (so others reach the socket in it).
bool PrepareFolder(const std::string& folder) {
  if (!MakeDirectories(folder, 0711)) {
    DiagLogf(Severity::kError, "Session bus: cannot create %s: %s", folder.c_str(),
             strerror(errno));
    return false;
  }
  struct stat st;
  // lstat does not follow a link, so a symbolic link to a folder is refused too. This needs the
  // path without its trailing slash, as "dir/" would be followed.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    DiagLogf(Severity::kError, "Session bus: %s is not a folder", folder.c_str());
    return false;
  }
  // Whoever may write the folder may put a socket of their own in place
  // of the window's.
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    DiagLogf(Severity::kError,
             "Session bus: %s belongs to user %u or is writable by others (mode %03o): refused",
             folder.c_str(), static_cast<unsigned>(st.st_uid),
             static_cast<unsigned>(st.st_mode & 0777));
    return false;
  }
  // A folder with mode 0700 becomes 0711: others may pass through to a known name but not list the
  // folder.
  const mode_t reachable = st.st_mode | S_IXGRP | S_IXOTH;
  if (reachable != st.st_mode && chmod(folder.c_str(), reachable & 07777) != 0) {
    DiagLogf(Severity::kError, "Session bus: cannot open %s to other users: %s", folder.c_str(),
             strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

std::string ServiceBusFolder() { return RootPath("run/hx5uc/"); }

std::string NamedWindowSocketPath(std::string_view windowName, std::string_view folder) {
  // "My Window" gives "My_Window.wnd" and ".x" gives "_.x.wnd". As '/' is replaced too, the file
  // cannot land outside the folder.
  std::string file(windowName);
  for (char& c : file) {
    if (!IsFileNameByte(c)) c = '_';
  }
  if (file.empty() || file.front() == '.') file.insert(file.begin(), '_');
  std::string path = WithoutTrailingSlashes(std::string(folder));
  return path + "/" + file + ".wnd";
}

bool NamedWindowListener::Start(std::string_view windowName, WindowHandle window,
                                PrivilegeTest isPrivileged, std::string folder) {
  // A running listener must end first, as its thread uses the members set below; a failed Start
  // therefore leaves none running.
  Stop();
  folder = WithoutTrailingSlashes(std::move(folder));
  const std::string path = NamedWindowSocketPath(windowName, folder);
  sockaddr_un address;
  if (!MakeAddress(path, address)) {
    DiagLogf(Severity::kError, "Session bus: socket path %s is too long", path.c_str());
    return false;
  }
  if (!PrepareFolder(folder)) return false;

  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      DiagLogf(Severity::kError, "Session bus: %s exists and is no socket: refused", path.c_str());
      return false;
    }
    unlink(path.c_str());  // left by a program that ended without removing it
  }

  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    DiagLogf(Severity::kError, "Session bus: no socket: %s", strerror(errno));
    return false;
  }
  const int on = 1;
  // SO_PASSCRED comes before bind so that the first datagram to arrive already carries its sender.
  // Sending needs write permission on the socket file, hence 0666 once bind has made it. The last
  // lstat notes the inode by which Stop knows its own socket.
  if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      chmod(path.c_str(), 0666) != 0 || lstat(path.c_str(), &st) != 0) {
    DiagLogf(Severity::kError, "Session bus: cannot listen on %s: %s", path.c_str(),
             strerror(errno));
    close(fd);
    return false;
  }
  const int stopFd = eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0) {
    DiagLogf(Severity::kError, "Session bus: no stop event: %s", strerror(errno));
    close(fd);
    unlink(path.c_str());
    return false;
  }

  path_ = path;
  windowName_ = std::string(windowName);
  window_ = window;
  isPrivileged_ = std::move(isPrivileged);
  fd_ = fd;
  stopFd_ = stopFd;
  socketInode_ = st.st_ino;
  thread_ = std::thread(&NamedWindowListener::ReceiveLoop, this);
  return true;
}

void NamedWindowListener::Stop() {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  // The event is never read back, so it stays readable and the loop sees it even if it is busy
  // with a datagram now. Stop must not run on the listener thread, for instance from the privilege
  // test, as the thread cannot join itself.
  if (write(stopFd_, &one, sizeof one) < 0) {
    DiagLogf(Severity::kError, "Session bus: cannot stop the listener of %s: %s", path_.c_str(),
             strerror(errno));
  }
  if (thread_.joinable()) thread_.join();
  close(fd_);
  close(stopFd_);
  fd_ = stopFd_ = -1;
  // Only our own socket: another instance may have taken the name since.
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0 && st.st_ino == socketInode_) unlink(path_.c_str());
}

void NamedWindowListener::ReceiveLoop() {
  NameCurrentThread("bus-listener");
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      DiagLogf(Severity::kError, "Session bus %s: %s; the listener ends", path_.c_str(),
               strerror(errno));
      return;
    }
    // Tested before the socket, so steady traffic cannot hold up Stop; datagrams still queued are
    // left unread.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;

    unsigned char bytes[kBusDatagramSize + 1];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec io{bytes, sizeof bytes};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    // MSG_TRUNC returns the full length of a datagram even when it was cut to fit, so an oversized
    // one fails the exact size test below. MSG_DONTWAIT sends the loop back to poll when nothing
    // is there, where the stop event can still wake it.
    const ssize_t n = recvmsg(fd_, &header, MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) {
        DiagLogf(Severity::kError, "Session bus %s: %s", path_.c_str(), strerror(errno));
      }
      continue;
    }

    const ucred* credentials = nullptr;
    // The kernel supplies this control data, so the user id does not depend on the payload.
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        credentials = reinterpret_cast<const ucred*>(CMSG_DATA(c));
      }
    }
    if (!credentials) {
      DiagLogLimitedf(Severity::kWarning, "unknown", "bus: no sender",
                      "Session bus %s: datagram without sender dropped", path_.c_str());
      continue;
    }
    const std::uint32_t uid = credentials->uid;
    const std::string sender = "uid " + std::to_string(uid);
    if (static_cast<std::size_t>(n) != kBusDatagramSize || ReadU32(bytes) != kBusMagic) {
      DiagLogLimitedf(Severity::kWarning, sender, "bus: malformed datagram",
                      "Session bus %s: malformed datagram (%zd bytes) from uid %u dropped",
                      path_.c_str(), n, static_cast<unsigned>(uid));
      continue;
    }
    MessageOrigin origin;
    origin.otherProcess = true;
    origin.uid = uid;
    // Without a privilege test no sender counts as privileged.
    origin.privileged = isPrivileged_ && isPrivileged_(uid);
    // The last word turns signed here: 0xFFFFFFFF arrives as -1. A refused message is dropped
    // without a retry, and the sender is not told.
    if (!PostWindowMessage(window_, ReadU32(bytes + 4), ReadU32(bytes + 8),
                           static_cast<std::int32_t>(ReadU32(bytes + 12)), {}, origin)) {
      DiagLogLimitedf(Severity::kWarning, sender, "bus: window busy",
                      "Session bus %s: window gone or busy; message %#x from uid %u dropped",
                      path_.c_str(), static_cast<unsigned>(ReadU32(bytes + 4)),
                      static_cast<unsigned>(uid));
    }
  }
}

bool SendBusDatagram(std::string_view windowName, const void* bytes, std::size_t size,
                     const std::string& folder) {
  sockaddr_un address;
  if (!MakeAddress(NamedWindowSocketPath(windowName, folder), address)) return false;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t sent;
  do {
    // A full queue fails at once instead of blocking the caller.
    sent = sendto(fd, bytes, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&address),
                  sizeof address);
  } while (sent < 0 && errno == EINTR);
  close(fd);
  // True means the socket took the datagram, not that the window got the message; ReceiveLoop may
  // still drop it.
  return sent == static_cast<ssize_t>(size);
}

bool PostToNamedWindow(std::string_view windowName, std::uint32_t message, std::uint32_t wParam,
                       std::uint32_t lParam, const std::string& folder) {
  unsigned char bytes[kBusDatagramSize];
  // Four words at offsets 0, 4, 8 and 12, where ReceiveLoop reads them.
  WriteU32(bytes, kBusMagic);
  WriteU32(bytes + 4, message);
  WriteU32(bytes + 8, wParam);
  WriteU32(bytes + 12, lParam);
  return SendBusDatagram(windowName, bytes, sizeof bytes, folder);
}

}  // namespace hx5
