/*
 * Tells whether a named window has a live owner by connecting a short-lived datagram socket to the
 * window's socket path. The service folder is tried first, then the program folders of each user,
 * up to the first hit. A socket file left by a program that ended refuses the connection and does
 * not count.
 */
#include "platform/named_window_probe.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/locations.h"
#include "platform/session_bus.h"

namespace hx5 {

namespace {

// Entries are not checked to be folders: for a plain file the later opendir or connect fails, so
// it adds nothing.
std::vector<std::string> SubFolders(const std::string& folder) {
  std::vector<std::string> found;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return found;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    found.push_back(folder + entry->d_name + "/");
  }
  closedir(dir);
  return found;
}

}  // namespace

bool IsNamedWindowListening(std::string_view windowName, const std::string& folder) {
  const std::string path = NamedWindowSocketPath(windowName, folder);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path leaves no room for the terminating zero; it is reported as not
  // listening rather than cut.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A datagram socket connects only to a bound peer.
  const bool listening = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return listening;
}

bool IsNamedWindowPresent(std::string_view windowName) {
  if (IsNamedWindowListening(windowName, ServiceBusFolder())) return true;
  for (const std::string& user : SubFolders(RootPath("run/user/"))) {
    for (const std::string& program : SubFolders(user)) {
      if (IsNamedWindowListening(windowName, program)) return true;
    }
  }
  return false;
}

}  // namespace hx5
