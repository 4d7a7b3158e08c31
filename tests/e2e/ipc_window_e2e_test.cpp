// The service's IPC window in a real hx5agent: a monitor peer of another
// user may ask for status but neither change settings, run commands nor
// end the service, whether it asks over the loopback bridge, relays a
// window message or posts to the window's name on the session bus; the
// same end request from root (or the operator group) stops the service.
// Run as root, the other user is nobody (through setpriv); run as a normal
// user, the peer is that user, privileged only when the operator group is
// set to its group. Waits are bounded and generous.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "common/system_info.h"
#include "platform/loopback_udp.h"
#include "platform/registry.h"
#include "platform/session_bus.h"
#include "support/child_process.h"
#include "support/notify_socket.h"
#include "support/temp_root.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kNobody = 65534;
// Twice the stagger delay of a PC known by its identity (1920) + 1000 ms,
// then the service-control thread's second.
constexpr std::uint32_t kEndMs = 2 * 1920 + 1000 + 1000;

bool RunsAsRoot() { return geteuid() == 0; }

// A program of the build, its stdout and stderr in output; asOtherUser:
// through setpriv, as nobody (root only).
std::unique_ptr<hx5test::ChildProcess> Start(const std::vector<std::string>& args,
                                             const std::string& output, bool asOtherUser,
                                             const std::string& notify = "") {
  std::vector<std::string> command;
  if (asOtherUser) {
    command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
               "--regid=" + std::to_string(kNobody), "--clear-groups"};
  }
  command.push_back(hx5test::BinDir() + "/" + args[0]);
  command.insert(command.end(), args.begin() + 1, args.end());
  return std::make_unique<hx5test::ChildProcess>(
      command, hx5test::ChildOptions{.env = hx5test::EnvironmentWith("NOTIFY_SOCKET", notify),
                                     .stdinFile = "/dev/null",
                                     .stdoutFile = output,
                                     .stderrToStdout = true});
}

class IpcWindowE2eTest : public testing::Test {
 protected:
  IpcWindowE2eTest() : notify_(temp_.base() + "notify") {
    // The other user's peer reads the services file under the root.
    chmod(temp_.base().c_str(), 0755);
    hx5::LoopbackUdpSocket probe;
    EXPECT_EQ(probe.Open(0), 0);
    const std::uint16_t port = probe.LocalPort();
    probe.Close();
    temp_.WriteRootFile("etc/services", "hx5umb " + std::to_string(port) + "/udp\n");
  }

  std::unique_ptr<hx5test::ChildProcess> StartAgent(const std::string& name) {
    auto agent = Start({"hx5agent"}, temp_.base() + name + ".out", false, notify_.path());
    EXPECT_TRUE(agent->Started());
    EXPECT_EQ(notify_.Receive(10000), "READY=1");
    // The window is up once its name is on the bus (its bridge comes first).
    const std::string socket =
        hx5::NamedWindowSocketPath(GetServiceWindowName(), hx5::ServiceBusFolder());
    struct stat st;
    for (int i = 0; i < 250 && stat(socket.c_str(), &st) != 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(stat(socket.c_str(), &st), 0) << "no IPC window on the bus";
    return agent;
  }

  // A peer program that ends by itself; its exit code.
  std::optional<int> RunPeer(const std::vector<std::string>& args, bool asOtherUser) {
    auto peer = Start(args, temp_.base() + "peer" + std::to_string(++peers_) + ".out", asOtherUser);
    EXPECT_TRUE(peer->Started());
    return peer->WaitForExit(10000);
  }

  std::size_t LogCount(const std::string& text) const {
    const std::string log = temp_.DiagLogText();
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  bool WaitForLog(const std::string& text, std::size_t count) const {
    for (int i = 0; i < 250 && LogCount(text) < count; ++i) std::this_thread::sleep_for(20ms);
    return LogCount(text) >= count;
  }

  hx5test::TempRoot temp_;
  hx5test::NotifySocket notify_;
  int peers_ = 0;
};

TEST_F(IpcWindowE2eTest, AnotherUsersPeerMayAskButNotChangeRunOrEnd) {
  // Run as a normal user, the peer is that user, without an operator group.
  const bool asOther = RunsAsRoot();
  const std::string uid = std::to_string(asOther ? kNobody : geteuid());
  auto agent = StartAgent("agent");

  EXPECT_EQ(RunPeer({"ipcpeer", "send", "--code", "2239", "--length", "10"}, asOther), 0);
  EXPECT_EQ(RunPeer({"ipcpeer", "send", "--code", "2245", "--length", "544"}, asOther), 0);
  EXPECT_EQ(RunPeer({"ipcpeer", "send", "--code", "2232", "--length", "3172"}, asOther), 0);
  EXPECT_EQ(RunPeer({"ipcpeer", "relay", "--message", "0x7F00", "--mode", "1"}, asOther), 0);
  EXPECT_EQ(RunPeer({"ipcpeer", "relay", "--message", "0x7F00", "--mode", "2"}, asOther), 0);
  EXPECT_EQ(RunPeer({"bus_post_driver", GetServiceWindowName(), "0x7F00"}, asOther), 0);

  EXPECT_TRUE(WaitForLog("IPC request 2239 from uid " + uid + " refused", 1));
  EXPECT_TRUE(WaitForLog("IPC request 2245 from uid " + uid + " refused", 1));
  // A status request is for everyone: it reaches the control.
  EXPECT_TRUE(WaitForLog("IPC request 2232 not served yet", 1));
  EXPECT_TRUE(WaitForLog("message 0x7f00 from uid " + uid +
                             " of another process refused: the sender is not privileged",
                         3))
      << temp_.DiagLogText();

  EXPECT_EQ(notify_.Receive(500), std::nullopt) << "the service began to stop";
  EXPECT_TRUE(agent->IsRunning());
  agent->Signal(SIGTERM);
  EXPECT_EQ(notify_.Receive(2000), "STOPPING=1");
  EXPECT_EQ(agent->WaitForExit(kEndMs + 4000), 0);
}

struct StopCase {
  const char* how;
  std::vector<std::string> peer;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.how; }

class IpcWindowStopTest : public IpcWindowE2eTest,
                          public testing::WithParamInterface<StopCase> {};

TEST_P(IpcWindowStopTest, AnEndRequestFromAPrivilegedPeerStopsTheService) {
  if (!RunsAsRoot()) {
    // The peer is this user: make it an operator.
    const group* own = getgrgid(getegid());
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kProductKey, "OperatorGroup", own->gr_name));
  }
  auto agent = StartAgent("agent");
  EXPECT_EQ(RunPeer(GetParam().peer, false), 0);
  EXPECT_EQ(notify_.Receive(3000), "STOPPING=1");
  EXPECT_EQ(agent->WaitForExit(kEndMs + 4000), 0);
  EXPECT_EQ(notify_.Receive(200), std::nullopt) << "a second report";
  EXPECT_EQ(LogCount("end request from uid " + std::to_string(geteuid())), 1u)
      << temp_.DiagLogText();
}

INSTANTIATE_TEST_SUITE_P(
    Transports, IpcWindowStopTest,
    testing::Values(StopCase{"relayed", {"ipcpeer", "relay", "--message", "0x7F00", "--mode", "1"}},
                    StopCase{"by name on the session bus",
                             {"bus_post_driver", "HalvoNEX UPS Controller", "0x7F00"}}));

}  // namespace
