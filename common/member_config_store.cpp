/*
 * Holds the settings file as a map of keys to values and writes changes back into the file's own
 * text. Load parses the lines and passes them through SetValue, the same gate that later changes
 * use, so the map never holds text that would break a line. Save reads the file again and replaces
 * only values that differ, which keeps comments, line order and lines added since the load.
 * Because it works from the file's lines, a key that only the map holds is not written.
 */
#include "common/member_config_store.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "common/file_names.h"
#include "platform/diag_log_limit.h"
#include "platform/file_store.h"
#include "platform/locations.h"

namespace {

constexpr char kLineEnd[] = "\r\n";

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view TrimKeyRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A stray CR at a line end counts as white space.
std::string_view TrimValueRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The views point into the parsed line, so the file text must outlive the setting.
struct Setting {
  std::string_view key;
  std::string_view value;
  std::size_t equals = 0;  // position of the first "=" in the line
  bool quoted = false;
};

std::optional<Setting> ParseSetting(std::string_view line) {
  // Only a "#" in the first column makes a comment; after a blank the line is parsed as a setting.
  if (!line.empty() && line.front() == '#') return std::nullopt;
  // The first "=" divides the line, so a value may contain more of them: Key = "a=b" gives the key
  // Key and the value a=b, marked as quoted.
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  Setting setting;
  setting.equals = equals;
  setting.key = TrimKeyRight(TrimLeft(line.substr(0, equals)));
  std::string_view value = TrimValueRight(TrimLeft(line.substr(equals + 1)));
  if (!value.empty() && value.front() == '"') {
    setting.quoted = true;
    value.remove_prefix(1);
    if (!value.empty() && value.back() == '"') value.remove_suffix(1);
  }
  setting.value = value;
  return setting;
}

// The file's lines without their line ends: LF, or CR LF as text mode
// writes it; a last line without a line end counts as a line.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without an LF the line was the whole rest of the text, so nothing is left to split.
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

bool BreaksLines(std::string_view text) {
  // The length 3 is given because the NUL would otherwise end the literal and go unchecked.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

CHx5mMemberConfigStore::CHx5mMemberConfigStore(const std::string& path) : path_(path) { Load(); }

CHx5mMemberConfigStore::~CHx5mMemberConfigStore() = default;

bool CHx5mMemberConfigStore::Load() {
  std::string text;
  // The map is cleared only after a good read, so a failed reload keeps the earlier values and
  // just marks the store as not loaded.
  if (hx5::filestore::ReadAll(hx5::NativePath(path_), &text) != hx5::filestore::Status::kOk) {
    loaded_ = false;
    return false;
  }
  values_.clear();
  for (std::string_view line : SplitLines(text)) {
    // A key given twice keeps its last value, since SetValue overwrites.
    if (const auto setting = ParseSetting(line)) SetValue(setting->key, setting->value);
  }
  loaded_ = true;
  return true;
}

std::string CHx5mMemberConfigStore::GetValue(std::string_view key) const {
  const auto found = values_.find(std::string(key));
  return found == values_.end() ? std::string() : found->second;
}

bool CHx5mMemberConfigStore::HasKey(std::string_view key) const {
  return values_.contains(std::string(key));
}

void CHx5mMemberConfigStore::SetValue(std::string_view key, std::string_view value) {
  // A lone line feed as key or value is dropped without a log line, unlike the other line ends
  // below.
  if (key == "\n" || value == "\n") return;
  if (BreaksLines(key) || BreaksLines(value)) {
    // Values come from peers too (a controller's host name): a line end
    // would add lines of its own to the file.
    hx5::DiagLogLimitedf(hx5::Severity::kWarning, hx5::files::kMemberSettings, "line end in value",
                         "%s: a value with a line end or NUL for \"%.*s\" is not stored",
                         hx5::files::kMemberSettings,
                         static_cast<int>(key.size() < 64 ? key.size() : 64), key.data());
    return;
  }
  values_[std::string(key)] = std::string(value);
}

void CHx5mMemberConfigStore::SetInt(std::string_view key, int value) {
  // The longest int text, "-2147483648", needs 12 bytes with its NUL.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  SetValue(key, text);
}

bool CHx5mMemberConfigStore::Save() {
  const std::string path = hx5::NativePath(path_);
  std::string old;
  // A file that cannot be read is not created anew, and nothing is written.
  if (hx5::filestore::ReadAll(path, &old) != hx5::filestore::Status::kOk) return false;
  std::string text;
  text.reserve(old.size() + 64);
  bool afterEmptyLine = false;
  for (std::string_view line : SplitLines(old)) {
    if (!line.empty() && line.front() == '#') {
      // Comments do not separate two empty lines.
    } else if (line.empty()) {
      // Only the first of several empty lines is kept; a line of blanks is not empty and ends the
      // run.
      if (afterEmptyLine) continue;
      afterEmptyLine = true;
    } else {
      afterEmptyLine = false;
      const auto setting = ParseSetting(line);
      // A key that the store does not hold (a line added since the load)
      // is kept as the file has it.
      const auto value = setting ? values_.find(std::string(setting->key)) : values_.end();
      // An unchanged value leaves its line as it was, spacing included. With K=1 and K=2 in the
      // file the map holds 2, so the first line becomes K=2 as well.
      if (value != values_.end() && value->second != setting->value) {
        // Keeps the text up to the "=", but not the blanks after it: Key = "a" changed to b
        // becomes Key ="b".
        text.append(line.substr(0, setting->equals + 1));
        if (setting->quoted) text += '"';
        text += value->second;
        if (setting->quoted) text += '"';
        text += kLineEnd;
        continue;
      }
    }
    text.append(line);
    text += kLineEnd;
  }
  const hx5::filestore::Status status =
      hx5::filestore::Rewrite(path, text.data(), text.size(), hx5::filestore::Tail::kDiscard,
                              hx5::filestore::Permissions{});
  if (status != hx5::filestore::Status::kOk) {
    hx5::DiagLogf(hx5::Severity::kError, "%s: cannot save %s: %s", hx5::files::kMemberSettings,
                  path.c_str(), hx5::filestore::StatusText(status));
    return false;
  }
  return true;
}
