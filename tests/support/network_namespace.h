// A network namespace of the test's own: the calling thread, and every
// thread and process it starts from then on, see only a loopback interface
// (up) and what the test adds to it with `ip`. The thread returns to its
// namespace when the object goes. Needs root.
#pragma once

#include <string>
#include <vector>

namespace hx5test {

class ScopedNetworkNamespace {
 public:
  ScopedNetworkNamespace();
  ~ScopedNetworkNamespace();
  ScopedNetworkNamespace(const ScopedNetworkNamespace&) = delete;
  ScopedNetworkNamespace& operator=(const ScopedNetworkNamespace&) = delete;

  // Whether the namespace was made; why not otherwise.
  bool ok() const { return ok_; }
  const std::string& problem() const { return problem_; }

  // Runs "ip args..." inside; true when it succeeded.
  bool Ip(const std::vector<std::string>& args) const;

 private:
  int saved_ = -1;
  bool ok_ = false;
  std::string problem_;
};

}  // namespace hx5test
