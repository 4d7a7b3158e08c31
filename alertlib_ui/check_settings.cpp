/*
 * Reads and saves a yes-or-no choice as a key line in a text settings file. SettingsSaySkip scans
 * the file for the first line that begins with the key and looks at the one character after it.
 * RecordChoice reads the whole file, lets WithChoice build the new text with a fresh STAMP line,
 * and writes it back. Both sides go by the first matching line, so a saved choice is the one read
 * later, and the other lines are carried over byte for byte.
 */
#include "alertlib_ui/check_settings.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/diag_log.h"
#include "platform/file_store.h"

namespace hx5ui {

namespace {

// Settings files are small; anything larger is not ours to load whole.
constexpr std::uintmax_t kMaxRewriteBytes = 16u << 20;

// Both members are views into the text that was split, so that text must outlive the lines.
struct Line {
  std::string_view content;  // without its line end
  std::string_view end;      // "\r\n", "\n" or empty at the end of the file
};

// Every byte lands in content or in end, so joining the lines again gives the same text. "a\r\nb"
// gives "a" with "\r\n" and "b" with an empty end.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t newline = text.find('\n', pos);
    if (newline == std::string_view::npos) {
      lines.push_back({text.substr(pos), {}});
      break;
    }
    std::size_t contentEnd = newline;
    if (contentEnd > pos && text[contentEnd - 1] == '\r') --contentEnd;
    lines.push_back({text.substr(pos, contentEnd - pos), text.substr(contentEnd, newline + 1 - contentEnd)});
    pos = newline + 1;
  }
  return lines;
}

// New lines follow the first line's ending, so a file with plain line feeds keeps its style; an
// empty text or a single unended line gets CR LF.
std::string_view LineEndOf(const std::vector<Line>& lines) {
  if (!lines.empty() && !lines.front().end.empty()) return lines.front().end;
  return "\r\n";
}

std::string KeyLine(const CheckKind& kind, bool hide) {
  return std::string(kind.key) + (hide ? '1' : '0');
}

}  // namespace

// True only when the character right after the key is '1'. A file that is missing, cannot be
// opened or has no such line gives false, so the check is shown.
bool SettingsSaySkip(const std::string& path, const CheckKind& kind) {
  // A pipe or device in its place could block or never end.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;

  // Only the first key.size() + 1 bytes of a line matter.
  const std::size_t wanted = kind.key.size() + 1;
  // These two carry the state of the current line across buffer borders, so a key split between
  // two reads is still found. start holds no more than the wanted bytes, however long the line is.
  std::string start;
  bool atLineStart = true;
  char buffer[65536];
  for (;;) {
    in.read(buffer, sizeof buffer);
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    for (std::streamsize i = 0; i < got; ++i) {
      const char c = buffer[i];
      if (c == '\n') {
        if (atLineStart && start == kind.key) return false;  // a key line with no value
        start.clear();
        atLineStart = true;
        continue;
      }
      if (!atLineStart) continue;
      start += c;
      if (start.size() == wanted) {
        if (std::string_view(start).starts_with(kind.key)) return start.back() == '1';
        atLineStart = false;  // not a key line: skip to its end
      } else if (!kind.key.starts_with(start)) {
        // One byte that departs from the key rules the line out; the rest is skipped up to the
        // line feed.
        atLineStart = false;
      }
    }
  }
  return false;
}

// tm_year counts from 1900 and tm_mon from 0, hence the two additions: a tm_mon of 0 is written as
// 01.
std::string StampLine(const std::tm& localTime) {
  char text[64];
  std::snprintf(text, sizeof text, "STAMP=%u/%02u/%02u %02u:%02u:%02u",
                static_cast<unsigned>(localTime.tm_year + 1900), static_cast<unsigned>(localTime.tm_mon + 1),
                static_cast<unsigned>(localTime.tm_mday), static_cast<unsigned>(localTime.tm_hour),
                static_cast<unsigned>(localTime.tm_min), static_cast<unsigned>(localTime.tm_sec));
  return text;
}

