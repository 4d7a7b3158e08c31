#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

TEST(SplitCommandLineTest, FollowsTheWindowsRules) {
  struct Case {
    const char* line;
    Words words;
  };
  const Case cases[] = {
      // Program names: quoted ones may hold blanks and end at the next quote.
      {R"("/opt/my tools/run.sh" a b)", {"/opt/my tools/run.sh", "a", "b"}},
      {R"("C:\dir\" x)", {R"(C:\dir\)", "x"}},  // no escapes in the program name
      {R"("a"b c)", {"a", "b", "c"}},
      {R"("open ended)", {"open ended"}},
      {R"(p"q r)", {R"(p"q)", "r"}},
      // Shell syntax means nothing.
      {R"(prog a "b c" ;touch X)", {"prog", "a", "b c", ";touch", "X"}},
      {R"(prog $(id) `id` | > &)", {"prog", "$(id)", "`id`", "|", ">", "&"}},
      // Backslashes count only before a quote.
      {R"(p a\\b c\d)", {"p", R"(a\\b)", R"(c\d)"}},
      {R"(p a\"b)", {"p", R"(a"b)"}},
      {R"(p a\\"b c")", {"p", R"(a\b c)"}},
      {R"(p a\\\"b)", {"p", R"(a\"b)"}},
      {R"(p "a\\" z)", {"p", R"(a\)", "z"}},
      {R"(p "x\" y")", {"p", R"(x" y)"}},
      // Quotes: "" inside quotes is a literal quote; an empty pair is an
      // empty argument; an open quote runs to the end.
      {R"(p "a""b c" d)", {"p", R"(a"b c)", "d"}},
      {R"(p "" x)", {"p", "", "x"}},
      {R"(p "open arg)", {"p", "open arg"}},
      // Blanks and tabs.
      {"  p  a   b   ", {"p", "a", "b"}},
      {"p\ta\t\"b\tc\"\t", {"p", "a", "b\tc"}},
      // Shift-JIS: the trail byte 0x5C of "ソ" is not a backslash.
      {R"(p "aソ" b)", {"p", "aソ", "b"}},
      {R"(p ソ"x y")", {"p", "ソx y"}},
      {R"(p ソ\"x)", {"p", R"(ソ"x)"}},
      {R"("/tmp/ソ/表" 1)", {"/tmp/ソ/表", "1"}},
      {"p a\x83", {"p", "a\x83"}},  // a lead byte without its trail byte
      // No program at all.
      {"", {}},
      {" \t ", {}},
      {R"("" x)", {"", "x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hx5::SplitCommandLine(c.line), c.words) << c.line;
  }
}

TEST(StartProcessTest, ReportsWhyAProgramCannotStart) {
  struct Case {
    const char* line;
    int error;
  };
  const Case cases[] = {
      {"", EINVAL},
      {"   ", EINVAL},
      {R"("" /bin/true)", EINVAL},
      {"/nonexistent/hx5-missing-program", ENOENT},
      {"hx5-missing-program-on-path --help", ENOENT},
  };
  for (const Case& c : cases) {
    const hx5::ProcessStart start = hx5::StartProcess(c.line);
    EXPECT_FALSE(start.ok) << c.line;
    EXPECT_EQ(start.error, c.error) << c.line;
  }
}

// A zombie keeps its /proc entry until its parent waits for it.
bool EndsAndIsReaped(int pid) {
  const std::string entry = "/proc/" + std::to_string(pid);
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
    if (access(entry.c_str(), F_OK) != 0) return true;
  }
  return false;
}

class StartedProcessTest : public testing::Test {
 protected:
  // Runs the command to its end and returns what it wrote to out_.
  std::string OutputOf(const std::string& command) {
    const hx5::ProcessStart start = hx5::StartProcess(command);
    EXPECT_TRUE(start.ok) << command << ": " << start.error;
    if (!start.ok) return "";
    EXPECT_TRUE(EndsAndIsReaped(start.pid)) << command;
    return hx5test::ReadFileText(out_);
  }

  hx5test::TempRoot temp_;
  const std::string out_ = temp_.base() + "out.txt";
};

TEST_F(StartedProcessTest, ChildGetsItsArgumentsTheEnvironmentAndTheFolder) {
  setenv("HX5_PROCESS_TEST", "from parent", 1);
  char folder[4096];
  ASSERT_NE(getcwd(folder, sizeof folder), nullptr);
  const std::string text = OutputOf(
      R"(/bin/sh -c "printf '%s\n' \"$@\" \"$HX5_PROCESS_TEST\" \"$(pwd)\" > ')" + out_ +
      R"('" sh a "b c" ;touch X)");
  EXPECT_EQ(text, "a\nb c\n;touch\nX\nfrom parent\n" + std::string(folder) + "\n");
  unsetenv("HX5_PROCESS_TEST");
}

TEST_F(StartedProcessTest, ChildKeepsOnlyTheStandardDescriptors) {
  const int file = open((temp_.base() + "held").c_str(), O_CREAT | O_WRONLY, 0600);
  const int udp = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(file, 3);
  ASSERT_GE(udp, 3);
  // The glob's own descriptor on the folder is closed again when [ -e ]
  // looks, so it drops out.
  const std::string text = OutputOf(
      "/bin/sh -c \"fds=; for f in /proc/$$/fd/*; do [ -e $f ] && fds=$fds,${f##*/}; done; "
      "echo $fds, > '" + out_ + "'\"");
  close(file);
  close(udp);
  ASSERT_TRUE(text.starts_with(",") && text.ends_with(",\n")) << text;
  std::istringstream fds(text.substr(1, text.size() - 3));
  for (std::string fd; std::getline(fds, fd, ',');) EXPECT_LE(std::stoi(fd), 2) << text;
}

TEST_F(StartedProcessTest, ChildStartsWithNoBlockedOrIgnoredSignals) {
  sigset_t usr1, saved;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &saved), 0);
  struct sigaction ignore {}, savedPipe {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &savedPipe), 0);

  // sed itself, not a shell: a shell clears its signal mask when it starts.
  const std::string text =
      OutputOf(R"(/bin/sed -n "s/^Sig\(Blk\|Ign\):.//w )" + out_ + R"(" /proc/self/status)");
  sigaction(SIGPIPE, &savedPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);

  char* rest = nullptr;
  const unsigned long long blocked = std::strtoull(text.c_str(), &rest, 16);
  const unsigned long long ignored = std::strtoull(rest, &rest, 16);
  ASSERT_STREQ(rest, "\n") << text;
  EXPECT_EQ(blocked, 0u) << text;
  // posix_spawn leaves the C library's own signals 32 and 33 ignored; the
  // program's C library takes them over.
  EXPECT_EQ(ignored & ~0x180000000ull, 0u) << text;
}

