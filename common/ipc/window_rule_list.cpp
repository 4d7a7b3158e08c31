/*
 * Loads window rules from a text file and tells whether a window's class name or title is covered
 * by one of them. ReadFile keeps the lines that pass IsWellFormed, and Matches tries them in order
 * until RuleMatches accepts one. RuleMatches checks the form again because SetRules stores its
 * list unchecked. After a failed read the list is empty, so Matches answers false for every
 * window.
 */
#include "common/ipc/window_rule_list.h"

#include <fstream>
#include <iterator>

#include "common/field_tokenizer.h"
#include "common/file_names.h"
#include "common/system_info.h"
#include "platform/cp932.h"
#include "platform/diag_log.h"
#include "platform/locations.h"

namespace {

// ASCII letters that are whole characters become lower case; both bytes of
// a two-byte character stay, so a trail byte in 'A'-'Z' is never changed.
std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(lower[i]);
    if (hx5::cp932::IsLeadByte(c)) {
      // Steps over the trail byte; for a lead byte at the very end the index just passes the size
      // and the loop stops.
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      lower[i] = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower;
}

}  // namespace

CHx5mWindowRuleList::CHx5mWindowRuleList() {
  SetFilePath(GetProgramFolder() + hx5::files::kWindowRules);
}

bool CHx5mWindowRuleList::IsWellFormed(std::string_view rule) {
  // Two prefix characters and at least one byte of rule text.
  if (rule.size() < 3) return false;
  const char what = rule[0], how = rule[1];
  return (what == 'C' || what == 'c' || what == 'T' || what == 't') && (how == '+' || how == '-');
}

bool CHx5mWindowRuleList::RuleMatches(std::string_view rule, std::string_view className,
                                      std::string_view title) {
  if (!IsWellFormed(rule)) return false;
  std::string text;
  // Only the window's text is folded, not the rule's: "c-note" is found in class "NotePad",
  // "C-note" is not, and a 'c-' rule with a capital ASCII letter cannot match.
  switch (rule[0]) {
    case 'C': text = className; break;
    case 'c': text = LowerAscii(className); break;
    case 'T': text = title; break;
    default: text = LowerAscii(title); break;
  }
  const std::string_view ruleText = rule.substr(2);
  if (rule[1] == '+') return hx5::cp932::EqualsNoCase(text, ruleText);
  return hx5::cp932::Find(text, ruleText) != std::string_view::npos;
}

bool CHx5mWindowRuleList::Matches(std::string_view className, std::string_view title) const {
  for (const std::string& rule : rules_) {
    if (RuleMatches(rule, className, title)) return true;
  }
  return false;
}

bool CHx5mWindowRuleList::ReadFile() {
  rules_.clear();
  const std::string path = hx5::NativePath(FilePath());
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) {
    hx5::DiagLogf(hx5::Severity::kError, "Window rules %s: read error; no rules", path.c_str());
    return false;
  }

  CHx5mFieldTokenizer tokenizer("\n");
  int lineNumber = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    // A last line without a line feed runs to the end of the text; start then lies past the size
    // and ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    // Counted before any line is skipped, so a logged number is the line's place in the file.
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (tokenizer.Split(line) != 1) continue;
    const std::string rule = tokenizer.GetAt(0);
    if (rule.empty() || rule[0] == ';') continue;
    if (!IsWellFormed(rule)) {
      hx5::DiagLogf(hx5::Severity::kWarning,
                    "Window rules %s line %d: \"%s\" is no rule; it protects nothing",
                    path.c_str(), lineNumber, rule.c_str());
    }
    rules_.push_back(rule);
  }
  return true;
}
