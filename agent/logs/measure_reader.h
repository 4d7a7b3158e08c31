// Reads the records of the measurement log from a start time on, for the
// console: day file after day file, at most 20 records a request. The
// position of the last record read stays between requests, so a console
// that pages through a day goes on where it left off instead of reading
// the day again from its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "agent/logs/measure_line.h"

namespace hx5::measure {

class MeasureRecordReader {
 public:
  static constexpr std::size_t kMaxRecords = 20;
  static constexpr std::uint32_t kReadWindow = 16384;
  static constexpr int kDone = 0;
  static constexpr int kFutureStart = 3;

  // Records of lines not earlier than start, in file order, into records;
  // a start more than days ago becomes days ago. kFutureStart for a start
  // after now. Garbled lines, and lines longer than the read window, are
  // skipped; a file that cannot be read ends its day only.
  int Read(std::uint32_t start, std::time_t now, int days, std::vector<MeasureRecord>* records);

  // The files changed under the reader (cleared, pruned): start afresh.
  void Forget() { lastFile_.clear(); }

 private:
  // Reads the lines of one day file from offset; true once records is full.
  bool ReadDay(const std::string& path, std::uint64_t offset, std::uint32_t start,
               std::vector<MeasureRecord>* records);
  // Where to begin in path: after the last record read, when it lay there
  // and start does not reach back before it; else at the beginning.
  std::uint64_t FirstOffset(const std::string& path, std::uint32_t start) const;
  void Remember(const std::string& path, std::uint64_t offset, std::uint32_t time);

  std::string lastFile_;
  std::uint64_t lastOffset_ = 0;
  std::uint32_t lastTime_ = 0;
};

}  // namespace hx5::measure
