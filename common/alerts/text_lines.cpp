/*
 * Cuts file contents into numbered lines for a callback and limits how many bad lines are logged
 * singly.
 */
#include "common/alerts/text_lines.h"

#include "platform/diag_log.h"

namespace hx5::alerts {

void ForEachLine(std::string_view contents, bool withBlank,
                 const std::function<void(int number, std::string_view line)>& take) {
  int number = 0;
  std::size_t at = 0;
  while (at < contents.size()) {
    std::size_t end = contents.find('\n', at);
    if (end == std::string_view::npos) end = contents.size();
    std::string_view line = contents.substr(at, end - at);
    ++number;
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!withBlank && line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    take(number, line);
  }
}

// The summary comes only when the report object ends: 23 bad lines give 20 single messages and one
// naming 3 more.
BadLineReport::~BadLineReport() {
  if (untold_ > 0) DiagLogf(Severity::kWarning, "%s: %d more bad lines skipped", path_.c_str(), untold_);
}

void BadLineReport::Skip(int lineNumber, const char* reason) {
  if (told_ < kToldLines) {
    ++told_;
    DiagLogf(Severity::kWarning, "%s line %d: %s; line skipped", path_.c_str(), lineNumber, reason);
  } else {
    ++untold_;
  }
}

}  // namespace hx5::alerts
