/*
 * Exercises ActionLog and StartAction on real log files under a temporary root. ActionLog puts
 * each new line in front of the older content, which it copies in zero-filled chunks, so the tests
 * check exact sizes and offsets as well as the texts that Lines extracts. StartAction runs its
 * function on another thread with a log of the given kind. The tests call WaitForActions before
 * they read that log, and before the locals the functions captured by reference go out of scope.
 */
#include "alertlib/action_frame.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace hx5::alert {
namespace {

constexpr std::size_t kStamp = 17;  // "2026/12/17 01:46 "
constexpr char kSeparator[] = "--------------------------------------------------";

// The log's lines from the newest, without stamps; stops at the zero fill.
std::vector<std::string> Lines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < log.size() && log[at] != '\0') {
    const std::size_t end = log.find("\r\n", at);
    if (end == std::string::npos) break;
    // Takes each line to carry a stamp: its first kStamp bytes are dropped without a look at them.
    lines.push_back(log.substr(at + kStamp, end - at - kStamp));
    at = end + 2;
  }
  return lines;
}

class ActionLogTest : public testing::Test {
 protected:
  std::string LogText() { return hx5test::ReadFileText(log_.LogPath()); }

  // Declared before log_, so the temporary root is in place when the log is constructed and is
  // removed after it.
  hx5test::TempRoot temp_;
  ActionLog log_{ActionKind::kCommand};
};

TEST_F(ActionLogTest, NewestLineComesFirstAndOlderContentIsCopiedInChunks) {
  log_.Append("first");
  EXPECT_EQ(LogText().size(), kStamp + 5 + 2);  // the first line alone, no zero fill
  log_.AppendSeparator();

  const std::string text = LogText();
  // The separator line, then the first line zero-filled to one chunk.
  ASSERT_EQ(text.size(), kStamp + 50 + 2 + ActionLog::kChunk);
  EXPECT_EQ(text.substr(kStamp, 50), kSeparator);
  // The separator line takes 17 + 50 + 2 = 69 bytes. The older line starts there, and its text 17
  // bytes further on, at 86.
  EXPECT_EQ(text.substr(kStamp + 52 + kStamp, 5), "first");
  EXPECT_EQ(text.find_first_not_of('\0', kStamp + 52 + kStamp + 7), std::string::npos);
  EXPECT_EQ(Lines(text), (std::vector<std::string>{kSeparator, "first"}));
  EXPECT_EQ(hx5test::ReadFileText(log_.RewritePath()), "");  // renamed away
}

TEST_F(ActionLogTest, LongTextIsCutAtACharacterBoundary) {
  log_.Append(std::string(200, 'x'));
  std::string text = LogText();
  // The limit counts the stamp but not the line end, so kMaxLine - 17 of the 200 characters
  // remain.
  EXPECT_EQ(text.size(), ActionLog::kMaxLine + 2);
  EXPECT_EQ(text.substr(ActionLog::kMaxLine), "\r\n");

  // A two-byte character that would end one byte past the limit is left out.
  hx5test::WriteFileText(log_.LogPath(), "");
  // Stamp and filler make kMaxLine - 1 bytes, which leaves one byte where the character needs two.
  // The line therefore ends one byte short of the limit instead of with half a character.
  log_.Append(std::string(ActionLog::kMaxLine - kStamp - 1, 'y') + "表");
  text = LogText();
  EXPECT_EQ(text.size(), ActionLog::kMaxLine - 1 + 2);
  EXPECT_EQ(text.substr(ActionLog::kMaxLine - 1), "\r\n");
}

TEST_F(ActionLogTest, OldestContentIsDroppedAtAChunkBoundary) {
  // A log already at its limit: 999 full chunks.
  std::string full;
  for (int i = 0; i < ActionLog::kMaxChunks; ++i) {
    // Each piece is exactly one chunk with its line end, and neighbours differ in their letter, so
    // a shifted or swapped chunk shows in the comparison.
    full += std::string(ActionLog::kChunk - 2, static_cast<char>('a' + i % 26)) + "\r\n";
  }
  hx5test::WriteFileText(log_.LogPath(), full);
  log_.Append("newest");
  const std::string text = LogText();
  const std::size_t line = kStamp + 6 + 2;
  ASSERT_EQ(text.size(), line + ActionLog::kChunk * ActionLog::kMaxChunks);
  EXPECT_EQ(text.substr(line), full.substr(0, ActionLog::kChunk * ActionLog::kMaxChunks));
  EXPECT_LT(text.size(), 150000u + ActionLog::kMaxLine + 2);
}

