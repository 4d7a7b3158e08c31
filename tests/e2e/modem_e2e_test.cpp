// The modem action in processes of its own against a fake modem on a pty:
// requests of two processes take the modem one after the other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/file_names.h"
#include "platform/cp932.h"
#include "platform/registry.h"
#include "support/child_process.h"
#include "support/temp_root.h"

namespace {

// Closes each entry of the modem log. LogEntries compares whole lines with it, after the time
// stamp has been cut off.
constexpr char kSeparator[] = "--------------------------------------------------";

std::string Program(const std::string& name) { return hx5test::BinDir() + "/" + name; }

// fakemodem for the life of the object.
class FakeModem {
 public:
  // Blocks until fakemodem has printed its first line, which becomes path(). If a pipe fails or no
  // output comes, path_ stays empty, so a test must check path() before using it.
  explicit FakeModem(const std::vector<std::string>& args) {
    int in[2], out[2];
    // Close-on-exec keeps the ends held here out of programs started later. A modem_driver that
    // inherited in[1] would hold the modem's stdin open after stdin_ is closed.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    std::vector<std::string> argv{Program("fakemodem")};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<hx5test::ChildProcess>(
        argv, hx5test::ChildOptions{.stdinFd = in[0], .stdoutFd = out[1]});
    EXPECT_TRUE(process_->Started()) << argv[0];
    // With out[1] still open here, a fakemodem that died early would give no end of file, and the
    // loop below would sit out its timeout.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];  // closing it ends the modem, should the test die
    char c;
    // The 10 seconds apply to each byte, not to the whole line.
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') path_ += c;
    close(out[0]);
  }
  // Wait comes last because it needs the signal or the closed stdin to have ended the process.
  // After a failed pipe, process_ is null and stdin_ is -1, and nothing is done.
  ~FakeModem() {
    if (process_) process_->Signal(SIGTERM);
    if (stdin_ >= 0) close(stdin_);
    if (process_) process_->Wait();
  }
  FakeModem(const FakeModem&) = delete;
  FakeModem& operator=(const FakeModem&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::unique_ptr<hx5test::ChildProcess> process_;
  int stdin_ = -1;
  std::string path_;
};

// The modem log's lines, oldest first, without time stamps, cut into the
// entries that end with a separator line.
std::vector<std::vector<std::string>> LogEntries(const hx5test::TempRoot& temp) {
  const std::string log = hx5test::ReadFileText(temp.home() + hx5::files::kModemLog);
  std::vector<std::string> lines;
  // A NUL where a line would begin counts as the end of the log.
  for (std::size_t at = 0; at < log.size() && log[at] != '\0';) {
    std::size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    lines.push_back(
        hx5::cp932::ToUtf8(log.substr(std::min(at + 17, end), end - std::min(at + 17, end))));
    at = end + 2;
  }
  // The file holds its newest line first.
  std::reverse(lines.begin(), lines.end());

  // Each separator opens a new entry, so lines A, separator, B, separator give {A}, {B}, {}. The
  // empty last one is dropped; an empty log yields no entries.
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

  // Both drivers are started before either is waited for, so they compete for the modem.
  hx5test::ChildProcess ok({Program("modem_driver"), "COM3", "ATZ\r\n"});
  hx5test::ChildProcess busy({Program("modem_driver"), "COM3", "ATX\r\n"});
  EXPECT_EQ(ok.Wait(), 0);
  EXPECT_EQ(busy.Wait(), 0);

  const std::vector<std::string> okEntry =
      Tries(1, {"通信ポートNo=COM3", ">>入力コマンド=ATZ", ">モデム応答：OK"});
  // BUSY is tried four times within one entry, whereas OK ends after the first try.
  const std::vector<std::string> busyEntry =
      Tries(4, {"通信ポートNo=COM3", ">>入力コマンド=ATX", ">モデム応答：BUSY"});
  const std::vector<std::vector<std::string>> entries = LogEntries(temp);
  ASSERT_EQ(entries.size(), 2u);
  // Either process may win. If BUSY came first, okFirst is false and the OK entry is expected at
  // index 1.
  const bool okFirst = entries[0] == okEntry;
  EXPECT_EQ(entries[okFirst ? 0 : 1], okEntry);
  EXPECT_EQ(entries[okFirst ? 1 : 0], busyEntry);

  const std::string lines = hx5test::ReadFileText(record);
  // The modem's own record must agree with the log's order. An ATZ between two ATX would mean the
  // modem was let go between tries.
  EXPECT_EQ(lines, okFirst ? "ATZ\nATX\nATX\nATX\nATX\n" : "ATX\nATX\nATX\nATX\nATZ\n");
}

TEST(ModemE2eTest, ARegularFileMappedAsAPortIsRefusedAndLeftAlone) {
  hx5test::TempRoot temp;
  const std::string path = temp.base() + "not-a-modem";
  hx5test::WriteFileText(path, "AT&F\r\n");
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM3", path));

  EXPECT_EQ(hx5test::RunToEnd({Program("modem_driver"), "COM3", "ATZ\r\n"}), 0);

  const std::vector<std::vector<std::string>> entries = LogEntries(temp);
  ASSERT_EQ(entries.size(), 1u);
  // A failed open is also tried four times, all in one entry, and the driver still exits with 0.
  EXPECT_EQ(entries[0], Tries(4, {"通信ポートオープン出来ません。ポートNo=COM3",
                                  std::string("エラー:") + std::strerror(ENOTTY)}));
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(hx5test::ReadFileText(path), "AT&F\r\n");
  // The modification time reveals even a write that left the same text behind.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_NE(temp.DiagLogText().find("is not a tty"), std::string::npos);
}

}  // namespace
