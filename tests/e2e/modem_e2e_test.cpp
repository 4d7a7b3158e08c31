// The modem action in processes of its own against a fake modem on a pty:
// requests of two processes take the modem one after the other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_names.h"
#include "platform/cp932.h"
#include "platform/registry.h"
#include "support/temp_root.h"

extern char** environ;

namespace {

constexpr char kSeparator[] = "--------------------------------------------------";

std::string BinDir() {
  if (const char* dir = std::getenv("HX5_BIN_DIR")) return dir;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  const std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// Starts a program of the build with the given arguments; stdin and stdout
// are taken from the descriptors given (-1: inherited).
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int in = -1,
            int out = -1) {
  std::vector<std::string> all{BinDir() + "/" + program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << argv[0];
  return rc == 0 ? pid : -1;
}

int ExitCode(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// fakemodem for the life of the object.
class FakeModem {
 public:
  explicit FakeModem(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = Spawn("fakemodem", args, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];  // closing it ends the modem, should the test die
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') path_ += c;
    close(out[0]);
  }
  ~FakeModem() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    if (stdin_ >= 0) close(stdin_);
    ExitCode(pid_);
  }
  FakeModem(const FakeModem&) = delete;
  FakeModem& operator=(const FakeModem&) = delete;

  const std::string& path() const { return path_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string path_;
};

// The modem log's lines, oldest first, without time stamps, cut into the
// entries that end with a separator line.
std::vector<std::vector<std::string>> LogEntries(const hx5test::TempRoot& temp) {
  const std::string log = hx5test::ReadFileText(temp.home() + hx5::files::kModemLog);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < log.size() && log[at] != '\0';) {
    std::size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    lines.push_back(
        hx5::cp932::ToUtf8(log.substr(std::min(at + 17, end), end - std::min(at + 17, end))));
    at = end + 2;
  }
  std::reverse(lines.begin(), lines.end());

  std::vector<std::vector<std::string>> entries(1);
  for (const std::string& line : lines) {
    if (line == kSeparator) {
      entries.emplace_back();
    } else {
      entries.back().push_back(line);
    }
  }
  EXPECT_TRUE(entries.back().empty()) << "the log does not end with a separator line";
  entries.pop_back();
  return entries;
}

// Lines written here (Shift-JIS) repeated count times, as UTF-8 like the
// entries.
std::vector<std::string> Tries(int count, const std::vector<std::string>& lines) {
  std::vector<std::string> all;
  for (int i = 0; i < count; ++i) {
    for (const std::string& line : lines) all.push_back(hx5::cp932::ToUtf8(line));
  }
  return all;
}

TEST(ModemE2eTest, TwoProcessesTakeTheModemOneAfterTheOther) {
  hx5test::TempRoot temp;
  const std::string record = temp.base() + "modem-record.txt";
  // The answer comes a second after the echo, so the two never share a read.
  FakeModem modem({"--record", record, "--answer", "ATZ=OK", "--answer", "ATX=BUSY", "--default",
                   "SILENT", "--delay", "1000"});
  ASSERT_EQ(modem.path().rfind("/dev/", 0), 0u) << modem.path();
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM3", modem.path()));

  const pid_t ok = Spawn("modem_driver", {"COM3", "ATZ\r\n"});
  const pid_t busy = Spawn("modem_driver", {"COM3", "ATX\r\n"});
  EXPECT_EQ(ExitCode(ok), 0);
  EXPECT_EQ(ExitCode(busy), 0);

  const std::vector<std::string> okEntry =
      Tries(1, {"通信ポートNo=COM3", ">>入力コマンド=ATZ", ">モデム応答：OK"});
  const std::vector<std::string> busyEntry =
      Tries(4, {"通信ポートNo=COM3", ">>入力コマンド=ATX", ">モデム応答：BUSY"});
  const std::vector<std::vector<std::string>> entries = LogEntries(temp);
  ASSERT_EQ(entries.size(), 2u);
  const bool okFirst = entries[0] == okEntry;
  EXPECT_EQ(entries[okFirst ? 0 : 1], okEntry);
  EXPECT_EQ(entries[okFirst ? 1 : 0], busyEntry);

  const std::string lines = hx5test::ReadFileText(record);
  EXPECT_EQ(lines, okFirst ? "ATZ\nATX\nATX\nATX\nATX\n" : "ATX\nATX\nATX\nATX\nATZ\n");
}

TEST(ModemE2eTest, ARegularFileMappedAsAPortIsRefusedAndLeftAlone) {
  hx5test::TempRoot temp;
  const std::string path = temp.base() + "not-a-modem";
  hx5test::WriteFileText(path, "AT&F\r\n");
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM3", path));

  EXPECT_EQ(ExitCode(Spawn("modem_driver", {"COM3", "ATZ\r\n"})), 0);

  const std::vector<std::vector<std::string>> entries = LogEntries(temp);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], Tries(4, {"通信ポートオープン出来ません。ポートNo=COM3",
                                  std::string("エラー:") + std::strerror(ENOTTY)}));
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(hx5test::ReadFileText(path), "AT&F\r\n");
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_NE(temp.DiagLogText().find("is not a tty"), std::string::npos);
}

}  // namespace
