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
    port_ = probe.LocalPort();
    probe.Close();
    temp_.WriteRootFile("etc/services", "hx5umb " + std::to_string(port_) + "/udp\n");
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
    // The window runs on the control's thread, whose start-up goes on
    // for a while after it; the service-started event ends that part.
    EXPECT_TRUE(WaitForLog("UPS event 6 ", 1)) << temp_.DiagLogText();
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
  std::uint16_t port_ = 0;  // the service's IPC port
  int peers_ = 0;
};

TEST_F(IpcWindowE2eTest, AnotherUsersPeerMayAskButNotChangeRunOrEnd) {
  // Run as a normal user, the peer is that user, without an operator group.
  const bool asOther = RunsAsRoot();
  const std::string uid = std::to_string(asOther ? kNobody : geteuid());
  auto agent = StartAgent("agent");

  EXPECT_EQ(RunPeer({"ipcpeer", "send", "--code", "2239", "--length", "10"}, asOther), 0);
  EXPECT_EQ(RunPeer({"ipcpeer", "send", "--code", "2245", "--length", "544"}, asOther), 0);
  EXPECT_EQ(RunPeer({"ipcpeer", "send", "--code", "2232", "--length", "0", "--reply", "2026"}, asOther), 0);
  const std::string statusReply = hx5test::ReadFileText(temp_.base() + "peer" + std::to_string(peers_) + ".out");
  EXPECT_EQ(RunPeer({"ipcpeer", "relay", "--message", "0x7F00", "--mode", "1"}, asOther), 0);
  EXPECT_EQ(RunPeer({"ipcpeer", "relay", "--message", "0x7F00", "--mode", "2"}, asOther), 0);
  EXPECT_EQ(RunPeer({"bus_post_driver", GetServiceWindowName(), "0x7F00"}, asOther), 0);

  // One line a minute per user and reason: the second refused request
  // (2245) is held back, whatever port it came from.
  EXPECT_TRUE(WaitForLog("IPC request 2239 from uid " + uid + " refused", 1));
  // A status request is for everyone: the control answers it, after the
  // refusals before it.
  EXPECT_NE(statusReply.find("reply 2232 3172"), std::string::npos) << statusReply;
  EXPECT_EQ(LogCount("IPC request 2245 from uid " + uid + " refused"), 0u) << temp_.DiagLogText();
  const std::string endRefused =
      "message 0x7f00 from uid " + uid + " of another process refused: the sender is not privileged";
  EXPECT_TRUE(WaitForLog(endRefused, 1)) << temp_.DiagLogText();

  EXPECT_EQ(notify_.Receive(500), std::nullopt) << "the service began to stop";
  EXPECT_TRUE(agent->IsRunning());
  EXPECT_EQ(LogCount(endRefused), 1u) << "three refusals, one line: " << temp_.DiagLogText();
  agent->Signal(SIGTERM);
  EXPECT_EQ(notify_.Receive(2000), "STOPPING=1");
  EXPECT_EQ(agent->WaitForExit(kEndMs + 4000), 0);
}

// The acceptance run's flood: bad datagrams by the ten thousand from a
// local user, from two ports to the IPC port and to the window's name on
// the bus. The log takes a line for each user and reason, not for each
// datagram or port.
TEST_F(IpcWindowE2eTest, AFloodOfBadDatagramsGivesALineForEachUserAndReason) {
  const bool asOther = RunsAsRoot();
  const std::string uid = std::to_string(asOther ? kNobody : geteuid());
  auto agent = StartAgent("agent");

  std::vector<std::string> floodPorts;
  for (int sender = 0; sender < 2; ++sender) {
    const std::string output = temp_.base() + "flood" + std::to_string(sender) + ".out";
    auto flood = Start({"flood_driver", "udp", std::to_string(port_), "10000"}, output, asOther);
    ASSERT_EQ(flood->WaitForExit(30000), 0);
    const std::string said = hx5test::ReadFileText(output);
    ASSERT_EQ(said.rfind("port ", 0), 0u) << said;
    floodPorts.push_back(said.substr(5, said.find('\n') - 5));
  }
  EXPECT_EQ(RunPeer({"flood_driver", "bus", GetServiceWindowName(), "10000"}, asOther), 0);

  // The service answers a status request only once it has read every
  // datagram before it (one that found the receive buffer full is lost:
  // ask again).
  bool answered = false;
  for (int i = 0; i < 20 && !answered; ++i) {
    RunPeer({"ipcpeer", "send", "--code", "2232", "--length", "0", "--reply", "2026"}, false);
    answered = hx5test::ReadFileText(temp_.base() + "peer" + std::to_string(peers_) + ".out")
                   .find("reply 2232") != std::string::npos;
  }
  ASSERT_TRUE(answered) << temp_.DiagLogText();
  // A full bus queue refuses: markers until one is heard.
  const std::string busMarkerLine =
      "message 0x1234 from uid " + std::to_string(geteuid()) + " of another process refused";
  for (int i = 0; i < 200 && LogCount(busMarkerLine) == 0; ++i) {
    hx5::PostToNamedWindow(GetServiceWindowName(), 0x1234, 0, 0);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(LogCount(busMarkerLine), 1u) << temp_.DiagLogText();

  for (const char* reason : {"datagram of 3 bytes from port ", "datagram from port ", "IPC code 9999 from port "}) {
    SCOPED_TRACE(reason);
    std::size_t lines = 0;
    for (const std::string& port : floodPorts) lines += LogCount(reason + port + " ");
    // The user's line, and one for the senders gone before their datagrams
    // were read, whose owner cannot be told any more.
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 2u) << "20,000 datagrams";
  }
  // And at most one for a window that could not keep up.
  std::size_t floodLines = 0;
  for (const std::string& port : floodPorts) floodLines += LogCount("port " + port + " ");
  EXPECT_LE(floodLines, 2u * 3 + 1) << temp_.DiagLogText();
  EXPECT_EQ(LogCount("malformed datagram (5 bytes) from uid " + uid + " "), 1u);
  // 30,000 datagrams, a line each, would be some 3 MB.
  EXPECT_LT(temp_.DiagLogText().size(), 64u * 1024) << temp_.DiagLogText();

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
