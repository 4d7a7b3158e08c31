#include "common/member_config_reader.h"

#include <fstream>

namespace hx5 {

namespace {

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// A stray CR at a line end counts as white space.
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view Unquote(std::string_view value) {
  if (!value.empty() && value.front() == '"') {
    value.remove_prefix(1);
    if (!value.empty() && value.back() == '"') value.remove_suffix(1);
  }
  return value;
}

}  // namespace

std::string ReadMemberConfigValue(const std::string& path, std::string_view key) {
  std::ifstream in(path, std::ios::binary);
  std::string found;
  std::string line;
  // A key given twice takes its last value, as a store loading the file would.
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string_view text(line);
    if (TrimRight(TrimLeft(text.substr(0, eq))) != key) continue;
    found = std::string(Unquote(TrimRight(TrimLeft(text.substr(eq + 1)))));
  }
  return found;
}

}  // namespace hx5
