// CHx5mWindowRuleList: the windows that the application close before a
// shutdown leaves open, read from "HX5Status.TTL" in the program folder
// (Shift-JIS text, CR LF or LF; empty lines and lines starting with ';'
// are skipped; double quotes are removed). Each rule:
//   1st character  'C' class name, 'c' class name in lower case,
//                  'T' title, 't' title in lower case;
//   2nd character  '+' the text equals the rule text without case,
//                  '-' the text contains the rule text as written;
//   the rest       the rule text.
// Only ASCII letters are folded; two-byte characters stay as they are.
// A rule of any other form never matches (and is logged when read).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/ipc/ipc_data.h"

class CHx5mWindowRuleList : public CIpcData {
 public:
  // Path: the program folder and "HX5Status.TTL"; data length 0.
  CHx5mWindowRuleList();

  // Replaces the rules with the file's. False (rules emptied) when the file
  // cannot be read.
  bool ReadFile() override;
  // The rules carry no data of their own to write.
  bool WriteFile() override { return false; }

  const std::vector<std::string>& Rules() const { return rules_; }
  void SetRules(std::vector<std::string> rules) { rules_ = std::move(rules); }

  // A rule protects a window of this class name and title.
  bool Matches(std::string_view className, std::string_view title) const;
  static bool RuleMatches(std::string_view rule, std::string_view className,
                          std::string_view title);
  // A rule of the form above.
  static bool IsWellFormed(std::string_view rule);

 private:
  std::vector<std::string> rules_;
};
