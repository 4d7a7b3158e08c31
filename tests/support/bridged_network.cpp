#include "support/bridged_network.h"

namespace hx5test {

namespace {

constexpr char kBridge[] = "br0";
constexpr char kPcSide[] = "eth0";

}  // namespace

BridgedNetwork::BridgedNetwork() {
  if (!bridge_.ok()) {
    Fail("no namespace for the bridge: " + bridge_.problem());
    return;
  }
  // Without spanning tree and forwarding delay a port forwards at once.
  if (!bridge_.Ip({"link", "add", kBridge, "type", "bridge", "stp_state", "0", "forward_delay", "0"}) ||
      !bridge_.Ip({"link", "set", kBridge, "up"})) {
    Fail("the bridge cannot be made");
  }
}

bool BridgedNetwork::Fail(const std::string& why) {
  if (problem_.empty()) problem_ = why;
  return false;
}

const NetworkNamespace* BridgedNetwork::Join(const std::string& address) {
  if (!ok()) return nullptr;
  auto pc = std::make_unique<NetworkNamespace>();
  if (!pc->ok()) {
    Fail("no namespace for " + address + ": " + pc->problem());
    return nullptr;
  }
  // The bridge's side is named after the PC's host number: unique on this
  // bridge, and in a namespace no other test sees.
  const std::string port = "pc" + address.substr(address.rfind('.') + 1);
  const bool joined =
      pc->Ip({"link", "add", kPcSide, "type", "veth", "peer", "name", port, "netns", bridge_.Path()}) &&
      pc->Ip({"addr", "add", address + "/24", "brd", "+", "dev", kPcSide}) &&
      pc->Ip({"link", "set", kPcSide, "up"}) && bridge_.Ip({"link", "set", port, "master", kBridge}) &&
      bridge_.Ip({"link", "set", port, "up"});
  if (!joined) {
    Fail(address + " cannot be joined to the bridge");
    return nullptr;
  }
  members_.push_back(std::move(pc));
  return members_.back().get();
}

}  // namespace hx5test
