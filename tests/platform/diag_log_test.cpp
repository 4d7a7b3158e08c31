/*
 * Checks what the diagnostic log leaves in its file: the form of a line, its encoding, whole lines
 * under threads, the fallback when a write is cut short, and the move to a second file at a size
 * limit. The tests write through the logging calls and read the file back from their temporary
 * root. A line starts with a 19-character stamp, so substr(19) gives severity and text with the
 * space before them. The size tests use lines of one fixed length, which turns file sizes into
 * line counts.
 */
#include "platform/diag_log.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/temp_root.h"

namespace {

using hx5::Severity;

// The newline that ends the text adds no empty entry, so the count equals the number of finished
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::regex kLineFormat(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (INFO|WARNING|ERROR) .*)");

class DiagLogTest : public testing::Test {
 protected:
  hx5test::TempRoot temp_;
};

TEST_F(DiagLogTest, FileSinkWritesStampSeverityAndText) {
  struct Case {
    Severity severity;
    const char* expected;
  };
  const Case cases[] = {{Severity::kInfo, " INFO started"},
                        {Severity::kWarning, " WARNING started"},
                        {Severity::kError, " ERROR started"}};
  for (const Case& c : cases) hx5::DiagLog(c.severity, "started");

  const std::string text = temp_.DiagLogText();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], kLineFormat)) << lines[i];
    EXPECT_EQ(lines[i].substr(19), cases[i].expected);
  }
}

TEST_F(DiagLogTest, ShiftJisTextLeavesAsUtf8) {
  hx5::DiagLog(Severity::kError, "設定ファイル");
  // Six characters of three bytes each, spelled as escapes so that the expected bytes do not
  // depend on how the compiler encodes literals.
  const std::string utf8 =
      "\xE8\xA8\xAD\xE5\xAE\x9A\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB";
  const std::vector<std::string> lines = Lines(temp_.DiagLogText());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(19), " ERROR " + utf8);
}

TEST_F(DiagLogTest, ControlCharactersDoNotBreakTheLine) {
  constexpr char kText[] = "first\r\nsecond\0third\tend";
  // The length is passed because a plain char pointer would stop at the embedded NUL; the minus
  // one drops the literal's own terminator. CR, LF and NUL each turn into one space, which gives
  // two spaces between first and second, while the tab stays.
  hx5::DiagLog(Severity::kWarning, std::string_view(kText, sizeof kText - 1));
  const std::vector<std::string> lines = Lines(temp_.DiagLogText());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(19), " WARNING first  second third\tend");
}

TEST_F(DiagLogTest, FormattedTextOfAnyLength) {
  const std::string longText(5000, 'x');
  // The final full stop shows that the end of a long text arrives too, not just its beginning.
  hx5::DiagLogf(Severity::kInfo, "code %d: %s.", 42, longText.c_str());
  const std::vector<std::string> lines = Lines(temp_.DiagLogText());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(19), " INFO code 42: " + longText + ".");
}

TEST_F(DiagLogTest, EachRootKeepsItsOwnLog) {
  hx5::DiagLog(Severity::kInfo, "outer");
  {
    // While this root lives the log goes to its file; the outer file must not receive the line.
    hx5test::TempRoot inner;
    hx5::DiagLog(Severity::kInfo, "inner");
    EXPECT_EQ(Lines(inner.DiagLogText()).size(), 1u);
    EXPECT_NE(inner.DiagLogText().find("INFO inner"), std::string::npos);
  }
  const std::string outer = temp_.DiagLogText();
  EXPECT_EQ(outer.find("inner"), std::string::npos);
  EXPECT_NE(outer.find("INFO outer"), std::string::npos);
}

