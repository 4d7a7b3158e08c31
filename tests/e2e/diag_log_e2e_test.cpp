// The diagnostic log's file sink written by several programs at once, each
// moving the full file aside when its turn comes: every line stays whole,
// the file is moved once when full (never a second time over the full
// one), and no more than two bounded files stay on disk.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/child_process.h"
#include "support/temp_root.h"

namespace {

constexpr std::uint64_t kLineBytes = 100;  // each line of diag_log_driver
constexpr std::uint32_t kLimit = 16384;
constexpr int kWriters = 4;

std::uint64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

TEST(DiagLogE2eTest, ProgramsMovingTheFileAtOnceLeaveWholeLinesInTwoBoundedFiles) {
  hx5test::TempRoot temp;
  ASSERT_TRUE(hx5::RegistryStore().SetDword(hx5::kProductKey, "EventLogFileLimit", kLimit));

  const std::string current = temp.diagLogPath(), old = current + ".1";
  // Every file moved aside was full: a second move over a full one would
  // show as a short old file for a moment.
  std::atomic<bool> writing{true};
  std::uint64_t shortestOld = kLimit;
  std::thread watcher([&] {
    while (writing) {
      struct stat st;
      if (stat(old.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) < shortestOld) {
        shortestOld = static_cast<std::uint64_t>(st.st_size);
      }
      std::this_thread::yield();
    }
  });

  // About 70 moves of the file, most of them contended.
  std::vector<std::unique_ptr<hx5test::ChildProcess>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(std::make_unique<hx5test::ChildProcess>(std::vector<std::string>{
        hx5test::BinDir() + "/diag_log_driver", std::to_string(w), "3000"}));
    EXPECT_TRUE(writers.back()->Started());
  }
  for (auto& writer : writers) EXPECT_EQ(writer->WaitForExit(60000), 0);
  writing = false;
  watcher.join();
  EXPECT_GT(shortestOld, kLimit - kLineBytes) << "a file was moved aside before it was full";

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temp.base())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("diag.log", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"diag.log", "diag.log.1"}));

  // Writers that found room at the same moment may each add their line.
  EXPECT_LE(FileSize(current), kLimit + kWriters * kLineBytes);
  EXPECT_LE(FileSize(old), kLimit + kWriters * kLineBytes);
  EXPECT_GT(FileSize(old), kLimit - kLineBytes) << "moved before it was full";

  // Each writer's lines, whole, rising across the old file and the new.
  const std::regex line(R"(.{19} INFO (\d) (\d{6}) x{65})");
  std::vector<int> last(kWriters, -1);
  std::size_t lines = 0;
  for (const std::string& path : {old, current}) {
    std::istringstream in(hx5test::ReadFileText(path));
    for (std::string text; std::getline(in, text); ++lines) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(text, match, line)) << path << ": " << text;
      const int writer = std::stoi(match[1]), number = std::stoi(match[2]);
      EXPECT_GT(number, last[writer]) << text;
      last[writer] = number;
    }
  }
  EXPECT_GT(lines, (kLimit - kLineBytes) / kLineBytes);
}

}  // namespace
