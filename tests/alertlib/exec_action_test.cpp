/*
 * Runs command lines through D_cm_ExecuteCommand and checks both the command log and what the
 * started program leaves on disk. Execute starts a line and waits for the actions to end, so a
 * test can read the log straight after it. LogBytes gives the raw file, LogTexts its lines without
 * stamps. Effects of the program itself are polled with WaitUntil. Expected sizes and offsets
 * count CP932 bytes, two for a Japanese character.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include <gtest/gtest.h>

#include "alertlib/action_frame.h"
#include "alertlib/hxaact.h"
#include "support/temp_root.h"

namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

const std::string kSeparator(50, '-');
constexpr std::size_t kStamp = 17;  // "2024/01/31 09:05 "

// Checks the shape only: separators at 4, 7, 10, 13 and 16, digits elsewhere. A month of 99 would
// pass.
bool IsStamp(std::string_view s) {
  if (s.size() < kStamp) return false;
  for (std::size_t i = 0; i < kStamp; ++i) {
    const char expected = i == 4 || i == 7 ? '/' : i == 13 ? ':' : i == 10 || i == 16 ? ' ' : '0';
    if (expected == '0' ? (s[i] < '0' || s[i] > '9') : s[i] != expected) return false;
  }
  return true;
}

class ExecActionTest : public testing::Test {
 protected:
  std::string LogBytes() const {
    return hx5test::ReadFileText(hx5::alert::ActionLog(hx5::alert::ActionKind::kCommand).LogPath());
  }

  // The texts of the log's lines, newest first, without their stamps.
  Texts LogTexts() const {
    const std::string log = LogBytes();
    Texts texts;
    // Without a zero byte find returns npos and min keeps the whole log. Otherwise the text ends
    // at the first zero, and nothing behind it is returned.
    std::string_view rest(log.data(), std::min(log.size(), log.find('\0')));
    while (!rest.empty()) {
      const std::size_t end = rest.find("\r\n");
      const std::string_view line = rest.substr(0, end);
      EXPECT_TRUE(IsStamp(line)) << line;
      texts.emplace_back(line.substr(std::min(kStamp, line.size())));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 2);
    }
    return texts;
  }

  // A failed ASSERT leaves only this helper, so the calling test still goes on to its own checks.
  void Execute(const char* commandLine) {
    ASSERT_EQ(D_cm_ExecuteCommand(commandLine), 1);
    ASSERT_TRUE(hx5::alert::WaitForActions(10000));
  }

  hx5test::TempRoot temp_;
};

// What a started program does may come a little after the action ends.
template <typename Done>
bool WaitUntil(Done done) {
  // The condition is tested before the first sleep, so an effect that is already there costs no
  // delay.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; !done();
       std::this_thread::sleep_for(5ms)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST_F(ExecActionTest, EmptyCommandLineGivesTheFixedLogOfAFreshFolder) {
  // The cast gives both list elements the type const char*; a bare nullptr would make the
  // deduction fail.
  for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
    hx5test::TempRoot fresh;
    Execute(empty);
    // The separator line in front of the older content, which is the one
    // line zero-filled to a 150-byte chunk.
    const std::string log = LogBytes();
    // The separator line takes 17 + 50 + 2 = 69 bytes and the chunk 150. The message ends at 69 +
    // 17 + 42 = 128, which leaves 91 zeros.
    ASSERT_EQ(log.size(), 219u) << (empty ? "empty" : "null");
    EXPECT_TRUE(IsStamp(log));
    EXPECT_EQ(log.substr(kStamp, 52), kSeparator + "\r\n");
    EXPECT_TRUE(IsStamp(log.substr(69)));
    EXPECT_EQ(log.substr(69 + kStamp, 42), "実行コマンド文字列が設定されていません。\r\n");
    EXPECT_EQ(log.substr(128), std::string(91, '\0'));
  }
}

TEST_F(ExecActionTest, StartedProgramIsLoggedEvenWhenItFailsAfterwards) {
  // A folder with a blank and a two-byte character whose second byte is
  // 0x5C, which must not escape the quote after it.
  const std::string folder = temp_.base() + "ソフト 1/";
  hx5test::WriteFileText(folder + "rec.sh",
                         "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"${0%/*}/args.txt\"\nexit 7\n");
  ASSERT_EQ(chmod((folder + "rec.sh").c_str(), 0755), 0);
  const std::string command = "\"" + folder + "rec.sh\" \"aソ\" b";

  Execute(command.c_str());

  EXPECT_EQ(LogTexts(), (Texts{kSeparator, "実行ファイル=" + command, "コマンド実行成功。"}));
  const std::string args = folder + "args.txt";
  EXPECT_TRUE(WaitUntil([&] { return hx5test::ReadFileText(args) == "aソ\nb\n"; }))
      << hx5test::ReadFileText(args);
}

TEST_F(ExecActionTest, MissingProgramLogsItsErrorOnce) {
  const std::string command = "/nonexistent/hx5-missing-program arg";
  Execute(command.c_str());
  EXPECT_EQ(LogTexts(), (Texts{kSeparator, "実行失敗ファイル=" + command,
                               "エラー:" + std::string(std::strerror(ENOENT))}));
}

TEST_F(ExecActionTest, CommandLineOver255BytesIsRefusedNotCut) {
  const std::string marker = temp_.base() + "ran";
  // The padding is the shell's $0: the command touches the marker whatever
  // its length.
  const std::string head = "/bin/sh -c \"touch '" + marker + "'\" ";
  ASSERT_LT(head.size(), 200u);

  const std::string longest = head + std::string(255 - head.size(), 'x');
  Execute(longest.c_str());
  // A log line holds 148 bytes before its CRLF. The stamp takes 17 and the label 13, so the first
  // 118 bytes of the command remain.
  EXPECT_EQ(LogTexts().at(1), "実行ファイル=" + longest.substr(0, 148 - kStamp - 13));
  EXPECT_TRUE(WaitUntil([&] { return Exists(marker); })) << "the 255-byte command did not run";
  // With the marker gone, finding it again below can only mean that the 256-byte command ran.
  ASSERT_EQ(unlink(marker.c_str()), 0);

  const std::string tooLong = longest + "x";
  Execute(tooLong.c_str());
  const Texts texts = LogTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], kSeparator);
  EXPECT_EQ(texts[1], "実行コマンド文字列が255バイトを超えるため実行しません(256バイト)。");
  EXPECT_NE(temp_.DiagLogText().find("command line of 256 bytes refused"), std::string::npos)
      << temp_.DiagLogText();
  EXPECT_FALSE(Exists(marker)) << "the over-long command ran";
}

}  // namespace
