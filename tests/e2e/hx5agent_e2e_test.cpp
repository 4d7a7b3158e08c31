// hx5agent as a new user runs it: a real process with its own root and
// program folder, a service manager's notify socket that the test binds,
// stop signals, a second instance, the stop with shutdown, and the
// priority watchdog under a stall. Waits are bounded and generous: the
// test checks what happens and roughly when, not exact timings.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/temp_root.h"

extern char** environ;

namespace {

// Twice the stagger delay of a PC known by its identity (1920) + 1000 ms,
// then the service-control thread's second before it ends.
constexpr double kStopSeconds = (2 * 1920 + 1000) / 1000.0;
constexpr double kEndSeconds = kStopSeconds + 1.0;

double Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void SleepSeconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
}

std::string BinDir() {
  if (const char* dir = std::getenv("HX5_BIN_DIR")) return dir;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  const std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// Where a service manager listens: a datagram socket at a path.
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

  // The next datagram within seconds, or nullopt.
  std::optional<std::string> Receive(double seconds) {
    timeval wait{static_cast<time_t>(seconds),
                 static_cast<suseconds_t>((seconds - static_cast<long>(seconds)) * 1e6)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[256];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// A program of the build started as its own process: stdin from
// /dev/null, stdout and stderr into files, NOTIFY_SOCKET set when given.
class Agent {
 public:
  Agent(const std::string& program, const std::string& outputBase, const std::string& notify) {
    out_ = outputBase + ".out";
    err_ = outputBase + ".err";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0) env.emplace_back(*e);
    }
    if (!notify.empty()) env.push_back("NOTIFY_SOCKET=" + notify);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = BinDir() + "/" + program;
    char* argv[] = {path.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    started_ = Now();
    const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << path;
    if (rc != 0) pid_ = -1;
  }
  ~Agent() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  double started() const { return started_; }
  std::string Output() const {
    return hx5test::ReadFileText(out_) + hx5test::ReadFileText(err_);
  }
  // Never to pid -1 or 0: that would reach every process or the test's group.
  void Signal(int signal) const {
    if (pid_ > 0) kill(pid_, signal);
  }

  // The exit status once the process has ended within seconds.
  std::optional<int> WaitForExit(double seconds) {
    if (pid_ <= 0) return -1;
    const double until = Now() + seconds;
    while (!status_) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = status;
        ended_ = Now();
        break;
      }
      if (Now() > until) break;
      SleepSeconds(0.02);
    }
    if (!status_) return std::nullopt;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  }
  bool IsRunning() { return pid_ > 0 && !WaitForExit(0); }
  double ended() const { return ended_; }

  // Nice values of the process's threads.
  std::vector<int> ThreadNices() const {
    std::vector<int> nices;
    if (pid_ <= 0) return nices;
    const std::string folder = "/proc/" + std::to_string(pid_) + "/task";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return nices;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const std::string stat = hx5test::ReadFileText(folder + "/" + entry->d_name + "/stat");
      const std::size_t paren = stat.rfind(')');
      if (paren == std::string::npos) continue;
      std::istringstream fields(stat.substr(paren + 2));
      std::string field;
      for (int i = 3; i <= 19 && fields >> field; ++i) {
        if (i == 19) nices.push_back(std::stoi(field));
      }
    }
    closedir(dir);
    return nices;
  }

 private:
  pid_t pid_ = -1;
  double started_ = 0, ended_ = 0;
  std::string out_, err_;
  std::optional<int> status_;
};

// Stands in for "systemctl poweroff": notes when it ran.
constexpr char kRecorder[] = "#!/bin/sh\ndate +%s.%N >> \"${0%/*}/poweroff-ran.txt\"\n";

class Hx5agentE2eTest : public testing::Test {
 protected:
  Hx5agentE2eTest() : notify_(temp_.base() + "notify") {
    hx5test::WriteFileText(Recorder(), kRecorder);
    chmod(Recorder().c_str(), 0755);
  }

  std::string Recorder() const { return temp_.base() + "tools/poweroff.sh"; }
  void StorePowerOff() {
    ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kProductKey, "PowerOffCommand", Recorder()));
  }
  // The times the recorder ran at.
  std::vector<double> PowerOffRuns() const {
    std::vector<double> runs;
    std::istringstream lines(hx5test::ReadFileText(temp_.base() + "tools/poweroff-ran.txt"));
    for (double at; lines >> at;) runs.push_back(at);
    return runs;
  }
  // The time READY=1 came, within 10 s.
  double WaitForReady() {
    const std::optional<std::string> ready = notify_.Receive(10);
    EXPECT_EQ(ready, "READY=1");
    return Now();
  }
  // The priority log's records {time, class}, across month files in order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> PriorityRecords() const {
    std::vector<std::string> files;
    const std::string folder = temp_.home() + "PWRLOG/";
    if (DIR* dir = opendir(folder.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 6 && name.substr(name.size() - 6) == "pr.log") files.push_back(name);
      }
      closedir(dir);
    }
    std::sort(files.begin(), files.end());
    std::string bytes;
    for (const std::string& name : files) bytes += hx5test::ReadFileText(folder + name);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> records;
    auto u32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
      return v;
    };
    for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) records.emplace_back(u32(at), u32(at + 4));
    EXPECT_EQ(bytes.size() % 8, 0u) << "a torn record";
    return records;
  }

  hx5test::TempRoot temp_;
  NotifySocket notify_;
};

