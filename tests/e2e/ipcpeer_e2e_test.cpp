// The local IPC between real processes: ipcpeer as the service side on the
// "hx5umb" port of a test services file, and ipcpeer monitors on free ports
// asking it for long replies. Waits are bounded and generous; the test
// checks what arrives, not how fast.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/locations.h"
#include "platform/loopback_udp.h"
#include "platform/ready_wait.h"
#include "support/temp_root.h"

extern char** environ;

namespace {

using testing::HasSubstr;

std::string BinDir() {
  if (const char* dir = std::getenv("HX5_BIN_DIR")) return dir;
  const std::string self = hx5::ExecutablePath();
  return self.substr(0, self.rfind('/'));
}

// A program started with its standard output on a pipe that the test reads.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    const std::string program = BinDir() + "/ipcpeer";
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    out_ = pipeFds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }

  // Output until a line containing text has come, or waitMs passed.
  bool WaitForOutput(const std::string& text, std::uint32_t waitMs) {
    const hx5::Deadline deadline = hx5::Deadline::In(waitMs);
    while (output_.find(text) == std::string::npos) {
      if (hx5::WaitReady(out_, POLLIN, deadline) != 0) return false;
      char buffer[512];
      const ssize_t got = read(out_, buffer, sizeof buffer);
      if (got <= 0) return false;
      output_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  // The exit code, once the program ended within waitMs; its output is
  // read to the end.
  std::optional<int> WaitForExit(std::uint32_t waitMs) {
    WaitForOutput("\x01never", waitMs);  // reads until the pipe closes
    const hx5::Deadline deadline = hx5::Deadline::In(waitMs);
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (deadline.RemainingMs() <= 0) return std::nullopt;
      poll(nullptr, 0, 20);
    }
  }

  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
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
