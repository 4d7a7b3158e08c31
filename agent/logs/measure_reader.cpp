/*
 * Collects log records from a start time forward, going from one day file to the next. Read limits
 * the start, lets FirstOffset choose where to begin, and calls ReadDay for each file until the
 * record list is full or the next day lies after now. ReadDay stores the place of each record it
 * accepts through Remember, and the next Read resumes from there. Paging therefore needs the same
 * reader object between requests, and Forget once files have been deleted.
 */
#include "agent/logs/measure_reader.h"

#include <algorithm>
#include <string_view>

#include "agent/logs/measure_files.h"
#include "platform/data_file_store.h"

namespace hx5::measure {

namespace {

constexpr std::int64_t kDaySeconds = 86400;

// The same local hour with minutes and seconds dropped.
std::time_t FullHour(std::time_t time) {
  // Minutes are dropped in local time, because in zones with a half-hour offset a full local hour
  // is no multiple of 3600 seconds. The summer-time flag from localtime_r stays set, so an hour
  // that occurs twice maps back to the right one.
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return time - time % 3600;
  local.tm_min = 0;
  local.tm_sec = 0;
  const std::time_t hour = std::mktime(&local);
  return hour == static_cast<std::time_t>(-1) ? time - time % 3600 : hour;
}

}  // namespace

int MeasureRecordReader::Read(std::uint32_t start, std::time_t now, int days,
                              std::vector<MeasureRecord>* records) {
  records->clear();
  if (static_cast<std::time_t>(start) > now) return kFutureStart;
  // A negative number of days counts as 0. With now at 1700000000 and 2 days, a start before
  // 1699827200 is moved up to it.
  const std::int64_t oldest = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(std::max(days, 0)) * kDaySeconds;
  if (static_cast<std::int64_t>(start) < oldest) start = static_cast<std::uint32_t>(std::max<std::int64_t>(oldest, 0));

  std::time_t day = static_cast<std::time_t>(start);
  std::string path = DayFilePath(day);
  std::uint64_t offset = FirstOffset(path, start);
  for (;;) {
    if (ReadDay(path, offset, start, records)) break;
    // The next day's file: on by hours, so that a day of 23 or 25 hours
    // is neither skipped nor read twice.
    const std::string name = DayFileName(day);
    // Stepping from the full hour lands on midnight. With a start at 23:40 and now at 00:10, steps
    // from 23:40 would reach 00:40, past now, and the new day's file would be missed.
    std::time_t next = FullHour(day);
    while (DayFileName(next) == name && next <= now) next += 3600;
    if (next > now) break;
    day = next;
    path = DayFilePath(day);
    offset = 0;
  }
  return kDone;
}

std::uint64_t MeasureRecordReader::FirstOffset(const std::string& path, std::uint32_t start) const {
  // The stored place serves only the same file and a start from the last record's time to less
  // than a day after it. It is the beginning of that record's line, so the record is read again
  // and returned again if start equals its time.
  if (lastFile_.empty() || path != lastFile_ || start < lastTime_ ||
      static_cast<std::int64_t>(start) - lastTime_ >= kDaySeconds || lastOffset_ == 0) {
    return 0;
  }
  // Only where a line still begins: the file may have been written anew.
  char before = 0;
  // The byte before the stored place must be a line feed; otherwise the file is read from its
  // beginning.
  std::uint32_t read = 0;
  if (D_cm_GetFileData(path.c_str(), &before, static_cast<long>(lastOffset_ - 1), hx5::kFromStart, 1, 1, &read) !=
          hx5::kDataFileOk ||
      read != 1 || before != '\n') {
    return 0;
  }
  return lastOffset_;
}

void MeasureRecordReader::Remember(const std::string& path, std::uint64_t offset, std::uint32_t time) {
  lastFile_ = path;
  lastOffset_ = offset;
  lastTime_ = time;
}

bool MeasureRecordReader::ReadDay(const std::string& path, std::uint64_t offset, std::uint32_t start,
                                  std::vector<MeasureRecord>* records) {
  std::string window(kReadWindow, '\0');
  bool skipping = false;  // within a line longer than the window
  const auto take = [&](std::string_view line, std::uint64_t at) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::optional<MeasureRecord> record = ParseMeasureLine(line);
    // Earlier or unreadable lines are passed over without ending the search, so the lines need not
    // be in order of time.
    if (!record || record->time < start) return false;
    records->push_back(*record);
    Remember(path, at, record->time);
    return records->size() >= kMaxRecords;
  };

  for (;;) {
    std::uint32_t read = 0;
    if (D_cm_GetFileData(path.c_str(), window.data(), static_cast<long>(offset), hx5::kFromStart, kReadWindow, 1,
                         &read) != hx5::kDataFileOk ||
        read == 0) {
      return false;
    }
    const std::string_view bytes(window.data(), read);
    // A short read means the end of the file has been reached.
    const bool atEnd = read < kReadWindow;
    std::size_t lineStart = 0;
    for (;;) {
      const std::size_t end = bytes.find('\n', lineStart);
      if (end == std::string_view::npos) break;
      if (skipping) {
        skipping = false;
      } else if (take(bytes.substr(lineStart, end - lineStart), offset + lineStart)) {
        return true;
      }
      lineStart = end + 1;
    }
    if (atEnd) {
      // A last line without its line end.
      if (!skipping && lineStart < bytes.size() && take(bytes.substr(lineStart), offset + lineStart)) return true;
      return false;
    }
    if (lineStart == 0) {
      // The rest of the overlong line is dropped up to its line feed, which may lie several
      // windows on.
      skipping = true;  // no line end in a whole window
      offset += read;
    } else {
      // The next window begins at the first unfinished line, so a line cut by the window's end is
      // read again whole. If the last line feed is at index 16300, the offset moves on by 16301.
      offset += lineStart;
    }
  }
}

}  // namespace hx5::measure
