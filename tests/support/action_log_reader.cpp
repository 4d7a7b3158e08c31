/*
 * Splits a log file into its entries by looking for the fixed-width stamp that begins each one,
 * cuts the stamps off and turns the newest-first order round.
 */
#include "support/action_log_reader.h"

#include <algorithm>
#include <cctype>

#include "support/temp_root.h"

namespace hx5test {

namespace {

constexpr std::size_t kStamp = 17;  // "2026/12/17 01:46 "

bool IsStampAt(const std::string& text, std::size_t at) {
  static constexpr char kPattern[] = "dddd/dd/dd dd:dd ";
  if (text.size() < at + kStamp) return false;
  for (std::size_t i = 0; i < kStamp; ++i) {
    const char c = text[at + i];
    if (kPattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != kPattern[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> ActionLogTexts(const std::string& logPath) {
  const std::string log = ReadFileText(logPath);
  std::vector<std::string> texts;
  std::size_t at = 0;
  while (IsStampAt(log, at)) {
    std::size_t end = at + kStamp;
    for (;;) {
      end = log.find("\r\n", end);
      // A line end closes an entry only before a stamp, a NUL or the end of the log; otherwise it
      // belongs to the text. An entry without a closing line end is left out.
      if (end == std::string::npos || end + 2 >= log.size() || log[end + 2] == '\0' || IsStampAt(log, end + 2)) break;
      end += 2;
    }
    if (end == std::string::npos) break;
    texts.push_back(log.substr(at + kStamp, end - at - kStamp));
    at = end + 2;
  }
  std::reverse(texts.begin(), texts.end());  // the log keeps the newest first
  return texts;
}

}  // namespace hx5test
