/*
 * Checks how a rule list is read from a Shift-JIS file and how one rule is matched against a
 * window's class name and title. The reading tests write the file into a temporary home folder,
 * call ReadFile and compare the resulting list and the diagnostic log. The matching tests need no
 * file: a table of rule, class name, title and expected answer feeds the static RuleMatches, one
 * test instance for a row. A malformed rule is logged but stays in the list, and matches nothing
 * later.
 */
#include "common/ipc/window_rule_list.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/system_info.h"
#include "support/temp_root.h"

namespace {

class WindowRuleListTest : public testing::Test {
 protected:
  // temp_ is built before this body and destroyed after the destructor's, so both resets run while
  // the temporary root is in place.
  WindowRuleListTest() { ResetSystemInfoCache(); }
  ~WindowRuleListTest() override { ResetSystemInfoCache(); }

  hx5test::TempRoot temp_;
};

TEST_F(WindowRuleListTest, ReadsOneRuleALineSkippingCommentsBlanksAndQuotes) {
  // Literals are Shift-JIS: "ア" is 0x83 0x41.
  temp_.WriteHomeFile("hx5status.ttl",
                      "; programs the close leaves open\r\n"
                      "\r\n"
                      "T-Setup\r\n"
                      "  \"C+Shell_TrayWnd\"  \r\n"
                      ";T-Commented\r\n"
                      "t-アプリ\r\n"
                      "T*Broken\r\n"
                      "c-last line without end");
  CHx5mWindowRuleList rules;
  EXPECT_EQ(rules.DataLength(), 0u);
  ASSERT_TRUE(rules.ReadFile()) << "the file is found whatever the case of its name";
  EXPECT_EQ(rules.Rules(), (std::vector<std::string>{"T-Setup", "C+Shell_TrayWnd", "t-アプリ",
                                                     "T*Broken", "c-last line without end"}));
  const std::string log = temp_.DiagLogText();
  // Skipped lines count too: the malformed rule is the fifth entry but one of the file and its
  // seventh physical line.
  EXPECT_NE(log.find("line 7"), std::string::npos) << log;
  EXPECT_NE(log.find("T*Broken"), std::string::npos) << log;
}

TEST_F(WindowRuleListTest, AMissingFileGivesNoRules) {
  CHx5mWindowRuleList rules;
  // A rule set beforehand shows that a failed read empties the list; T-Old would otherwise still
  // match the title Old.
  rules.SetRules({"T-Old"});
  EXPECT_FALSE(rules.ReadFile());
  EXPECT_TRUE(rules.Rules().empty());
  EXPECT_FALSE(rules.Matches("Any", "Old"));
}

struct MatchCase {
  const char* rule;
  const char* className;
  const char* title;
  bool matches;
};

// A lower-case first letter folds the window's text but not the rule's: c-tray is found in
// shell_traywnd, c-Tray is not.
const MatchCase kMatchCases[] = {
    {"T-Setup", "Wizard", "Product Setup 2", true},
    {"T-Setup", "Wizard", "product setup", false},  // contains: case as written
    {"T+editor", "Edit", "EDITOR", true},           // equals: without case
    {"T+Editor", "Edit", "Editor 2", false},
    {"C+shell_traywnd", "Shell_TrayWnd", "", true},
    {"C-Tray", "Shell_TrayWnd", "x", true},
    {"c-tray", "Shell_TrayWnd", "x", true},  // the class name in lower case
    {"c-Tray", "Shell_TrayWnd", "x", false},
    {"t-setup", "W", "SETUP", true},
    {"T*Setup", "W", "Setup", false},  // second character neither + nor -
    {"X-Setup", "W", "Setup", false},
    {"T-", "W", "Setup", false},  // no rule text
    // Only whole ASCII letters are folded: "ア" ends in 0x41 ('A'), "ャ"
    // in 0x61 ('a'); neither becomes the other.
    {"t-ア", "W", "アプリ", true},
    {"T+ャ", "W", "ア", false},
    {"t+ャ", "W", "ア", false},
    {"T-A", "W", "ア", false},  // a trail byte is no match of its own
};

// GoogleTest finds this by argument-dependent lookup and prints it instead of the struct's raw
// bytes.
void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << c.rule << " / " << c.className << " / " << c.title;
}

class WindowRuleMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(WindowRuleMatchTest, MatchesAsTheRuleSays) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(CHx5mWindowRuleList::RuleMatches(c.rule, c.className, c.title), c.matches)
      << c.rule << " / " << c.className << " / " << c.title;
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowRuleMatchTest, testing::ValuesIn(kMatchCases));

}  // namespace
