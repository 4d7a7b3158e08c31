/*
 * Checks that words joined into one line split back unchanged, and that macro values stay inside
 * the argument that names them. Both are judged through SplitCommandLine, so the tests fix the
 * resulting words and not the form of the quoting.
 */
#include "agent/alerts/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace {

using Words = std::vector<std::string>;

TEST(CommandLineTest, JoinedWordsSplitBackAsTheyWere) {
  // The hard cases are an empty word, which would vanish without quotes, and backslashes before a
  // quote or at a word's end, where they could swallow the closing quote.
  const Words cases[] = {
      {"prog", "plain"},
      {"prog", ""},
      {"prog", "two words", "tab\there"},
      {"prog", "say \"hi\""},
      {"prog", "trailing\\", "\\\\server\\share\\"},
      {"prog", "back\\\"slash quote", "\\\"", "a\\\\\"b"},
      {"prog", "表示", "表\"x", "ソ\\ 予"},  // 表 and ソ end in 0x5C
      {"/opt/my tools/run", "x"},
      {"prog", "line\r\nbreak", "\"\""},
  };
  for (const Words& words : cases) {
    const std::string line = hx5::alerts::JoinCommandLine(words);
    SCOPED_TRACE(line);
    EXPECT_EQ(hx5::SplitCommandLine(line), words);
  }
}

TEST(CommandLineTest, AQuoteInTheProgramNameIsDropped) {
  EXPECT_EQ(hx5::SplitCommandLine(hx5::alerts::JoinCommandLine({"my\"prog", "a"})), (Words{"myprog", "a"}));
  EXPECT_EQ(hx5::alerts::JoinCommandLine({}), "");
}

TEST(CommandLineTest, ExpandedValuesStayInTheArgumentOfTheirMacro) {
  const auto expand = [](std::string_view word) {
    std::string text(word);
    // Replaces every $V; the loop ends because the value itself holds no $V.
    for (std::size_t at; (at = text.find("$V")) != std::string::npos;) text.replace(at, 2, "a \"b\" c\\");
    return text;
  };
  const struct {
    const char* line;
    Words words;
  } cases[] = {
      {"run $V", {"run", "a \"b\" c\\"}},
      {"run --opt=$V next", {"run", "--opt=a \"b\" c\\", "next"}},
      {"run \"[$V]\" x", {"run", "[a \"b\" c\\]", "x"}},
      {"\"/opt/my tools/run\" $V$V", {"/opt/my tools/run", "a \"b\" c\\a \"b\" c\\"}},
      {"run", {"run"}},
      {"   ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(hx5::SplitCommandLine(hx5::alerts::ExpandCommandLine(c.line, expand)), c.words);
  }
}

}  // namespace