TEST_F(Hx5agentE2eTest, RunsOnceReportsReadyAndStopsOnSigtermWithoutPowerOff) {
  StorePowerOff();  // a plain stop must not use it
  Agent agent("hx5agent", temp_.base() + "first", notify_.path());
  ASSERT_GT(agent.pid(), 0);
  const double ready = WaitForReady();
  EXPECT_GT(ready - agent.started(), 0.8);
  EXPECT_LT(ready - agent.started(), 4.0);

  // A second instance on the same root ends at once, silently.
  Agent second("hx5agent", temp_.base() + "second", notify_.path());
  EXPECT_EQ(second.WaitForExit(3.0), 0);
  EXPECT_EQ(second.Output(), "");
  EXPECT_TRUE(agent.IsRunning());

  // A repeated stop signal is one stop.
  const double stop = Now();
  agent.Signal(SIGTERM);
  EXPECT_EQ(notify_.Receive(1.0), "STOPPING=1");
  agent.Signal(SIGTERM);
  agent.Signal(SIGINT);
  EXPECT_EQ(agent.WaitForExit(kEndSeconds + 4.0), 0);
  EXPECT_GT(agent.ended() - stop, kStopSeconds - 0.3) << "ended before its control did";
  EXPECT_EQ(notify_.Receive(0.2), std::nullopt) << "a second report";
  EXPECT_EQ(agent.Output(), "");
  EXPECT_TRUE(PowerOffRuns().empty()) << "a plain stop ran the power-off command";
}

TEST_F(Hx5agentE2eTest, AStopWithShutdownRunsThePowerOffCommandOnce) {
  for (const bool stored : {true, false}) {
    SCOPED_TRACE(stored ? "command stored" : "no command stored");
    if (stored) {
      StorePowerOff();
    } else {
      ASSERT_TRUE(hx5::RegistryStore().DeleteValue(hx5::kProductKey, "PowerOffCommand"));
    }
    hx5test::WriteFileText(temp_.base() + "tools/poweroff-ran.txt", "");
    hx5test::WriteFileText(temp_.diagLogPath(), "");

    Agent agent("hx5agent_shutdown_driver", temp_.base() + "driver", notify_.path());
    ASSERT_GT(agent.pid(), 0);
    const double ready = WaitForReady();
    EXPECT_EQ(agent.WaitForExit(kEndSeconds + 8.0), 0);
    const std::vector<double> runs = PowerOffRuns();
    if (stored) {
      ASSERT_EQ(runs.size(), 1u);
      // The control ends about kStopSeconds after it was asked; the command
      // runs about a second after that.
      EXPECT_GT(runs[0] - ready, kEndSeconds - 0.5);
      EXPECT_LT(runs[0] - ready, kEndSeconds + 4.0);
    } else {
      EXPECT_TRUE(runs.empty());
      EXPECT_NE(temp_.DiagLogText().find("PowerOffCommand"), std::string::npos);
    }
  }
}

TEST_F(Hx5agentE2eTest, AStallRaisesThePriorityAndCalmLowersItAgain) {
  Agent agent("hx5agent", temp_.base() + "agent", notify_.path());
  ASSERT_GT(agent.pid(), 0);
  const double ready = WaitForReady();
  // The watchdog watches from about 10 s after READY on.
  SleepSeconds(ready + 11.0 - Now());
  ASSERT_TRUE(agent.IsRunning());
  EXPECT_TRUE(PriorityRecords().empty());

  const double stopped = Now();
  agent.Signal(SIGSTOP);
  SleepSeconds(1.3);
  agent.Signal(SIGCONT);
  const double resumed = Now();

  for (int i = 0; i < 150 && PriorityRecords().empty(); ++i) SleepSeconds(0.02);
  auto records = PriorityRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].second, 128u);
  EXPECT_GE(records[0].first + 1.0, stopped);
  EXPECT_LE(records[0].first, resumed + 2.0);

  // Only a privileged service may raise its priority; the record is written either way.
  const bool privileged = geteuid() == 0;
  std::vector<int> nices = agent.ThreadNices();
  ASSERT_FALSE(nices.empty());
  if (privileged) {
    EXPECT_EQ(std::count(nices.begin(), nices.end(), -5), 1) << "the probe";
    EXPECT_EQ(std::count(nices.begin(), nices.end(), -10), static_cast<long>(nices.size()) - 1);
  }

  // The probe needs more than 20 timely waits of 500 ms.
  for (int i = 0; i < 200 && PriorityRecords().size() < 2; ++i) SleepSeconds(0.1);
  records = PriorityRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].second, 32u);
  EXPECT_GE(records[1].first, records[0].first + 10);
  nices = agent.ThreadNices();
  if (privileged) {
    EXPECT_EQ(std::count(nices.begin(), nices.end(), 0), static_cast<long>(nices.size()));
  }

  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.WaitForExit(kEndSeconds + 4.0), 0);
}

}  // namespace
