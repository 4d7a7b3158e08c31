// The e-mail action against a real SMTP server (Debian's aiosmtpd) on
// port 25, in a network namespace of the test's own, so the action runs
// unchanged (port 25, its real echo test and network check) and no packet
// leaves this machine.
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alertlib/hxaact.h"
#include "common/file_names.h"
#include "platform/host_info.h"
#include "support/action_log_reader.h"
#include "support/child_process.h"
#include "support/temp_root.h"

namespace {

using hx5test::kActionSeparator;
using Texts = std::vector<std::string>;

// This value travels as an exit status, from the namespace setup or from the scenario, and
// EXPECT_CHILD_RAN turns it into a skipped test; 0 means the scenario ran through, and other
// values fail the test.
constexpr int kSkip = 77;  // the child could not get what the test needs
constexpr char kPython[] = "/usr/bin/python3";

// Records what the server got, for the test to read: the envelope, an
// empty line, then the text as the server took it off the wire.
constexpr char kRecorder[] = R"(import os

class Recorder:
    def __init__(self, path):
        self.path = path

    @classmethod
    def from_cli(cls, parser, *args):
        return cls(*args)

    async def handle_DATA(self, server, session, envelope):
        lines = [b'MAIL FROM:' + envelope.mail_from.encode()]
        lines += [b'RCPT TO:' + r.encode() for r in envelope.rcpt_tos]
        with open(self.path + '.part', 'wb') as f:
            f.write(b'\n'.join(lines) + b'\n\n' + envelope.original_content)
        os.rename(self.path + '.part', self.path)
        return '250 OK stored'
)";

bool Accepts25() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(25);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// For the child's side of the pipe only: a failed write ends the calling process at once.
void Report(int pipeFd, const std::string& text) {
  if (write(pipeFd, text.data(), text.size()) < 0) _exit(1);
}

// code stays -1 where there is no exit status to give: the pipe or the fork failed, or a signal
// ended the child.
struct ChildOutcome {
  int code = -1;
  std::string message;
};

// Runs scenario in a child process in a new network namespace: lo up and,
// when asked, a veth pair holding 198.51.100.1/24, so that the computer
// has a network of its own. The scenario answers 0 when it ran through;
// whatever it writes to its descriptor explains a failure.
ChildOutcome InNetworkNamespace(bool withNetwork, const std::function<int(int)>& scenario) {
  int fds[2];
  // Close-on-exec keeps the pipe out of the programs the child starts. A mail server holding the
  // write end would keep the parent's read loop from seeing the end.
  if (pipe2(fds, O_CLOEXEC) != 0) return {-1, "pipe failed"};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Only this child and the processes it starts from here on move to the new namespace; the test
    // process keeps its network.
    if (unshare(CLONE_NEWNET) != 0) {
      Report(fds[1], std::string("no network namespace: ") + std::strerror(errno));
      _exit(kSkip);
    }
    std::vector<std::vector<std::string>> setup{{"ip", "link", "set", "lo", "up"}};
    if (withNetwork) {
      // Both ends of the pair stay in this namespace, so its packets have no way out. Both are set
      // up because a veth end has a carrier only while its peer is up too.
      setup.push_back({"ip", "link", "add", "hx5v0", "type", "veth", "peer", "name", "hx5v1"});
      setup.push_back({"ip", "addr", "add", "198.51.100.1/24", "dev", "hx5v0"});
      setup.push_back({"ip", "link", "set", "hx5v0", "up"});
      setup.push_back({"ip", "link", "set", "hx5v1", "up"});
    }
    for (const auto& command : setup) {
      if (hx5test::RunToEnd(command) != 0) {
        Report(fds[1], "cannot set up the namespace's network (is iproute2 installed?)");
        _exit(kSkip);
      }
    }
    // _exit leaves without running the destructors and exit handlers that the fork copied from the
    // test process.
    _exit(scenario(fds[1]));
  }
  // The parent's own copy of the write end must go, or the read loop below would never come to the
  // end of the pipe.
  close(fds[1]);
  ChildOutcome outcome;
  if (pid < 0) {
    close(fds[0]);
    return {-1, "fork failed"};
  }
  char buffer[512];
  // Reading to the end comes before waitpid: a child with a long message, such as the server's
  // whole output, could otherwise block on a full pipe while the parent waits for it.
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) outcome.message.append(buffer, got);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// Waits until the e-mail log's newest line is the separator that ends a
// mail; false after timeoutMs.
bool WaitForMailEnd(const std::string& logPath, int timeoutMs) {
  // Only the sleeps are counted, so the real wait is somewhat longer: 30000 gives up to 300
  // readings of the log. An earlier mail's separator would end the wait at once, which is why each
  // test sends a single mail.
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    const Texts texts = hx5test::ActionLogTexts(logPath);
    if (!texts.empty() && texts.back() == kActionSeparator) return true;
    usleep(100 * 1000);
  }
  return false;
}

class EmailEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a network namespace, port 25 and raw ICMP need root";
  }

  std::string LogPath() const { return temp_.home() + hx5::files::kEmailLog; }

  // Sends one mail in a namespace and waits for its end.
  ChildOutcome MailInNamespace(bool withNetwork, bool ignoreEcho, bool withServer, const std::string& setting,
                               const std::string& body) {
    // The scenario runs in the forked child, on a copy of the fixture. Changes to variables do not
    // come back to the test; results return through the files under temp_, the exit status and the
    // pipe.
    return InNetworkNamespace(withNetwork, [&](int report) {
      // The setting belongs to the network namespace, so the machine goes on answering pings. TCP
      // is untouched, and the server can still be reached.
      if (ignoreEcho && hx5test::RunToEnd({"sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"}) != 0) {
        Report(report, "cannot make the namespace ignore echo requests");
        return 1;
      }
      pid_t server = -1;
      if (withServer) {
        // Trying the import first makes a missing package a skip; otherwise it would show as a
        // server that did not come up, which is a failure.
        if (hx5test::RunToEnd({kPython, "-c", "import aiosmtpd"}) != 0) {
          Report(report, "python3-aiosmtpd is not installed");
          return kSkip;
        }
        hx5test::WriteFileText(temp_.base() + "hx5_recorder.py", kRecorder);
        server = fork();
        if (server == 0) {
          // Should the scenario's process die before it stops the server, the kernel kills the
          // server with it; the setting outlasts the exec.
          prctl(PR_SET_PDEATHSIG, SIGKILL);
          const int output = open((temp_.base() + "aiosmtpd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          dup2(output, 1);
          dup2(output, 2);
          setenv("PYTHONPATH", temp_.base().c_str(), 1);
          // -n keeps aiosmtpd from changing to another user. What follows the class name is handed
          // to from_cli, so the record's path becomes the Recorder's path; PYTHONPATH lets the
          // module be found.
          execl(kPython, kPython, "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:25", "-c", "hx5_recorder.Recorder",
                RecordPath().c_str(), static_cast<char*>(nullptr));
          _exit(127);
        }
        bool up = false;
        // Up to 100 tries, 100 ms apart, give the server about ten seconds to start. A failed exec
        // also ends here, with the server's output as the explanation.
        for (int i = 0; i < 100 && !up; ++i) {
          up = Accepts25();
          if (!up) usleep(100 * 1000);
        }
        if (!up) {
          Report(report, "aiosmtpd did not come up: " + hx5test::ReadFileText(temp_.base() + "aiosmtpd.out"));
          kill(server, SIGKILL);
          return 1;
        }
      }
      D_cm_EmailCommand(setting.c_str(), body.c_str());
      // The log tells when the mail is over, so the server is kept running until the separator is
      // there or 30 seconds have gone by.
      const bool ended = WaitForMailEnd(LogPath(), 30000);
      // Without a server the variable is still -1, which kill would take as every process it may
      // signal.
      if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
      }
      if (!ended) Report(report, "the mail did not end within 30 s");
      return ended ? 0 : 1;
    });
  }

  // The recorder writes to a ".part" file and renames it to this path, so the test finds a whole
  // record or none.
  std::string RecordPath() const { return temp_.base() + "received.txt"; }

  hx5test::TempRoot temp_;
};

// A macro, because GTEST_SKIP and ASSERT_EQ return from the function they stand in: here the test
// itself must end, before it reads files the child never wrote.
#define EXPECT_CHILD_RAN(outcome)                                                         \
  do {                                                                                    \
    if ((outcome).code == kSkip) GTEST_SKIP() << (outcome).message;                       \
    ASSERT_EQ((outcome).code, 0) << (outcome).message;                                    \
  } while (0)

