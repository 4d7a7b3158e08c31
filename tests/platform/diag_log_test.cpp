#include "platform/diag_log.h"

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_root.h"

namespace {

using hx5::Severity;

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
  const std::string utf8 =
      "\xE8\xA8\xAD\xE5\xAE\x9A\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB";
  const std::vector<std::string> lines = Lines(temp_.DiagLogText());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(19), " ERROR " + utf8);
}

TEST_F(DiagLogTest, ControlCharactersDoNotBreakTheLine) {
  constexpr char kText[] = "first\r\nsecond\0third\tend";
  hx5::DiagLog(Severity::kWarning, std::string_view(kText, sizeof kText - 1));
  const std::vector<std::string> lines = Lines(temp_.DiagLogText());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(19), " WARNING first  second third\tend");
}

TEST_F(DiagLogTest, FormattedTextOfAnyLength) {
  const std::string longText(5000, 'x');
  hx5::DiagLogf(Severity::kInfo, "code %d: %s.", 42, longText.c_str());
  const std::vector<std::string> lines = Lines(temp_.DiagLogText());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(19), " INFO code 42: " + longText + ".");
}

TEST_F(DiagLogTest, EachRootKeepsItsOwnLog) {
  hx5::DiagLog(Severity::kInfo, "outer");
  {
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
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLinesEach; ++i) hx5::DiagLogf(Severity::kInfo, "%d %s", t, payload.c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<std::string> lines = Lines(temp_.DiagLogText());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
  for (const std::string& line : lines) {
    ASSERT_TRUE(std::regex_match(line, std::regex(R"(.{19} INFO [0-3] p{300})"))) << line;
  }
}

}  // namespace
