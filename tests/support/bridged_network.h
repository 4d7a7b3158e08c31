// A LAN of several PCs on this machine: a bridge in a network namespace
// of its own and, for each PC, a namespace joined to it by a veth pair,
// its "eth0" at the PC's address in 198.51.100.0/24. Every namespace is
// the test's own and unnamed (support/network_namespace.h), so tests run
// in parallel without clashing names, and the kernel removes namespaces,
// veths and bridge with the test, however it ends. Needs root.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/network_namespace.h"

namespace hx5test {

inline constexpr char kLanPrefix[] = "198.51.100.";

class BridgedNetwork {
 public:
  BridgedNetwork();
  BridgedNetwork(const BridgedNetwork&) = delete;
  BridgedNetwork& operator=(const BridgedNetwork&) = delete;

  bool ok() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }

  // A new namespace on the bridge at address ("198.51.100.n"); nullptr,
  // with problem() telling why, when it could not be made. The network
  // keeps it for its own life.
  const NetworkNamespace* Join(const std::string& address);

 private:
  bool Fail(const std::string& why);

  NetworkNamespace bridge_;
  std::vector<std::unique_ptr<NetworkNamespace>> members_;
  std::string problem_;
};

}  // namespace hx5test
