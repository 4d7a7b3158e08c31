#include "support/network_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/child_process.h"

namespace hx5test {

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