TEST_F(EmailEndToEndTest, MailReachesTheServerIntact) {
  // A line with just "." ends the data in SMTP, and a leading dot is taken off by the receiver, so
  // this body arrives intact only if its dots are doubled on the way.
  const std::string body = "停電が発生しました。\r\n.\r\n..x\r\n以上";
  const ChildOutcome outcome =
      MailInNamespace(true, false, true, "127.0.0.1 ups@example.org a@example.org;b@example.org", body);
  EXPECT_CHILD_RAN(outcome);

  const std::string record = hx5test::ReadFileText(RecordPath());
  // The first bare "\n\n" is the recorder's own, after the envelope; the mail's lines end in
  // "\r\n" and cannot match earlier.
  const std::size_t split = record.find("\n\n");
  ASSERT_NE(split, std::string::npos) << "the server recorded nothing";
  EXPECT_EQ(record.substr(0, split), "MAIL FROM:ups@example.org\nRCPT TO:a@example.org\nRCPT TO:b@example.org");
  const std::string text = record.substr(split + 2);
  std::string host = hx5::HostName();
  // A name of 31 bytes is still expected in the subject; an empty one or one of 32 gives
  // "UNKNOWN".
  if (host.empty() || host.size() > 31) host = "UNKNOWN";
  for (const std::string& header : {std::string("From: ups@example.org\r\n"), std::string("X-Mailer: HalvoNEX-Mailer\r\n"),
                                    "Subject: Halvo-NEX Alert from " + host + "\r\n",
                                    std::string("To: <a@example.org>,<b@example.org>\r\n")}) {
    EXPECT_NE(text.find(header), std::string::npos) << header;
  }
  // The lines "." and "..x" went dot-stuffed and arrive as they were.
  const std::size_t headersEnd = text.find("\r\n\r\n");
  ASSERT_NE(headersEnd, std::string::npos);
  // Receiving servers and filters want a date and an id in every mail.
  const std::string headers = "\r\n" + text.substr(0, headersEnd + 2);
  // Each name is sought together with the line end before it, so it counts only at the start of a
  // header line; field + 2 drops that line end from the message.
  for (const char* field : {"\r\nDate: ", "\r\nMessage-ID: <"}) {
    EXPECT_NE(headers.find(field), std::string::npos) << field + 2;
  }
  // The body starts after the four bytes of the empty line, and arrives with one line end more
  // than it was given, since its last line had none.
  EXPECT_EQ(text.substr(headersEnd + 4), body + "\r\n");

  EXPECT_EQ(hx5test::ActionLogTexts(LogPath()),
            (Texts{"送信先：127.0.0.1", "送信者：ups@example.org", "受信者：a@example.org", "受信者：b@example.org",
                   "送信メッセージ：" + body, kActionSeparator}));
}

TEST_F(EmailEndToEndTest, ServerThatIgnoresEchoStillGetsTheMail) {
  const ChildOutcome outcome = MailInNamespace(true, true, true, "127.0.0.1 ups@example.org a@example.org", "body");
  EXPECT_CHILD_RAN(outcome);

  const std::string record = hx5test::ReadFileText(RecordPath());
  EXPECT_EQ(record.substr(0, record.find("\n\n")), "MAIL FROM:ups@example.org\nRCPT TO:a@example.org");
  // The unanswered echo leaves its error line first in the log, and the sending goes on after it.
  EXPECT_EQ(hx5test::ActionLogTexts(LogPath()),
            (Texts{"メールサーバ入力エラー(pre connect ERR)！入力：127.0.0.1", "送信先：127.0.0.1",
                   "送信者：ups@example.org", "受信者：a@example.org", "送信メッセージ：body", kActionSeparator}));
}

TEST_F(EmailEndToEndTest, MailEndsBeforeConnectingWhereItCannotGoOut) {
  // With lo alone the computer has no network of its own. The action still closes its log with the
  // separator, so the child answers 0 although no mail was sent.
  const ChildOutcome outcome = MailInNamespace(false, false, false, "127.0.0.1 ups@example.org a@example.org", "body");
  EXPECT_CHILD_RAN(outcome);
  EXPECT_EQ(hx5test::ActionLogTexts(LogPath()),
            (Texts{"ローカル設定でのダイヤルアップ接続が出来ません。", kActionSeparator}));
}

}  // namespace
