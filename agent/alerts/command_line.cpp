/*
 * Rebuilds a command line after its macros have been expanded. ExpandCommandLine splits the line,
 * expands each word and lets JoinCommandLine put it together again, with QuoteArgument protecting
 * every word but the program name.
 */
#include "agent/alerts/command_line.h"

#include "platform/cp932.h"
#include "platform/process.h"

namespace hx5::alerts {

namespace {

// An empty word needs quotes too, or it would vanish when the line is split again.
bool NeedsQuotes(std::string_view word) {
  return word.empty() || word.find_first_of(" \t\"") != std::string_view::npos;
}

}  // namespace

std::string QuoteArgument(std::string_view word) {
  if (!NeedsQuotes(word)) return std::string(word);
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    // The second byte of a two-byte character can be 0x5C, the value of a backslash, so the pair
    // is copied whole and not counted as one.
    if (cp932::IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < word.size()) {
      quoted.append(backslashes, '\\');
      backslashes = 0;
      quoted += c;
      quoted += word[++i];
    } else if (c == '\\') {
      // Held back, since how many to write depends on the character that follows.
      ++backslashes;
    } else if (c == '"') {
      // 2n+1 backslashes before a quote give n backslashes and the quote.
      quoted.append(backslashes * 2 + 1, '\\');
      backslashes = 0;
      quoted += '"';
    } else {
      quoted.append(backslashes, '\\');
      backslashes = 0;
      quoted += c;
    }
  }
  // Before the closing quote, 2n backslashes give n.
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

std::string JoinCommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i == 0) {
      std::string program;
      for (char c : words[0]) {
        if (c != '"') program += c;
      }
      line = program.empty() || program.find_first_of(" \t") != std::string::npos ? "\"" + program + "\"" : program;
    } else {
      line += " " + QuoteArgument(words[i]);
    }
  }
  return line;
}

std::string ExpandCommandLine(std::string_view line, const std::function<std::string(std::string_view)>& expand) {
  std::vector<std::string> words = SplitCommandLine(line);
  for (std::string& word : words) word = expand(word);
  return JoinCommandLine(words);
}

}  // namespace hx5::alerts
