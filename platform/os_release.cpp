/*
 * Turns os-release text into a map of keys to values. ReadOsRelease loads a file of bounded size
 * and hands its text to ParseOsRelease, which cuts it into trimmed lines; ParseAssignment splits
 * each at the equals sign and ParseValue undoes the shell quoting, expanding nothing. A line that
 * fails costs only itself: it is counted and parsing goes on.
 */
#include "platform/os_release.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <utility>

#include "platform/diag_log.h"

namespace hx5 {

namespace {

// Real files are well below 1 KiB; anything far larger is not one.
constexpr std::size_t kMaxFileSize = 64 * 1024;
// Binary junk would otherwise flood the log with one warning per line.
constexpr int kMaxReportedLines = 5;

// Carriage return counts as blank, so trimming also drops the one before the newline in a CR LF
// file.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and pass for
// control characters.
bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsValidKey(std::string_view key) {
  if (key.empty() || (key.front() >= '0' && key.front() <= '9')) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// One shell word: unquoted, '...' and "..." parts run together until a
// blank. Whatever follows the word may only be a comment.
bool ParseValue(std::string_view text, std::string& value) {
  // Appends to value, so the caller clears it first. The text "a\$b"'c' # note gives a$bc, and i
  // stops at the blank before the comment.
  std::size_t i = 0;
  while (i < text.size() && !IsBlank(text[i])) {
    const char c = text[i++];
    if (c == '\'') {
      const std::size_t close = text.find('\'', i);
      if (close == std::string_view::npos) return false;
      value.append(text.substr(i, close - i));
      i = close + 1;
    } else if (c == '"') {
      for (;;) {
        if (i >= text.size()) return false;
        const char q = text[i++];
        if (q == '"') break;
        if (q == '\\' && i < text.size()) {
          const char escaped = text[i];
          // Inside double quotes a backslash only escapes these.
          if (escaped == '"' || escaped == '\\' || escaped == '$' || escaped == '`') {
            value += escaped;
            ++i;
            continue;
          }
        }
        // A backslash before any other character stays: "\n" yields a backslash and an n.
        value += q;
      }
    } else if (c == '\\') {
      if (i >= text.size()) return false;
      value += text[i++];
    } else if (c == '$' || c == '`' || c == ';' || c == '|' || c == '&' || c == '<' || c == '>' ||
               c == '(' || c == ')') {
      return false;  // shell syntax that a plain assignment never has
    } else {
      value += c;
    }
  }
  // Checked after unquoting, so quotes and escapes cannot carry a control character through.
  for (char c : value)
    if (IsControl(c)) return false;
  // NAME=a b fails here because b remains; in NAME=a#b no blank precedes the #, so it belongs to
  // the value.
  const std::string_view rest = Trimmed(text.substr(i));
  return rest.empty() || rest.front() == '#';
}

bool ParseAssignment(std::string_view line, std::string& key, std::string& value) {
  // The first equals sign splits, so later ones stay in the value. The key is not trimmed: a blank
  // before the sign makes it invalid.
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view keyText = line.substr(0, equals);
  if (!IsValidKey(keyText)) return false;
  key.assign(keyText);
  value.clear();
  return ParseValue(line.substr(equals + 1), value);
}

}  // namespace

OsReleaseValues ParseOsRelease(std::string_view contents, std::string_view sourceName) {
  OsReleaseValues values;
  int garbled = 0;
  std::size_t lineNumber = 0;
  while (!contents.empty()) {
    const std::size_t end = contents.find('\n');
    const std::string_view line = Trimmed(contents.substr(0, end));
    // The last line may lack a newline; npos + 1 would wrap to 0 and the loop would never end.
    contents = end == std::string_view::npos ? std::string_view() : contents.substr(end + 1);
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;

    std::string key, value;
    if (ParseAssignment(line, key, value)) {
      values.insert_or_assign(std::move(key), std::move(value));
    } else if (++garbled <= kMaxReportedLines) {
      DiagLogf(Severity::kWarning, "%.*s line %zu: not a KEY=value assignment, skipped",
               static_cast<int>(sourceName.size()), sourceName.data(), lineNumber);
    }
  }
  if (garbled > kMaxReportedLines) {
    // With 8 garbled lines, five were logged singly and this reports 3 more.
    DiagLogf(Severity::kWarning, "%.*s: %d more garbled lines skipped",
             static_cast<int>(sourceName.size()), sourceName.data(), garbled - kMaxReportedLines);
  }
  return values;
}

std::optional<OsReleaseValues> ReadOsRelease(const std::string& path) {
  std::error_code error;
  // Opening a FIFO could block, so only regular files get through; with the error argument a
  // failed check does not throw.
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The one extra byte reveals an oversized file: 65536 bytes pass, 65537 are refused.
  std::string contents(kMaxFileSize + 1, '\0');
  in.read(contents.data(), static_cast<std::streamsize>(contents.size()));
  // A file shorter than the buffer sets eof and fail, which is normal here; only bad means a read
  // error.
  if (in.bad()) return std::nullopt;
  contents.resize(static_cast<std::size_t>(in.gcount()));
  if (contents.size() > kMaxFileSize) {
    DiagLogf(Severity::kWarning, "%s: too large for an os-release file, ignored", path.c_str());
    return std::nullopt;
  }
  return ParseOsRelease(contents, path);
}

}  // namespace hx5
