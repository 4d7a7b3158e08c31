/*
 * Names day files by local date, appends lines to them through the data-file store, and deletes
 * them by age or all together. FolderPath gives the backslash form that the store is called with,
 * while making folders, listing and deleting go through NativePath first. Both deletions take
 * their names from DayFiles and remove them with DeleteFile, which logs its own failures. Dates
 * are compared as plain yyyymmdd integers taken from the names. No state is kept between calls.
 */
#include "agent/logs/measure_files.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/file_names.h"
#include "common/system_info.h"
#include "platform/cp932.h"
#include "platform/data_file_store.h"
#include "platform/diag_log.h"
#include "platform/diag_log_limit.h"
#include "platform/file_store.h"
#include "platform/locations.h"

namespace hx5::measure {

namespace {

namespace fs = hx5::filestore;

std::string FolderPath() { return GetProgramFolder() + hx5::files::kMeasureLogFolder; }

// A name that is nothing but the extension is refused, since it must be longer than the extension;
// the - 1 drops the terminating zero.
bool HasExtension(const std::string& name) {
  const std::size_t size = sizeof hx5::files::kMeasureLogExtension - 1;
  return name.size() > size && hx5::cp932::EqualsNoCase(std::string_view(name).substr(name.size() - size),
                                                       hx5::files::kMeasureLogExtension);
}

// The date of a day file's name, or 0 for any other name.
std::uint32_t DateOfName(const std::string& name) {
  // Twelve characters are eight digits and a four-character extension. Only digits are checked,
  // not the calendar, so 20241399.VLG gives 20241399.
  if (name.size() != 12 || !HasExtension(name)) return 0;
  std::uint32_t date = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    date = date * 10 + static_cast<std::uint32_t>(name[i] - '0');
  }
  return date;
}

std::vector<std::string> DayFiles(const std::string& folder) {
  std::vector<std::string> names;
  const fs::Status status = fs::ListFiles(folder, &names);
  // A folder that does not exist yet gives an empty list without an error; other failures are
  // logged, and the names received so far are still used.
  if (status != fs::Status::kOk && status != fs::Status::kPathNotFound) {
    hx5::DiagLogf(hx5::Severity::kError, "Measurement log %s: cannot be listed (%s)", folder.c_str(),
                  fs::StatusText(status));
  }
  std::vector<std::string> files;
  for (const std::string& name : names) {
    if (HasExtension(name)) files.push_back(name);
  }
  return files;
}

bool DeleteFile(const std::string& folder, const std::string& name) {
  const fs::Status status = fs::Delete(folder + "/" + name);
  // A file that is already gone counts as deleted, so the callers treat it as a success.
  if (status == fs::Status::kOk || status == fs::Status::kFileNotFound) return true;
  hx5::DiagLogf(hx5::Severity::kError, "Measurement log %s/%s: cannot be deleted (%s)", folder.c_str(),
                name.c_str(), fs::StatusText(status));
  return false;
}

}  // namespace

std::string DayFileName(std::time_t time) {
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return hx5::files::kMeasureLogNoDate;
  char name[64];
  std::snprintf(name, sizeof name, hx5::files::kMeasureLogFormat,
                static_cast<unsigned>((local.tm_year + 1900) % 10000), static_cast<unsigned>(local.tm_mon + 1),
                static_cast<unsigned>(local.tm_mday));
  return name;
}

std::string DayFilePath(std::time_t time) { return FolderPath() + "\\" + DayFileName(time); }

bool AppendDayLine(std::time_t time, std::string_view line) {
  // The folder is made before the write, and once more if the store still reports the path as
  // missing; the line is tried at most twice. Offset 0 from the end makes the write an append.
  hx5::MakeDirectories(hx5::NativePath(FolderPath()));
  const std::string path = DayFilePath(time);
  std::uint8_t result = D_cm_StoreFileData(path.c_str(), line.data(), 0, hx5::kFromEnd, 1,
                                           static_cast<std::uint32_t>(line.size()));
  if (result == hx5::kDataFilePathNotFound) {
    hx5::MakeDirectories(hx5::NativePath(FolderPath()));
    result = D_cm_StoreFileData(path.c_str(), line.data(), 0, hx5::kFromEnd, 1,
                                static_cast<std::uint32_t>(line.size()));
  }
  if (result != hx5::kDataFileOk) {
    hx5::DiagLogLimitedf(hx5::Severity::kError, "measurement log", "write failed",
                         "Measurement log %s: a line is lost (error %u)", hx5::NativePath(path).c_str(),
                         static_cast<unsigned>(result));
    return false;
  }
  return true;
}

// mktime turns a day of the month below 1 into a date of the month before: on 2 March 2024 with 3
// days kept, tm_mday becomes 0 and the result is 20240229. On failure the answer is 0, and
// DeleteDayFilesBefore then deletes nothing, as no date lies below it.
std::uint32_t OldestKeptDate(std::time_t now, int days) {
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  // Noon keeps a change of summer time from moving the date.
  local.tm_hour = 12;
  local.tm_min = 0;
  local.tm_sec = 0;
  // mktime works out summer time for the target date instead of taking over today's setting.
  local.tm_isdst = -1;
  local.tm_mday -= days - 1;
  const std::time_t day = std::mktime(&local);
  std::tm oldest{};
  if (day == static_cast<std::time_t>(-1) || localtime_r(&day, &oldest) == nullptr) return 0;
  return static_cast<std::uint32_t>((oldest.tm_year + 1900) * 10000 + (oldest.tm_mon + 1) * 100 + oldest.tm_mday);
}

int DeleteDayFilesBefore(std::uint32_t oldestKept) {
  const std::string folder = hx5::NativePath(FolderPath());
  int deleted = 0;
  for (const std::string& name : DayFiles(folder)) {
    const std::uint32_t date = DateOfName(name);
    // Files whose name is no date are left alone; a file that cannot be deleted is not counted and
    // does not stop the rest.
    if (date != 0 && date < oldestKept && DeleteFile(folder, name)) ++deleted;
  }
  return deleted;
}

bool DeleteAllDayFiles() {
  const std::string folder = hx5::NativePath(FolderPath());
  bool all = true;
  // DeleteFile stands left of the && so that it still runs for the remaining files after one has
  // failed.
  for (const std::string& name : DayFiles(folder)) all = DeleteFile(folder, name) && all;
  return all;
}

}  // namespace hx5::measure
