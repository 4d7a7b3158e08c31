// hx5agent as a new user runs it: a real process with its own root and
// program folder, a service manager's notify socket that the test binds,
// stop signals, a second instance, the stop with shutdown, and the
// priority watchdog under a stall. Waits are bounded and generous: the
// test checks what happens and roughly when, not exact timings.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/child_process.h"
#include "support/notify_socket.h"
#include "support/temp_root.h"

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

// A program of the build with stdin from /dev/null, stdout and stderr in
// files beside outputBase, and NOTIFY_SOCKET set to notify.
std::unique_ptr<hx5test::ChildProcess> StartAgent(const std::string& program,
                                                  const std::string& outputBase,
                                                  const std::string& notify) {
  return std::make_unique<hx5test::ChildProcess>(
      std::vector<std::string>{hx5test::BinDir() + "/" + program},
      hx5test::ChildOptions{.env = hx5test::EnvironmentWith("NOTIFY_SOCKET", notify),
                            .stdinFile = "/dev/null",
                            .stdoutFile = outputBase + ".out",
                            .stderrFile = outputBase + ".err"});
}

std::string AgentOutput(const std::string& outputBase) {
  return hx5test::ReadFileText(outputBase + ".out") + hx5test::ReadFileText(outputBase + ".err");
}

std::uint32_t Ms(double seconds) { return static_cast<std::uint32_t>(seconds * 1000); }

// Nice values of the process's threads.
std::vector<int> ThreadNices(pid_t pid) {
  std::vector<int> nices;
  if (pid <= 0) return nices;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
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
    const std::optional<std::string> ready = notify_.Receive(10000);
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
  hx5test::NotifySocket notify_;
};

TEST_F(Hx5agentE2eTest, RunsOnceReportsReadyAndStopsOnSigtermWithoutPowerOff) {
  StorePowerOff();  // a plain stop must not use it
  const double started = Now();
  auto agent = StartAgent("hx5agent", temp_.base() + "first", notify_.path());
  ASSERT_GT(agent->pid(), 0);
  const double ready = WaitForReady();
  EXPECT_GT(ready - started, 0.8);
  EXPECT_LT(ready - started, 4.0);

  // A second instance on the same root ends at once, silently.
  auto second = StartAgent("hx5agent", temp_.base() + "second", notify_.path());
  EXPECT_EQ(second->WaitForExit(3000), 0);
  EXPECT_EQ(AgentOutput(temp_.base() + "second"), "");
  EXPECT_TRUE(agent->IsRunning());

  // A repeated stop signal is one stop.
  const double stop = Now();
  agent->Signal(SIGTERM);
  EXPECT_EQ(notify_.Receive(1000), "STOPPING=1");
  agent->Signal(SIGTERM);
  agent->Signal(SIGINT);
  EXPECT_EQ(agent->WaitForExit(Ms(kEndSeconds + 4.0)), 0);
  const double ended = Now();
  EXPECT_GT(ended - stop, kStopSeconds - 0.3) << "ended before its control did";
  EXPECT_EQ(notify_.Receive(200), std::nullopt) << "a second report";
  EXPECT_EQ(AgentOutput(temp_.base() + "first"), "");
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

    auto agent = StartAgent("hx5agent_shutdown_driver", temp_.base() + "driver", notify_.path());
    ASSERT_GT(agent->pid(), 0);
    const double ready = WaitForReady();
    EXPECT_EQ(agent->WaitForExit(Ms(kEndSeconds + 8.0)), 0);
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
  auto agent = StartAgent("hx5agent", temp_.base() + "agent", notify_.path());
  ASSERT_GT(agent->pid(), 0);
  const double ready = WaitForReady();
  // The watchdog watches from about 10 s after READY on.
  SleepSeconds(ready + 11.0 - Now());
  ASSERT_TRUE(agent->IsRunning());
  EXPECT_TRUE(PriorityRecords().empty());

  const double stopped = Now();
  agent->Signal(SIGSTOP);
  SleepSeconds(1.3);
  agent->Signal(SIGCONT);
  const double resumed = Now();

  for (int i = 0; i < 150 && PriorityRecords().empty(); ++i) SleepSeconds(0.02);
  auto records = PriorityRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].second, 128u);
  EXPECT_GE(records[0].first + 1.0, stopped);
  EXPECT_LE(records[0].first, resumed + 2.0);

  // Only a privileged service may raise its priority; the record is written either way.
  // The record comes first; the threads are raised one by one after it.
  const bool privileged = geteuid() == 0;
  std::vector<int> nices = ThreadNices(agent->pid());
  ASSERT_FALSE(nices.empty());
  if (privileged) {
    const auto raised = [&] {
      nices = ThreadNices(agent->pid());
      return std::count(nices.begin(), nices.end(), -5) == 1 &&
             std::count(nices.begin(), nices.end(), -10) == static_cast<long>(nices.size()) - 1;
    };
    for (int i = 0; i < 100 && !raised(); ++i) SleepSeconds(0.02);
    EXPECT_EQ(std::count(nices.begin(), nices.end(), -5), 1) << "the probe";
    EXPECT_EQ(std::count(nices.begin(), nices.end(), -10), static_cast<long>(nices.size()) - 1);
  }

  // The probe needs more than 20 timely waits of 500 ms.
  for (int i = 0; i < 200 && PriorityRecords().size() < 2; ++i) SleepSeconds(0.1);
  records = PriorityRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].second, 32u);
  EXPECT_GE(records[1].first, records[0].first + 10);
  nices = ThreadNices(agent->pid());
  if (privileged) {
    EXPECT_EQ(std::count(nices.begin(), nices.end(), 0), static_cast<long>(nices.size()));
  }

  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->WaitForExit(Ms(kEndSeconds + 4.0)), 0);
}

}  // namespace
