/*
 * Makes network namespaces with unshare and moves the calling thread in and out of them with
 * setns. The held kind makes one through a scoped object, keeps a descriptor on it, and lets the
 * thread return as its constructor ends; each later Ip call enters only for its own duration. A
 * namespace belongs to a thread, hence /proc/thread-self rather than /proc/self.
 */
#include "support/network_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/child_process.h"

namespace hx5test {

NetworkNamespace::NetworkNamespace() {
  ScopedNetworkNamespace made;
  if (!made.ok()) {
    problem_ = made.problem();
    return;
  }
  // The scoped object is still alive here, so this opens the new namespace; once its destructor
  // has moved the thread back, this descriptor keeps the namespace in being.
  fd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) problem_ = std::string("the namespace cannot be held: ") + std::strerror(errno);
}

NetworkNamespace::~NetworkNamespace() {
  if (fd_ >= 0) close(fd_);
}

std::string NetworkNamespace::Path() const {
  return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd_);
}

bool NetworkNamespace::Ip(const std::vector<std::string>& args) const {
  const Inside inside(*this);
  if (!inside.ok()) return false;
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunToEnd(argv) == 0;
}

NetworkNamespace::Inside::Inside(const NetworkNamespace& space) {
  saved_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  // Stays false unless both descriptors exist and the switch worked, so the destructor switches
  // back only after a real entry.
  entered_ = saved_ >= 0 && space.fd_ >= 0 && setns(space.fd_, CLONE_NEWNET) == 0;
}

NetworkNamespace::Inside::~Inside() {
  if (saved_ < 0) return;
  if (entered_) setns(saved_, CLONE_NEWNET);
  close(saved_);
}

ScopedNetworkNamespace::ScopedNetworkNamespace() {
  saved_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (saved_ < 0) {
    problem_ = std::string("the namespace cannot be kept: ") + std::strerror(errno);
    return;
  }
  if (unshare(CLONE_NEWNET) != 0) {
    problem_ = std::string("unshare: ") + std::strerror(errno);
    return;
  }
  ok_ = true;
  if (!Ip({"link", "set", "lo", "up"})) {
    problem_ = "ip link set lo up failed";
    ok_ = false;
  }
}

ScopedNetworkNamespace::~ScopedNetworkNamespace() {
  if (saved_ >= 0) {
    setns(saved_, CLONE_NEWNET);
    close(saved_);
  }
}

bool ScopedNetworkNamespace::Ip(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunToEnd(argv) == 0;
}

}  // namespace hx5test
