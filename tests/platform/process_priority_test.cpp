#include "platform/process_priority.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

// Threads that stay until released, so their nice values can be read.
class IdleThreads {
 public:
  explicit IdleThreads(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        ids_[started_++] = hx5::NativeThreadId();
        while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      });
    }
    while (started_ < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~IdleThreads() {
    release_ = true;
    for (auto& t : threads_) t.join();
  }
  int id(int i) const { return ids_[i]; }

 private:
  std::atomic<bool> release_{false};
  std::atomic<int> started_{0};
  std::atomic<int> ids_[8]{};
  std::vector<std::thread> threads_;
};

// Priority changes stay in a child process, so the test program keeps its
// own. The child removes its own temporary root before it exits.
void InChild(const hx5test::TempRoot& temp, void (*body)()) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        const int code = testing::Test::HasFailure() ? 1 : 0;
        std::error_code ignored;
        std::filesystem::remove_all(temp.base(), ignored);
        std::exit(code);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ProcessPriorityTest, SetsEveryThreadAndThenOneThread) {
  if (geteuid() != 0) GTEST_SKIP() << "raising the priority needs root";
  hx5test::TempRoot temp;
  InChild(temp, [] {
    IdleThreads others(3);
    EXPECT_TRUE(hx5::SetProcessNice(-10));
    EXPECT_EQ(hx5::ThreadNice(hx5::NativeThreadId()), -10);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(hx5::ThreadNice(others.id(i)), -10) << i;

    EXPECT_TRUE(hx5::SetThreadNice(others.id(1), -5));
    EXPECT_EQ(hx5::ThreadNice(others.id(1)), -5);
    EXPECT_EQ(hx5::ThreadNice(others.id(0)), -10);

    EXPECT_TRUE(hx5::SetProcessNice(0));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(hx5::ThreadNice(others.id(i)), 0) << i;
  });
}

TEST(ProcessPriorityTest, ARefusedRaiseIsReportedAndChangesNothing) {
  hx5test::TempRoot temp;
  InChild(temp, [] {
    // An unprivileged process with no nice allowance may not raise itself;
    // it runs as a process of its own so that this one can still clean up.
    const pid_t pid = fork();
    if (pid == 0) {
      const rlimit none{0, 0};
      setrlimit(RLIMIT_NICE, &none);
      if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
      IdleThreads others(1);
      const bool refused = !hx5::SetProcessNice(-10) && !hx5::SetThreadNice(others.id(0), -5);
      const bool unchanged = hx5::ThreadNice(others.id(0)) == 0;
      _exit(refused && unchanged ? 0 : 1);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  });
}

}  // namespace