// Builds the whole new file text in memory. An existing key line is replaced where it stands;
// otherwise a section with its stamp and key lines is added at the end.
std::string WithChoice(std::string_view text, bool fileExisted, const CheckKind& kind, bool hide,
                       std::string_view stampLine) {
  const std::vector<Line> lines = SplitLines(text);
  const std::string_view newEnd = LineEndOf(lines);

  // lines.size() stands for "not found", which also holds for an empty text.
  std::size_t keyIndex = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].content.starts_with(kind.key)) {
      keyIndex = i;
      break;
    }
  }

  std::string out;
  out.reserve(text.size() + 128);
  if (keyIndex == lines.size()) {
    out.append(text);
    // Ends an unfinished last line first, or the section header would be glued to it.
    if (!text.empty() && text.back() != '\n') out.append(newEnd);
    // Sets the new section apart with a blank line; a new file starts with the section directly.
    if (fileExisted) out.append(newEnd);
    out.append(kind.section).append(newEnd);
    out.append(stampLine).append(newEnd);
    out.append(KeyLine(kind, hide)).append(newEnd);
    return out;
  }

  // Only a STAMP line directly above the key belongs to it and is replaced. With none there, a new
  // one is inserted and the file grows by one line.
  const bool stampBefore = keyIndex > 0 && lines[keyIndex - 1].content.starts_with("STAMP=");
  const std::size_t firstChanged = stampBefore ? keyIndex - 1 : keyIndex;
  for (std::size_t i = 0; i < firstChanged; ++i) out.append(lines[i].content).append(lines[i].end);
  const std::string_view keyEnd = lines[keyIndex].end;
  // When the key is an unended last line, the inserted stamp still needs a line end, or both would
  // run into one line. The key line itself stays unended.
  out.append(stampLine).append(stampBefore ? lines[keyIndex - 1].end : (keyEnd.empty() ? newEnd : keyEnd));
  out.append(KeyLine(kind, hide)).append(keyEnd);
  for (std::size_t i = keyIndex + 1; i < lines.size(); ++i) out.append(lines[i].content).append(lines[i].end);
  return out;
}

bool RecordChoice(const std::string& path, const CheckKind& kind, bool hide) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // A path where nothing exists passes, because the first saved choice has no file yet.
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    hx5::DiagLogf(hx5::Severity::kError, "%s: not a plain file; choice not saved", path.c_str());
    return false;
  }
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // For a missing file file_size sets error, and the size is then not looked at.
  if (!error && size > kMaxRewriteBytes) {
    hx5::DiagLogf(hx5::Severity::kError, "%s: %ju bytes, too large for a settings file; choice not saved",
                  path.c_str(), size);
    return false;
  }

  std::string text;
  bool existed = true;
  const hx5::filestore::Status read = hx5::filestore::ReadAll(path, &text);
  // Only a missing file counts as a new one. A missing folder or any other read error stops here,
  // before an unread file could be overwritten with just the new section.
  if (read == hx5::filestore::Status::kFileNotFound) {
    existed = false;
  } else if (read != hx5::filestore::Status::kOk) {
    hx5::DiagLogf(hx5::Severity::kError, "%s: cannot be read (%s); choice not saved", path.c_str(),
                  hx5::filestore::StatusText(read));
    return false;
  }

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string updated = WithChoice(text, existed, kind, hide, StampLine(local));
  const hx5::filestore::Status written = hx5::filestore::Rewrite(path, updated.data(), updated.size());
  if (written != hx5::filestore::Status::kOk) {
    hx5::DiagLogf(hx5::Severity::kError, "%s: cannot be written (%s); choice not saved", path.c_str(),
                  hx5::filestore::StatusText(written));
    return false;
  }
  return true;
}

}  // namespace hx5ui