TEST_F(ActionLogTest, SystemErrorTextIsLoggedAsErrorLine) {
  log_.AppendSystemError(ENOENT);
  EXPECT_EQ(Lines(LogText()), (std::vector<std::string>{"エラー:No such file or directory"}));
}

TEST_F(ActionLogTest, ConcurrentAppendsLoseNoLine) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([this, t] {
      // Each thread has an ActionLog of its own, so the appends must exclude each other across
      // objects. An append rewrites the whole file, and two at once would lose the line of one of
      // them. All 4 * 10 lines have to be there.
      ActionLog log(ActionKind::kCommand);
      for (int i = 0; i < 10; ++i) log.Append("w" + std::to_string(t) + "-" + std::to_string(i));
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(Lines(LogText()).size(), 40u);
}

TEST(StartActionTest, ActionsOfOneKindRunOneAtATimeAndEndWithTheSeparator) {
  hx5test::TempRoot temp;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 3; ++i) {
    // The number is captured by value because the loop changes it while earlier actions may still
    // be waiting. The other captures are references, valid until WaitForActions returns.
    ASSERT_TRUE(StartAction(ActionKind::kCommand, [&, i](ActionLog& log) {
      // fetch_add returns the count before this action came in, so anything but 0 means another
      // one is still inside. The sleep holds the action there long enough for an overlap to show.
      if (inside.fetch_add(1) != 0) overlapped = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      log.Append("action " + std::to_string(i));
      inside.fetch_sub(1);
    }));
  }
  ASSERT_TRUE(WaitForActions(10000));
  EXPECT_FALSE(overlapped);
  const std::vector<std::string> lines =
      Lines(hx5test::ReadFileText(ActionLog(ActionKind::kCommand).LogPath()));
  ASSERT_EQ(lines.size(), 6u);
  // Three actions leave a text and a separator each. The newest line is first, so the separators
  // stand at 0, 2 and 4.
  for (std::size_t i = 0; i < lines.size(); i += 2) EXPECT_EQ(lines[i], kSeparator);
}

TEST(StartActionTest, ActionsOfDifferentKindsRunAtTheSameTime) {
  hx5test::TempRoot temp;
  std::atomic<bool> commandStarted{false};
  std::atomic<bool> sawCommandFromEmail{false};
  ASSERT_TRUE(StartAction(ActionKind::kCommand, [&](ActionLog&) {
    commandStarted = true;
    // Hold the command mutex until the e-mail action has seen us running.
    for (int i = 0; i < 500 && !sawCommandFromEmail; ++i) {
      // 500 rounds of 10 ms end the wait after about 5 s, inside the 20 s given to WaitForActions,
      // so a failure cannot hang the test.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }));
  ASSERT_TRUE(StartAction(ActionKind::kEmail, [&](ActionLog&) {
    for (int i = 0; i < 500 && !commandStarted; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sawCommandFromEmail = commandStarted.load();
  }));
  ASSERT_TRUE(WaitForActions(20000));
  EXPECT_TRUE(sawCommandFromEmail);
}

TEST(StartActionTest, ModemActionWritesItsOwnSeparators) {
  hx5test::TempRoot temp;
  ASSERT_TRUE(StartAction(ActionKind::kModem, [](ActionLog& log) { log.Append("request"); }));
  ASSERT_TRUE(WaitForActions(10000));
  // For this kind nothing is added after the action, unlike the command actions above, whose
  // separator comes without the action writing it.
  EXPECT_EQ(Lines(hx5test::ReadFileText(ActionLog(ActionKind::kModem).LogPath())),
            std::vector<std::string>{"request"});
}

}  // namespace
}  // namespace hx5::alert
