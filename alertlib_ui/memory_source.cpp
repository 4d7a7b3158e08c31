/*
 * Reads a meminfo file as a whole and takes the kB figure from its first MemAvailable line. FreeKb
 * does the reading and logging, and MemAvailableKb only parses text, so it works on any string.
 * Every failure ends as nullopt, never as 0, so a caller can tell "unknown" from "no memory".
 */
#include "alertlib_ui/memory_source.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/diag_log.h"

namespace hx5ui {

namespace {

constexpr std::string_view kField = "MemAvailable:";

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::uint64_t> MemAvailableKb(std::string_view meminfo) {
  std::size_t pos = 0;
  while (pos < meminfo.size()) {
    std::size_t end = meminfo.find('\n', pos);
    if (end == std::string_view::npos) end = meminfo.size();
    const std::string_view line = meminfo.substr(pos, end - pos);
    // May step one past the end after a last line without a newline; the loop condition then stops
    // before substr sees it.
    pos = end + 1;
    if (!line.starts_with(kField)) continue;

    std::string_view value = TrimBlanks(line.substr(kField.size()));
    if (!value.ends_with("kB")) return std::nullopt;
    // "MemAvailable:   2048 kB" has become "2048 kB" and is now "2048".
    value = TrimBlanks(value.substr(0, value.size() - 2));
    std::uint64_t kb = 0;
    const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), kb);
    // from_chars stops at the first non-digit, so rest must reach the end: "20x" is rejected, as
    // are an empty value and one too large for 64 bits.
    if (error != std::errc() || rest != value.data() + value.size() || value.empty()) return std::nullopt;
    return kb;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> MeminfoMemorySource::FreeKb() {
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that did not open leaves in failed, and its empty text is not parsed.
  const std::optional<std::uint64_t> kb = in ? MemAvailableKb(text.str()) : std::nullopt;
  if (!kb) hx5::DiagLogf(hx5::Severity::kError, "%s: no readable MemAvailable line", path_.c_str());
  return kb;
}

}  // namespace hx5ui
