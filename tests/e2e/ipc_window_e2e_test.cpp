// The service's IPC window in a real hx5agent: a monitor peer of another
// user may ask for status but neither change settings, run commands nor
// end the service, whether it asks over the loopback bridge, relays a
// window message or posts to the window's name on the session bus; the
// same end request from root (or the operator group) stops the service.
// Run as root, the other user is nobody (through setpriv); run as a normal
// user, the peer is that user, privileged only when the operator group is
// set to its group. Waits are bounded and generous.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "common/system_info.h"
#include "platform/loopback_udp.h"
#include "platform/ready_wait.h"
#include "platform/registry.h"
#include "platform/session_bus.h"
#include "support/temp_root.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kNobody = 65534;
// Twice the stagger delay of a PC known by its identity (1920) + 1000 ms,
// then the service-control thread's second.
constexpr std::uint32_t kEndMs = 2 * 1920 + 1000 + 1000;

std::string BinDir() {
  if (const char* dir = std::getenv("HX5_BIN_DIR")) return dir;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  const std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

bool RunsAsRoot() { return geteuid() == 0; }

// Where a service manager listens.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~NotifySocket() { close(fd_); }
  const std::string& path() const { return path_; }

  std::optional<std::string> Receive(std::uint32_t waitMs) {
    if (hx5::WaitReady(fd_, POLLIN, hx5::Deadline::In(waitMs)) != 0) return std::nullopt;
    char buffer[256];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// A program of the build as its own process, its output in a file.
class Process {
 public:
  // asOtherUser: through setpriv, as nobody (root only).
  Process(const std::vector<std::string>& args, const std::string& output, bool asOtherUser,
          const std::string& notify = "") {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0) env.emplace_back(*e);
    }
    if (!notify.empty()) env.push_back("NOTIFY_SOCKET=" + notify);
    std::vector<std::string> command;
    if (asOtherUser) {
      command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                 "--regid=" + std::to_string(kNobody), "--clear-groups"};
    }
    command.push_back(BinDir() + "/" + args[0]);
    command.insert(command.end(), args.begin() + 1, args.end());

    std::vector<char*> argv, envp;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (pid_ > 0 && !code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }
  void Signal(int signal) const {
    if (pid_ > 0 && !code_) kill(pid_, signal);
  }
  // The exit code once the process ended within waitMs.
  std::optional<int> WaitForExit(std::uint32_t waitMs) {
    const hx5::Deadline deadline = hx5::Deadline::In(waitMs);
    while (!code_ && pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (deadline.RemainingMs() <= 0) break;
      std::this_thread::sleep_for(20ms);
    }
    return code_;
  }
  bool IsRunning() { return Started() && !WaitForExit(0); }

 private:
  pid_t pid_ = -1;
  std::optional<int> code_;
};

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

  std::unique_ptr<Process> StartAgent(const std::string& name) {
    auto agent = std::make_unique<Process>(std::vector<std::string>{"hx5agent"},
                                           temp_.base() + name + ".out", false, notify_.path());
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
    Process peer(args, temp_.base() + "peer" + std::to_string(++peers_) + ".out", asOtherUser);
    EXPECT_TRUE(peer.Started());
    return peer.WaitForExit(10000);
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
  NotifySocket notify_;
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
