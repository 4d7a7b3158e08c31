// UPS events and alert requests replayed by alertreplay through the alert
// classes, as the control calls them, against alert files in a program
// folder of the test's own: the event log's file sink, the pop-up list, a
// recorder script started by the command action, mails to a real SMTP
// server (aiosmtpd, in a network namespace of the test's own), the saved
// alert files and HX5Bcast.LST.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_names.h"
#include "platform/cp932.h"
#include "support/alert_files_fixture.h"
#include "support/child_process.h"
#include "support/temp_root.h"

namespace {

namespace fs = std::filesystem;
namespace files = hx5::files;
using hx5test::MainLine;
using Lines = std::vector<std::string>;

// Exit status by which the child of InNetworkNamespace says that the computer lacks something the
// scenario needs. The test turns it into a skip, so it must stay apart from the 0 and 1 that a
// scenario returns.
constexpr int kSkip = 77;
// A full path, because execl does not search PATH.
constexpr char kPython[] = "/usr/bin/python3";

// Writes its arguments, one a line, to a file of its own beside itself.
constexpr char kRecorder[] = R"(#!/bin/sh
dir=${0%/*}
printf '%s\n' "$@" > "$dir/args.$$.part"
mv "$dir/args.$$.part" "$dir/args.$$"
)";

// Each mail the server takes becomes a file of its own.
constexpr char kMailRecorder[] = R"(import itertools, os

class Recorder:
    def __init__(self, path):
        self.path = path
        self.count = itertools.count(1)

    @classmethod
    def from_cli(cls, parser, *args):
        return cls(*args)

    async def handle_DATA(self, server, session, envelope):
        name = '%s.%d' % (self.path, next(self.count))
        with open(name + '.part', 'wb') as f:
            f.write(b'RCPT TO:' + b','.join(r.encode() for r in envelope.rcpt_tos) + b'\n\n')
            f.write(envelope.original_content)
        os.rename(name + '.part', name)
        return '250 OK stored'
)";

// Tries one connection to port 25 of loopback in the network namespace of the calling process and
// closes it at once. It sends no mail, so polling with it adds no file to those the test counts.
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

// Splits at line feeds only: a carriage return stays in its line, a final line feed adds no empty
// line, and empty text gives no lines.
Lines SplitLines(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Asks done() before the first sleep, so a condition that already holds costs no time. Only the
// sleeps count towards timeoutMs, not the time done() takes: with 30000 it gives up after 1501
// sleeps of 20 ms, having asked once more after the last.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 30000) {
  for (int waited = 0; !done(); waited += 20) {
    if (waited > timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Files of folder whose names start with prefix and that are complete.
Lines FilesStartingWith(const std::string& folder, const std::string& prefix) {
  Lines found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Both recorders write to a name ending in .part and rename it when finished, so a caller that
    // polls the number of files does not count one that is half written.
    if (name.starts_with(prefix) && !name.ends_with(".part")) found.push_back(entry.path().string());
  }
  // A directory iterator gives its entries in no set order.
  std::sort(found.begin(), found.end());
  return found;
}

// alertreplay with the script on a pipe: the input stays open until
// settled() holds (the actions, on the library's threads, have done their
// part), so the program does not end under them.
std::string Replay(const hx5test::TempRoot& temp, const std::string& script,
                   const std::function<bool()>& settled = nullptr) {
  int fds[2];
  // Close-on-exec keeps the write end out of the started program. If it held that end itself, it
  // would not see the end of its input when the test closes its own.
  if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  const std::string output = temp.base() + "replay.out";
  hx5test::ChildProcess replay({hx5test::BinDir() + "/alertreplay"},
                               hx5test::ChildOptions{.stdinFd = fds[0], .stdoutFile = output});
  close(fds[0]);
  // The result is only kept here and checked after the wait, so a short write still leads to the
  // pipe being closed and the program being waited for. The scripts are a few kilobytes at most
  // and fit in a pipe's usual buffer.
  const bool written = write(fds[1], script.data(), script.size()) == static_cast<ssize_t>(script.size());
  // A timeout is noted without returning, because the write end must still be closed for the
  // program to end.
  if (settled && !WaitFor(settled)) ADD_FAILURE() << "the actions did not come through";
  // This must come before Wait(): the program reads until the end of its input, and both sides
  // would wait for each other.
  close(fds[1]);
  const int code = replay.Wait();
  EXPECT_TRUE(written);
  EXPECT_EQ(code, 0);
  // Read only after the program has ended, when its output is complete.
  return hx5test::ReadFileText(output);
}

class AlertReplayTest : public testing::Test {
 protected:
  // The name is appended as it is, so home() has to end in a slash.
  std::string Home(const char* name) const { return hx5test::ReadFileText(temp_.home() + name); }
  // The diagnostic log's lines back in Shift-JIS, stamps left out.
  Lines EventLogLines() const {
    Lines lines;
    for (const std::string& line : SplitLines(hx5::cp932::FromUtf8(temp_.DiagLogText()))) {
      // Lines without " event 0x" are other diagnostics and are dropped. The stamp takes the first
      // 20 bytes, and what is left starts with the severity word.
      if (line.find(" event 0x") != std::string::npos) lines.push_back(line.substr(20));
    }
    return lines;
  }

  hx5test::TempRoot temp_;
};

// Event codes of the dispatch runs: 357/657 an alarm pair mapped to alarm
// 57, 14 low battery, 6 the service start, 200 a level-2 event, 10 on
// battery (colour Yellow in the file).
std::string DispatchMain() {
  // In the log the Outbreak lines are expected as warnings and the State lines as information.
  return MainLine(357, "UPSAlarm", "Major", "Outbreak", "Red", "ファン異常") +
         MainLine(657, "UPSAlarm", "State", "Restoration", "Green", "ファン正常") +
         MainLine(14, "UPSAlarm", "Major", "Outbreak", "Red", "バッテリ低下") +
         MainLine(6, "OperationAlarm", "State", "Notice", "Green", "サービス開始") +
         MainLine(200, "CommAlarm", "Minor", "Outbreak", "Yellow", "通信注意") +
         MainLine(10, "OperationAlarm", "Minor", "Outbreak", "Yellow", "バッテリ運転");
}

TEST_F(AlertReplayTest, EventsPassTheFilterOnceAndReachLogPopupsAndCommands) {
  // The five texts are, in order, the main, command, e-mail, modem and broadcast files. Here only
  // the main file has content; the command is set by the script.
  hx5test::WriteAlertFiles(temp_, {DispatchMain(), "", "", "", ""});
  temp_.WriteHomeFile(files::kAlarmMap, "Ver,1.0\r\nAlarm,Occur,Recover\r\n57,357,657\r\n");
  // The blank in the folder name is deliberate: the command runs only if the quotes round the
  // script's path are honoured.
  const std::string folder = temp_.base() + "rec dir/";
  hx5test::WriteFileText(folder + "rec.sh", kRecorder);
  fs::permissions(folder + "rec.sh", fs::perms::owner_all);
  // The message holds blanks, a comma and quotes, yet must reach the script as one argument. The
  // recorder writes one line per argument, so a wrong split would show as extra lines.
  const std::string command = "\"" + folder + "rec.sh\" --text=$MESSAGE $MINUTES $SEGMENT";

  const std::string output = Replay(temp_,
                                    "machine PC-01\n"
                                    "init\n"
                                    "alarm-map\n"
                                    "set-event 357 1 0 0 0 0 1 ファン異常 \"FAN-1\" on $MACHINE, $MINUTES min\n"
                                    "set-command 357 " + command + "\n"
                                    "commit\n"
                                    "filter-bits 7\n"
                                    "event 0 357 0 0\n"
                                    "event 0 357 0 0\n"
                                    "event 1 357 0 2\n"
                                    "event 0 357 0 0\n"
                                    "event 0 657 0 0\n"
                                    "event 0 657 0 0\n"
                                    "event 0 14 0 0\n"
                                    "event 0 14 0 0\n"
                                    "event 0 6 0 0\n"
                                    "filter-bits 5\n"
                                    "event 0 200 1 0\n"
                                    "filter-bits 2\n"
                                    "event 0 200 2 0\n"
                                    "test-command 357 " + command + "\n",
                                    [&] { return FilesStartingWith(folder, "args.").size() >= 3; });

  // Repeats are refused only for the pair in the alarm map: 357 and 657 pass once, while 14 passes
  // twice. The 357 with other first and last numbers (1 and 2) passes on its own account and does
  // not free the first one, which is refused again after it. Event 200 passes under both filter
  // settings, since those bits decide about the log and not about passing.
  EXPECT_EQ(SplitLines(output),
            (Lines{"machine PC-01", "init 1", "alarm-map 1", "result 0", "result 0", "result 0", "filter-bits 7",
                   "event 357 passed", "event 357 refused", "event 357 passed", "event 357 refused",
                   "event 657 passed", "event 657 refused", "event 14 passed", "event 14 passed", "event 6 passed",
                   "filter-bits 5", "event 200 passed", "filter-bits 2", "event 200 passed", "result 0"}));

  const std::string text = "ファン異常 \"FAN-1\" on PC-01, 0 min";
  // The logged number is the event code with the severity in the top bits: 357 is 0x165 and
  // becomes 0xA0000165 as a warning, 657 is 0x291 and becomes 0x60000291 as information. Event 200
  // is logged once, with minutes 2, under filter bits 2; the one with minutes 1 came under bits 5,
  // which leave it out. Segment 0 is shown as 全体.
  EXPECT_EQ(EventLogLines(),
            (Lines{"WARNING event 0xA0000165 warning [PC-01] [0] [全体] " + text,
                   "WARNING event 0xA0000165 warning [PC-01] [0] [2] " + text,
                   "INFO event 0x60000291 information [PC-01] [0] [全体] ファン正常",
                   "WARNING event 0xA000000E warning [PC-01] [0] [全体] バッテリ低下",
                   "WARNING event 0xA000000E warning [PC-01] [0] [全体] バッテリ低下",
                   "INFO event 0x60000006 information [PC-01] [0] [全体] サービス開始",
                   "WARNING event 0xA00000C8 warning [PC-01] [2] [全体] 通信注意"}));

  // Two passed events and the test send ran the command, each message
  // one argument with its quotes; the refused events ran nothing.
  std::multiset<std::string> runs;
  // The files are named by process number, which says nothing about the order of the runs, so they
  // are compared without order but with duplicates counted. The test send fills in 999 minutes and
  // segment 99 in place of an event's values.
  for (const std::string& path : FilesStartingWith(folder, "args.")) runs.insert(hx5test::ReadFileText(path));
  EXPECT_EQ(runs, (std::multiset<std::string>{"--text=" + text + "\n0\n全体\n", "--text=" + text + "\n0\n2\n",
                                              "--text=ファン異常 \"FAN-1\" on PC-01, 999 min\n999\n99\n"}));

  // The committed message text keeps its comma and quotes in the main file
  // as full-width characters.
  EXPECT_NE(Home(files::kAlertMainCustom).find("357,UPSAlarm,Major,Outbreak,Red,ファン異常 ＂FAN-1＂ on $MACHINE， "
                                                "$MINUTES min,Command,Non,Non,Non,0,Normal,HXANTLOG_357\n"),
            std::string::npos);
}

TEST_F(AlertReplayTest, PopupListHoldsTheNewestHundred) {
  hx5test::WriteAlertFiles(temp_, {DispatchMain(), "", "", "", ""});
  temp_.WriteHomeFile(files::kAlarmMap, "Ver,1.0\nAlarm,Occur,Recover\n57,357,657\n");
  std::string script = "machine PC-01\ninit\nalarm-map\nfilter-bits 0\n";
  // The last number, 1000 to 1099, comes back in the pop-up list and tells these otherwise similar
  // entries apart.
  for (int i = 0; i < 100; ++i) script += "event 0 6 " + std::to_string(i) + " 0 0 " + std::to_string(1000 + i) + "\n";
  script += "event 0 10 0 3 0 2000\npopups\n";
  const Lines lines = SplitLines(Replay(temp_, script));
  // Guards the iterator arithmetic below, which needs at least 101 lines.
  ASSERT_GE(lines.size(), 106u);
  // The heading and the 100 entries that the last command prints.
  const Lines popups(lines.end() - 101, lines.end());
  EXPECT_EQ(popups[0], "popups 100");
  // 101 events went in, so entry 1 with 1000 has dropped out and the list starts at entry 2 with
  // 1001. The numbers are not reused: the last entry is 101.
  EXPECT_EQ(popups[1], "popup 2 1001 1 1 276 サービス開始");
  EXPECT_EQ(popups[99], "popup 100 1099 1 1 276 サービス開始");
  EXPECT_EQ(popups[100], "popup 101 2000 0 1 276 バッテリ運転");
  // With filter bits 0 nothing reaches the event log, though the pop-ups were kept.
  EXPECT_TRUE(EventLogLines().empty());
}

TEST_F(AlertReplayTest, FilesAreSavedInOrderWithTheirActionsOnly) {
  hx5test::WriteAlertFiles(
      temp_,
      {"357,UPSAlarm,Major,Outbreak,Red,ファン異常,Command,Non,Non,Non,0,Normal,HXANTLOG_0357\r\n"
       "14,UPSAlarm,Major,Outbreak,Red,停電,Non,Non,Modem,Non,10,Anime\r\n"
       "6,OperationAlarm,State,Notice,Green,\"開始,完了\",Non,Non,Non,Non,0,Icon,HXANTLOG_0006\r\n"
       "20,UPSAlarm,Major,Outbreak,Red,x,Non,Non,Non,Non,0\r\n"
       "21,UPSAlarm,Major,Outbreak,Red,x,Non,Non,Non,Non,0,Normal,N,extra\r\n",
       "357,\"notify.sh $MESSAGE\"\r\n999,\"never.sh\"\r\n", "6,\"mail a@x b@x\"\r\n", "14,COM3,\"ATZ\"\r\n",
       "14,2,\"WG1\"\r\n"});
  EXPECT_EQ(Replay(temp_, "init\nsave 4\n"), "init 1\nsave 1\n");
  // Saved in order of code, 6, 14, 357, and with plain line feeds. The action columns follow the
  // action files: 6 gains Email and 14 gains Broadcast although the main file said Non. Event 14,
  // which had no thirteenth field, gets HXANTLOG_0014, and the quoted comma of event 6 becomes a
  // full-width one, so the quotes can go.
  EXPECT_EQ(Home(files::kAlertMainCustom),
            "6,OperationAlarm,State,Notice,Green,開始，完了,Non,Email,Non,Non,0,Icon,HXANTLOG_0006\n"
            "14,UPSAlarm,Major,Outbreak,Red,停電,Non,Non,Modem,Broadcast,10,Anime,HXANTLOG_0014\n"
            "357,UPSAlarm,Major,Outbreak,Red,ファン異常,Command,Non,Non,Non,0,Normal,HXANTLOG_0357\n");
  // The entry for 999 is gone, as no event of that code was loaded.
  EXPECT_EQ(Home(files::kAlertCommandCustom), "357,\"notify.sh $MESSAGE\"\n");
  EXPECT_EQ(Home(files::kAlertEmailCustom), "6,\"mail a@x b@x\"\n");
  EXPECT_EQ(Home(files::kAlertModemCustom), "14,COM3,\"ATZ\"\n");
  EXPECT_EQ(Home(files::kAlertBroadcastCustom), "14,2,\"WG1\"\n");
  const std::string log = temp_.DiagLogText();
  // Each refused line is reported by its number in the file, and the rest still loads.
  EXPECT_NE(log.find("HXAALT.CFG line 4"), std::string::npos) << log;
  EXPECT_NE(log.find("HXAALT.CFG line 5"), std::string::npos) << log;
}

TEST_F(AlertReplayTest, MissingFilesAndABadMapVersionAreRefused) {
  hx5test::WriteAlertFiles(temp_, {MainLine(14, "UPSAlarm", "Major", "Outbreak", "Red", "x"), "", "", "", ""});
  // One missing file of the five is enough for init to fail, even though this one would have been
  // empty.
  fs::remove(temp_.home() + files::kAlertBroadcastCustom);
  temp_.WriteHomeFile(files::kAlarmMap, "Ver,1.5\nAlarm,Occur,Recover\n57,357,657\n");
  // The event count is still answered after the failed init, with 0, so event 14 of the main file
  // was not kept.
  EXPECT_EQ(Replay(temp_, "init\nalarm-map\nevent-count\n"), "init 0\nalarm-map 0\nresult 0 0\n");
}

TEST_F(AlertReplayTest, SettingsShowAfterTheCommitAndDefaultsComeFromTheDefinition) {
  const hx5test::AlertFileSet custom{MainLine(14, "UPSAlarm", "Major", "Outbreak", "Red", "custom"),
                                     "14,\"custom.sh\"\n", "", "", ""};
  hx5test::WriteAlertFiles(temp_, custom);
  // The last argument writes the set to the default files and leaves the custom ones as they are.
  // The texts differ so that an answer shows which set it came from.
  hx5test::WriteAlertFiles(temp_, {MainLine(14, "UPSAlarm", "Major", "Outbreak", "Red", "default"),
                                   "14,\"default.sh\"\n", "", "", ""},
                           true);
  // set-command without a text removes the command, but get-command still answers custom.sh until
  // the commit. After it the answer is 3, with no text.
  EXPECT_EQ(Replay(temp_,
                   "init\n"
                   "set-command 14\n"
                   "get-command 14\n"
                   "get-event 14\n"
                   "commit\n"
                   "get-command 14\n"),
            "init 1\nresult 0\nresult 0 custom.sh\nresult 0 1 0 0 0 0 1 custom\nresult 0\nresult 3\n");
  EXPECT_EQ(Home(files::kAlertCommandCustom), "");
  // Kept to show that the second run, which only looks at the defaults, leaves the custom files
  // unchanged.
  const std::string main = Home(files::kAlertMainCustom);

  // The console reads the defaults, then counts and names the
  // destinations; its next count ends the defaults view.
  EXPECT_EQ(Replay(temp_, "init\ndefaults\nget-command 14\nget-event 14\nuser-count\nuser 0\nuser-count\n"
                          "get-command 14\n"),
            "init 1\nresult 0\nresult 0 default.sh\nresult 0 1 0 0 0 0 1 default\nresult 0 0\nresult 0\n"
            "result 0 0\nresult 3\n");
  EXPECT_EQ(Home(files::kAlertMainCustom), main);
  EXPECT_EQ(Home(files::kAlertCommandCustom), "");
}

TEST_F(AlertReplayTest, DestinationListFile) {
  hx5test::WriteAlertFiles(temp_, {MainLine(14, "UPSAlarm", "Major", "Outbreak", "Red", "x") +
                                       MainLine(15, "UPSAlarm", "State", "Restoration", "Green", "y"),
                                   "", "", "", ""});
  // With no settings, no broadcast entries and no names given, the list still has its fixed entry
  // 0. It is not among the destinations of any event here.
  EXPECT_EQ(Replay(temp_, "init\nrefresh-list\nuser-count\nuser 0\n"),
            "init 1\nlist 1\nresult 0 1\nresult 0 ログオン中のコンピュータ\n");
  // Spelled out in bytes, so that this check of the file's encoding does not depend on how the
  // compiler stores the literals of this source.
  EXPECT_EQ(Home(files::kBroadcastList),
            "\x30\x2c\x22\x83\x8d\x83\x4f\x83\x49\x83\x93\x92\x86\x82\xcc\x83\x52\x83\x93\x83\x73\x83\x85\x81\x5b\x83"
            "\x5e\x22\x0a");

  temp_.WriteHomeFile(files::kBroadcastSettings, "PC07\nSALES\nold\n");
  temp_.WriteHomeFile(files::kAlertBroadcastCustom, "14,2,\"PC07\"\n15,0,\"ZERO\"\n");
  // Five entries: the fixed one, the three names of the settings file in their order, then WG9.
  // PC07 and SALES are given again but not listed twice, and ZERO, whose broadcast entry has 0 in
  // its second field, is left out.
  EXPECT_EQ(Replay(temp_, "init\nrefresh-list WG9 PC07 SALES\n"), "init 1\nlist 5\n");
  EXPECT_EQ(Home(files::kBroadcastList), "0,\"ログオン中のコンピュータ\"\n1,\"PC07\"\n2,\"SALES\"\n3,\"old\"\n"
                                        "4,\"WG9\"\n");

  // The list is built anew and not added to: PC07, old and WG9 disappear, and SALES moves from 2
  // to 1.
  temp_.WriteHomeFile(files::kBroadcastSettings, "SALES\n");
  temp_.WriteHomeFile(files::kAlertBroadcastCustom, "");
  EXPECT_EQ(Replay(temp_, "init\nrefresh-list\n"), "init 1\nlist 2\n");
  EXPECT_EQ(Home(files::kBroadcastList), "0,\"ログオン中のコンピュータ\"\n1,\"SALES\"\n");
}

// Runs scenario in a child process in a new network namespace with lo up
// and a veth pair holding 198.51.100.1/24, so the computer has a network
// of its own and port 25 of loopback is the test's. 0 when it ran
// through; what it writes to its descriptor explains a failure.
struct ChildOutcome {
  // Stays -1 if the child was ended by a signal; otherwise it is the child's exit status.
  int code = -1;
  std::string message;
};

// The fork keeps the change of namespace out of the test program. It also means that variables the
// scenario sets are lost with the child: results must come back through the exit status, the
// descriptor or files.
ChildOutcome InNetworkNamespace(const std::function<int(int)>& scenario) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {-1, "pipe failed"};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const auto report = [&](const std::string& text) {
      if (write(fds[1], text.data(), text.size()) < 0) _exit(1);
    };
    // This has to come before the ip commands, which inherit the namespace and would otherwise
    // change the computer's own network.
    if (unshare(CLONE_NEWNET) != 0) {
      report(std::string("no network namespace: ") + std::strerror(errno));
      _exit(kSkip);
    }
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"ip", "link", "set", "lo", "up"},
             {"ip", "link", "add", "hx5v0", "type", "veth", "peer", "name", "hx5v1"},
             {"ip", "addr", "add", "198.51.100.1/24", "dev", "hx5v0"},
             {"ip", "link", "set", "hx5v0", "up"},
             {"ip", "link", "set", "hx5v1", "up"}}) {
      if (hx5test::RunToEnd(command) != 0) {
        report("cannot set up the namespace's network (is iproute2 installed?)");
        _exit(kSkip);
      }
    }
    // _exit and not a return, which would let the child carry on with the rest of the test program
    // as a second copy of it.
    _exit(scenario(fds[1]));
  }
  // Without this the read loop below would not end, as the parent itself would keep the pipe open
  // for writing.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return {-1, "fork failed"};
  }
  ChildOutcome outcome;
  char buffer[512];
  // Reads to the end before waiting for the child: a child blocked on a full pipe could not exit.
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) outcome.message.append(buffer, got);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST_F(AlertReplayTest, EachPieceOfTheMailSettingIsMailed) {
  if (geteuid() != 0) GTEST_SKIP() << "a network namespace, port 25 and raw ICMP need root";
  // Two pieces parted by ",,", each with the server, the sender and the recipient.
  hx5test::WriteAlertFiles(temp_, {DispatchMain(), "",
                                   "357,\"127.0.0.1 ups@example.org a@example.org,,"
                                   "127.0.0.1 ups@example.org b@example.org\"\n",
                                   "", ""});
  temp_.WriteHomeFile(files::kAlarmMap, "Ver,1.0\nAlarm,Occur,Recover\n57,357,657\n");
  const std::string mails = temp_.base() + "mail";
  hx5test::WriteFileText(temp_.base() + "hx5_mail_recorder.py", kMailRecorder);

  std::string output;
  const ChildOutcome outcome = InNetworkNamespace([&](int report) {
    const auto say = [&](const std::string& text) {
      if (write(report, text.data(), text.size()) < 0) _exit(1);
    };
    // Checked before the server is started, so that a missing module skips the test and does not
    // look like a server that failed.
    if (hx5test::RunToEnd({kPython, "-c", "import aiosmtpd"}) != 0) {
      say("python3-aiosmtpd is not installed");
      return kSkip;
    }
    const pid_t server = fork();
    if (server == 0) {
      // If the child ends before it stops the server, the kernel kills the server too. The setting
      // survives the exec.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int log = open((temp_.base() + "aiosmtpd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, 1);
      dup2(log, 2);
      // Lets Python find the recorder module, which was written to this folder.
      setenv("PYTHONPATH", temp_.base().c_str(), 1);
      execl(kPython, kPython, "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:25", "-c", "hx5_mail_recorder.Recorder",
            mails.c_str(), static_cast<char*>(nullptr));
      // Reached only if the exec failed. No port 25 opens then, and the wait below reports it.
      _exit(127);
    }
    // The server needs time to start listening, and mail sent before that would find no one to
    // take it.
    const bool up = WaitFor(Accepts25, 10000);
    if (!up) {
      say("aiosmtpd did not come up: " + hx5test::ReadFileText(temp_.base() + "aiosmtpd.out"));
      kill(server, SIGKILL);
      return 1;
    }
    // Four mails are awaited: the passed event and the test send give two each, and the refused
    // repeat gives none.
    output = Replay(temp_,
                    "machine PC-01\ninit\nalarm-map\n"
                    "event 0 357 0 0\n"
                    "event 0 357 0 0\n"
                    "test-email 357 127.0.0.1 ups@example.org c@example.org,,127.0.0.1 ups@example.org "
                    "d@example.org\n",
                    [&] { return FilesStartingWith(temp_.base(), "mail.").size() >= 4; });
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    // output is the child's copy of the variable, so the text goes to the parent through a file.
    hx5test::WriteFileText(temp_.base() + "replay.txt", output);
    return 0;
  });
  if (outcome.code == kSkip) GTEST_SKIP() << outcome.message;
  ASSERT_EQ(outcome.code, 0) << outcome.message;

  EXPECT_EQ(hx5test::ReadFileText(temp_.base() + "replay.txt"),
            "machine PC-01\ninit 1\nalarm-map 1\nevent 357 passed\nevent 357 refused\nresult 0\n");
  // One mail per piece; the actions wait for each other in no set order.
  std::set<std::string> received;
  for (const std::string& path : FilesStartingWith(temp_.base(), "mail.")) {
    const std::string mail = hx5test::ReadFileText(path);
    // The first empty line with bare line feeds is the one the recorder puts after the recipients.
    // The mail itself uses CR LF, so its headers end at the first "\r\n\r\n", and the 4 added
    // below steps over that.
    const std::size_t envelope = mail.find("\n\n");
    const std::size_t body = mail.find("\r\n\r\n");
    ASSERT_NE(envelope, std::string::npos) << mail;
    ASSERT_NE(body, std::string::npos) << mail;
    received.insert(mail.substr(0, envelope) + " | " + mail.substr(body + 4));
  }
  // A set, because the mails arrive in any order. Those of the test send carry "TESTING: " before
  // the message.
  EXPECT_EQ(received, (std::set<std::string>{"RCPT TO:a@example.org | ファン異常\r\n",
                                             "RCPT TO:b@example.org | ファン異常\r\n",
                                             "RCPT TO:c@example.org | TESTING: ファン異常\r\n",
                                             "RCPT TO:d@example.org | TESTING: ファン異常\r\n"}));
}

}  // namespace
