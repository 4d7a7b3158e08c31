// Reading a program folder's shutdown history back in tests: the lines of
// every monthly file in "SHUTDOWN", oldest month first.
#pragma once

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/file_names.h"
#include "support/temp_root.h"

namespace hx5test {

// home ends in '/'.
inline std::vector<std::string> ReadShutdownHistory(const std::string& home) {
  std::vector<std::string> months;
  std::error_code ignored;
  for (const auto& file : std::filesystem::directory_iterator(home + hx5::files::kShutdownHistoryFolder, ignored)) {
    const std::string name = file.path().filename().string();
    if (name.size() > 7 && name.compare(name.size() - 7, 7, "_sh.log") == 0) months.push_back(file.path().string());
  }
  std::sort(months.begin(), months.end());
  std::vector<std::string> lines;
  for (const std::string& path : months) {
    std::istringstream text(ReadFileText(path));
    std::string line;
    while (std::getline(text, line)) lines.push_back(line);
  }
  return lines;
}

// A history line without its time ("2026/12/17 11:40:00 "): mode, name,
// reason and timing, which a test can compare whole.
inline std::string WithoutTime(const std::string& historyLine) {
  constexpr std::size_t kTime = 20;
  return historyLine.size() > kTime ? historyLine.substr(kTime) : std::string();
}

}  // namespace hx5test