TEST_F(DiagLogTest, ConcurrentCallsKeepLinesWhole) {
  constexpr int kThreads = 4, kLinesEach = 200;
  const std::string payload(300, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied since the loop goes on changing it; payload can be a reference because the
    // threads are joined before it goes away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLinesEach; ++i) hx5::DiagLogf(Severity::kInfo, "%d %s", t, payload.c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<std::string> lines = Lines(temp_.DiagLogText());
  // 4 x 200 calls must give 800 lines; a torn or mixed line would break this count or the pattern
  // below.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
  for (const std::string& line : lines) {
    ASSERT_TRUE(std::regex_match(line, std::regex(R"(.{19} INFO [0-3] p{300})"))) << line;
  }
}

// Rotation of the file sink: lines of exactly kLineBytes, so that the
// file's size tells how many it holds.
constexpr std::size_t kLineBytes = 100;
// Forty lines make 4000 bytes and a forty-first would make 4100, so a full file holds 40.
constexpr std::uint32_t kSmallLimit = 4096;
const std::regex kNumberedLine(R"(.{19} INFO (\d) (\d{6}) x+)");

// The text before the filler takes 9 bytes: one digit, a space, six digits, a space. That leaves
// 100 - 19 - 6 - 9 - 1 = 65 for the x's. The sum holds for writers 0 to 9 and numbers 0 to 999999.
void LogNumbered(int writer, int number) {
  // Stamp (19), " INFO " (6), the text, the newline.
  hx5::DiagLogf(Severity::kInfo, "%d %06d %s", writer, number,
                std::string(kLineBytes - 19 - 6 - 9 - 1, 'x').c_str());
}

// A missing file counts as 0 bytes, which would pass an upper bound, so the tests also check a
// lower bound or the list of files.
std::uint64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// A disk that takes only part of a line: the part is taken back, the line
// goes to syslog, and the first line the file takes again says how many
// went there. A file size limit cuts the writes short as a full disk does.
TEST_F(DiagLogTest, AFullDiskLeavesNoHalfLineAndTheNextLineTellsTheGap) {
  hx5::DiagLog(Severity::kInfo, "before");
  const auto size = std::filesystem::file_size(temp_.diagLogPath());
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Passing the limit raises SIGXFSZ, whose default action ends the process; ignored, it leaves
  // the write to fail with an error.
  const sighandler_t savedHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Room for 10 bytes more: a line can begin but not finish. The hard limit stays as it was, so
  // the soft one can be raised again.
  small.rlim_cur = size + 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  for (int i = 0; i < 3; ++i) hx5::DiagLog(Severity::kError, "lost to the file " + std::to_string(i));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, savedHandler);
  EXPECT_EQ(std::filesystem::file_size(temp_.diagLogPath()), size) << "no part of a line stays";

  hx5::DiagLog(Severity::kInfo, "after");
  hx5::DiagLog(Severity::kInfo, "later");
  const std::string text = temp_.DiagLogText();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = Lines(text);
  // The four are before, the notice of the gap, after and later: the notice comes once, ahead of
  // the first line that fits again.
  ASSERT_EQ(lines.size(), 4u) << text;
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, kLineFormat)) << line;
  EXPECT_EQ(lines[0].substr(19), " INFO before");
  EXPECT_EQ(lines[1].substr(19), " WARNING 3 lines went to syslog while this file could not be written");
  EXPECT_EQ(lines[2].substr(19), " INFO after");
  EXPECT_EQ(lines[3].substr(19), " INFO later");
}

class DiagLogFileLimitTest : public DiagLogTest {
 protected:
  // On failure ASSERT_TRUE leaves just this helper; the test that called it goes on.
  void SetLimit(std::uint32_t bytes) {
    ASSERT_TRUE(hx5::RegistryStore().SetDword(hx5::kProductKey, "EventLogFileLimit", bytes));
  }
  std::string LogPath() const { return temp_.diagLogPath(); }
  std::string OldPath() const { return temp_.diagLogPath() + ".1"; }
  // The log's files in its folder.
  std::vector<std::string> LogFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp_.base())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("diag.log", 0) == 0) names.push_back(name);
    }
    // directory_iterator gives no fixed order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(DiagLogFileLimitTest, AFullFileMovesAsideOnceAndTheNewestLinesStay) {
  SetLimit(kSmallLimit);
  for (int i = 0; i < 200; ++i) LogNumbered(0, i);

  EXPECT_EQ(LogFiles(), (std::vector<std::string>{"diag.log", "diag.log.1"}));
  EXPECT_LE(FileSize(LogPath()), kSmallLimit);
  // Moved aside only when the next line would not fit.
  EXPECT_GT(FileSize(OldPath()), kSmallLimit - kLineBytes);
  EXPECT_LE(FileSize(OldPath()), kSmallLimit);

  std::vector<std::string> lines = Lines(hx5test::ReadFileText(OldPath()));
  const std::vector<std::string> newer = Lines(temp_.DiagLogText());
  lines.insert(lines.end(), newer.begin(), newer.end());
  ASSERT_FALSE(lines.empty());
  // The lines of both files, in order, are the last ones written.
  const int first = 200 - static_cast<int>(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, kNumberedLine)) << lines[i];
    EXPECT_EQ(std::stoi(match[2]), first + static_cast<int>(i));
    EXPECT_EQ(lines[i].size() + 1, kLineBytes);
  }
}