TEST(StartProcessReapTest, NoZombieRemainsWhenTheChildEnds) {
  const hx5::ProcessStart start = hx5::StartProcess("/bin/sh -c \"exit 3\"");
  ASSERT_TRUE(start.ok) << start.error;
  EXPECT_TRUE(EndsAndIsReaped(start.pid)) << "child " << start.pid << " was never reaped";
}

// Programs that end within the wait report how; those that run on are
// left running (and reaped later); those that cannot start say why.
TEST(RunProgramTest, ReportsTheStartAndAnExitWithinTheWait) {
  struct Case {
    std::vector<std::string> argv;
    int waitMs;
    bool started;
    int error;
    bool exited;
    int exitStatus;
  };
  const Case cases[] = {
      {{"true"}, 10000, true, 0, true, 0},
      {{"false"}, 10000, true, 0, true, 1},
      // One argument with blanks and a quote, never split or read by a shell.
      {{"/bin/sh", "-c", "exit $#", "sh", "a b \"c"}, 10000, true, 0, true, 1},
      {{"/bin/sh", "-c", "kill -TERM $$"}, 10000, true, 0, true, 128 + SIGTERM},
      {{"sleep", "5"}, 100, true, 0, false, 0},
      {{"hx5-missing-program-on-path"}, 10000, false, ENOENT, false, 0},
      {{"/nonexistent/hx5-missing-program"}, 10000, false, ENOENT, false, 0},
      {{}, 10000, false, EINVAL, false, 0},
      {{""}, 10000, false, EINVAL, false, 0},
      {{"true", std::string("a\0b", 3)}, 10000, false, EINVAL, false, 0},
  };
  for (const Case& c : cases) {
    const std::string name = c.argv.empty() ? "(none)" : c.argv.front();
    const hx5::ProgramRun run = hx5::RunProgram(c.argv, c.waitMs);
    EXPECT_EQ(run.started, c.started) << name;
    EXPECT_EQ(run.error, c.error) << name;
    EXPECT_EQ(run.exited, c.exited) << name;
    if (c.exited) {
      EXPECT_EQ(run.exitStatus, c.exitStatus) << name;
    }
    if (run.started && !run.exited) {
      kill(run.pid, SIGKILL);
      EXPECT_TRUE(EndsAndIsReaped(run.pid)) << name << " was never reaped";
    }
  }
}

}  // namespace
