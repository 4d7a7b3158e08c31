// The local IPC between real processes: ipcpeer as the service side on the
// "hx5umb" port of a test services file, and ipcpeer monitors on free ports
// asking it for long replies. Waits are bounded and generous; the test
// checks what arrives, not how fast.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/loopback_udp.h"
#include "support/child_process.h"
#include "support/temp_root.h"

namespace {

using testing::HasSubstr;

// ipcpeer with its standard output on a pipe that the test reads.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args)
      : process_(Argv(args), hx5test::ChildOptions{.stdoutPipe = true}) {}

  bool Started() const { return process_.Started(); }

  // Output until a line containing text has come, or waitMs passed.
  bool WaitForOutput(const std::string& text, std::uint32_t waitMs) {
    return process_.ReadOutput(text, waitMs);
  }

  // The exit code, once the program ended within waitMs; its output is
  // read to the end.
  std::optional<int> WaitForExit(std::uint32_t waitMs) {
    process_.ReadOutput("", waitMs);
    return process_.WaitForExit(waitMs);
  }

  const std::string& output() const { return process_.output(); }

 private:
  static std::vector<std::string> Argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{hx5test::BinDir() + "/ipcpeer"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  hx5test::ChildProcess process_;
};

// Processes that keep every processor busy while they live.
class CpuHog {
 public:
  CpuHog() {
    const unsigned count = std::thread::hardware_concurrency();
    for (unsigned i = 0; i < (count == 0 ? 2 : count); ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~CpuHog() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  CpuHog(const CpuHog&) = delete;
  CpuHog& operator=(const CpuHog&) = delete;

 private:
  std::vector<pid_t> pids_;
};

class IpcPeerTest : public testing::Test {
 protected:
  void SetUp() override {
    hx5::LoopbackUdpSocket probe;  // a port that is free now
    ASSERT_EQ(probe.Open(0), 0);
    port_ = std::to_string(probe.LocalPort());
    probe.Close();
    temp_.WriteRootFile("etc/services", "# test\nhx5um 3071/udp\nhx5umb " + port_ + "/udp\n");
    service_.emplace(std::vector<std::string>{"service", "--max-seconds", "600"});
    ASSERT_TRUE(service_->Started());
    ASSERT_TRUE(service_->WaitForOutput("ready " + port_, 10000)) << service_->output();
  }

  hx5test::TempRoot temp_;
  std::string port_;
  std::optional<Child> service_;
};

// A monitor whose buffer is what the system allows a user that is not
// root, so the 731,080-byte replies (23 pieces) need the service's pacing.
TEST_F(IpcPeerTest, LongRepliesArriveWholeWhileTheProcessorsAreBusy) {
  CpuHog hog;
  Child monitor({"monitor", "--sizes", "32768,32769,65536,731080", "--rounds", "20", "--id", "7",
                 "--receive-buffer", "212992", "--timeout-ms", "20000"});
  ASSERT_TRUE(monitor.Started());
  EXPECT_EQ(monitor.WaitForExit(300000), 0) << monitor.output();
  EXPECT_THAT(monitor.output(), HasSubstr("ok 80"));
}

TEST_F(IpcPeerTest, TwoMonitorsEachReceiveOnlyTheRepliesToTheirOwnRequests) {
  Child first({"monitor", "--sizes", "32769,731080,100", "--rounds", "20", "--id", "1"});
  Child second({"monitor", "--sizes", "731080,65536,100", "--rounds", "20", "--id", "2",
                "--receive-buffer", "212992"});
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(second.Started());
  EXPECT_EQ(first.WaitForExit(120000), 0) << first.output();
  EXPECT_EQ(second.WaitForExit(120000), 0) << second.output();
  EXPECT_THAT(first.output(), HasSubstr("ok 60"));
  EXPECT_THAT(second.output(), HasSubstr("ok 60"));
}

TEST_F(IpcPeerTest, RecordsAndRelayedMessagesCarryTheSendersOwner) {
  Child send({"send", "--code", "2239", "--length", "10"});
  ASSERT_EQ(send.WaitForExit(10000), 0) << send.output();
  Child relay({"relay", "--message", "0x7F00"});
  ASSERT_EQ(relay.WaitForExit(10000), 0) << relay.output();
  const std::string uid = std::to_string(getuid());
  const std::string privileged = getuid() == 0 ? "1" : "0";
  EXPECT_TRUE(
      service_->WaitForOutput("record 2239 10 uid " + uid + " privileged " + privileged, 10000))
      << service_->output();
  EXPECT_TRUE(service_->WaitForOutput("message 0x7F00 mode 1 wparam 0 lparam 0 uid " + uid, 10000))
      << service_->output();
}

}  // namespace
