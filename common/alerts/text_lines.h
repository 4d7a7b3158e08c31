// Reading the alert subsystem's text files line by line: lines end in LF
// or CR LF, and skipped lines of a damaged file are told in the log, the
// first few of one read one by one, naming file and line, the rest counted
// at the end, so a damaged file cannot flood the log.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace hx5::alerts {

// Calls take for every line with its number from 1, without its line end.
// Blank lines (nothing but blanks, tabs or CR) are passed only when
// withBlank is set.
void ForEachLine(std::string_view contents, bool withBlank,
                 const std::function<void(int number, std::string_view line)>& take);

class BadLineReport {
 public:
  static constexpr int kToldLines = 20;

  explicit BadLineReport(std::string path) : path_(std::move(path)) {}
  ~BadLineReport();
  BadLineReport(const BadLineReport&) = delete;
  BadLineReport& operator=(const BadLineReport&) = delete;

  void Skip(int lineNumber, const char* reason);

 private:
  std::string path_;
  int told_ = 0;
  int untold_ = 0;
};

}  // namespace hx5::alerts