TEST_F(DiagLogFileLimitTest, ThreadsWritingPastTheLimitKeepLinesWholeAndTwoFilesAtMost) {
  SetLimit(kSmallLimit);
  constexpr int kThreads = 4, kLinesEach = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesEach; ++i) LogNumbered(t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(LogFiles(), (std::vector<std::string>{"diag.log", "diag.log.1"}));
  EXPECT_LE(FileSize(LogPath()), kSmallLimit);
  EXPECT_LE(FileSize(OldPath()), kSmallLimit);
  EXPECT_GT(FileSize(OldPath()), kSmallLimit - kLineBytes);
  std::vector<int> last(kThreads, -1);  // each writer's numbers rise across both files
  // The file moved aside holds the older lines, so it is read first. Numbers need only rise, not
  // follow on: earlier files were replaced and their lines are gone, so a writer may start far
  // above 0 here.
  for (const std::string& path : {OldPath(), LogPath()}) {
    for (const std::string& line : Lines(hx5test::ReadFileText(path))) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, kNumberedLine)) << line;
      const int writer = std::stoi(match[1]), number = std::stoi(match[2]);
      EXPECT_GT(number, last[writer]) << line;
      last[writer] = number;
    }
  }
}

TEST_F(DiagLogFileLimitTest, ALimitOutsideItsBoundsLeavesTheDefault) {
  struct Case {
    std::uint32_t limit;
    bool moves;  // 10,000 bytes pass it
  };
  const Case cases[] = {{hx5::kDiagLogFileLimitMin - 1, false},
                        {hx5::kDiagLogFileLimitMin, true},
                        {hx5::kDiagLogFileLimitMax + 1, false},
                        {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    // Files left by the case before would be taken for this one's.
    std::filesystem::remove(LogPath());
    std::filesystem::remove(OldPath());
    SetLimit(c.limit);
    // 100 lines of 100 bytes pass the smallest limit allowed but must stay within the default, so
    // the refused values leave one file with all the lines in it.
    for (int i = 0; i < 100; ++i) LogNumbered(0, i);
    EXPECT_EQ(std::filesystem::exists(OldPath()), c.moves);
    if (!c.moves) {
      EXPECT_EQ(FileSize(LogPath()), 100 * kLineBytes);
    }
  }
}

TEST_F(DiagLogFileLimitTest, AFileThatCannotMoveAsideDoesNotGrow) {
  SetLimit(kSmallLimit);
  // A folder in the way of the move, which rename cannot replace.
  std::filesystem::create_directories(OldPath() + "/in-the-way");
  // 40 of the 100 lines fit; the rest must stay out of this file, since it can neither move nor
  // pass the limit.
  for (int i = 0; i < 100; ++i) LogNumbered(0, i);
  EXPECT_LE(FileSize(LogPath()), kSmallLimit);
  EXPECT_GT(FileSize(LogPath()), kSmallLimit - kLineBytes);
  EXPECT_TRUE(std::filesystem::is_directory(OldPath()));
}

TEST_F(DiagLogFileLimitTest, ALineLongerThanTheLimitStandsAloneInItsFile) {
  SetLimit(kSmallLimit);
  LogNumbered(0, 0);
  hx5::DiagLog(Severity::kInfo, std::string(2 * kSmallLimit, 'L'));
  LogNumbered(0, 1);
  EXPECT_EQ(Lines(hx5test::ReadFileText(OldPath())).size(), 1u);
  EXPECT_EQ(FileSize(OldPath()), 19 + 6 + 2 * kSmallLimit + 1);
  const std::vector<std::string> lines = Lines(temp_.DiagLogText());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], kNumberedLine)) << lines[0];
}

}  // namespace
