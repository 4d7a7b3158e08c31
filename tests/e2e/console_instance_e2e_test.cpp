// hx5console started twice by one user (offscreen, no service): the second
// start brings the first to the front and ends at once with status 0; the
// first runs on.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932

#include <gtest/gtest.h>

#include "platform/locations.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/temp_root.h"

namespace {

using namespace std::chrono_literals;

// Holds up to two console processes that share one temp root and one runtime folder, which is what
// lets the second start find the first.
class ConsoleInstanceE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    // The login manager's runtime folder, private to the user.
    const std::string runtime = hx5::RootPath("run/user/" + std::to_string(geteuid()));
    ASSERT_TRUE(hx5::MakeDirectories(runtime, 0700));
    // chmod sets exactly 0700, whatever the umask took away or an existing folder already had.
    ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
    workDir_ = temp_.base() + "cwd";
    ASSERT_TRUE(hx5::MakeDirectories(workDir_, 0755));
  }
  void TearDown() override {
    // Pointers, because a unique_ptr can't be copied into the list. Either may still be null when
    // an assertion ended the test early.
    for (auto* console : {&first_, &second_}) {
      if (*console && (*console)->IsRunning()) {
        (*console)->Signal(SIGKILL);
        (*console)->WaitForExit(10000);
      }
    }
  }

  // Needs SetUp to have filled workDir_. Both consoles get the same stderr file.
  std::unique_ptr<hx5test::ChildProcess> StartConsole() {
    hx5test::ChildOptions options;
    options.env = hx5test::EnvironmentWith("QT_QPA_PLATFORM", "offscreen");
    options.workDir = workDir_;
    options.stderrFile = temp_.base() + "console.err";
    return std::make_unique<hx5test::ChildProcess>(std::vector<std::string>{hx5test::BinDir() + "/hx5console"},
                                                   options);
  }
  std::string Diag() const { return temp_.DiagLogText(); }
  bool Logged(const std::string& text) const { return Diag().find(text) != std::string::npos; }

  // Declared before the processes, so it is destroyed after them.
  hx5test::TempRoot temp_;
  std::string workDir_;
  std::unique_ptr<hx5test::ChildProcess> first_, second_;
};

TEST_F(ConsoleInstanceE2eTest, ASecondStartBringsTheFirstToTheFrontAndEndsAtOnce) {
  first_ = StartConsole();
  ASSERT_TRUE(first_->Started());
  const std::string socket =
      hx5::RootPath("run/user/" + std::to_string(geteuid()) + "/hx5console/HX5Console.wnd");
  struct stat st {};
  // Wait until the first console has created this path. Without the wait the two starts would
  // race, and the second might find nobody to hand over to.
  ASSERT_TRUE(hx5test::Eventually([&] { return stat(socket.c_str(), &st) == 0; }, 20s))
      << Diag() << hx5test::ReadFileText(temp_.base() + "console.err");

  second_ = StartConsole();
  ASSERT_TRUE(second_->Started());
  // An empty status means still running after 2000 ms, so a hang is told apart from a nonzero
  // exit.
  const std::optional<int> status = second_->WaitForExit(2000);
  ASSERT_TRUE(status) << "the second console did not end within 2 s";
  EXPECT_EQ(*status, 0);
  // Polled, since the first console logs this in its own process, possibly after the second has
  // ended.
  EXPECT_TRUE(hx5test::Eventually([&] { return Logged("a second start brings this console to the front"); }, 10s))
      << Diag();
  EXPECT_TRUE(first_->IsRunning());
}

}  // namespace
