/*
 * Turns one shutdown into a line of text and appends it to the log of its month.
 * WriteShutdownHistoryLine has FormatShutdownHistoryLine build the line, makes the folder, derives
 * the file name and appends. The same time value feeds the line and the file name, so both name
 * the same month.
 */
#include "common/records/shutdown_history.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/file_names.h"
#include "common/records/record_fields.h"
#include "platform/cp932.h"
#include "platform/diag_log.h"
#include "platform/file_store.h"
#include "platform/locations.h"

namespace {

constexpr std::size_t kNameSize = 32;
constexpr std::size_t kTimingSize = 140;
constexpr std::size_t kWinkTime = 2;
constexpr std::size_t kShutdownTime = 4;
constexpr std::size_t kAppTermTimeOut = 6;
constexpr std::size_t kShutdownDelay = 8;
// Only the first byte of the command is looked at: nonzero means that a command is set.
constexpr std::size_t kCommand = 12;

const char* ModeText(int mode) {
  switch (mode) {
    case kShutdownControlFeeding: return "Feeding";
    case kShutdownControlShutdown: return "Shutdown";
    default: return "?";
  }
}

const char* ReasonText(int reason) {
  switch (reason) {
    case kShutdownReasonPowerFailure: return "Power Failure";
    case kShutdownReasonSchedule: return "Schedule Shutdown";
    case kShutdownReasonReboot: return "Reboot(Shutdown/Reboot)";
    case kShutdownReasonTimer: return "Timer Shutdown(Shutdown/Reboot)";
    case kShutdownReasonCommand: return "Shutdown(Shutdown/Reboot)";
    default: return "Unknown";
  }
}

std::tm LocalTime(std::time_t when) {
  // localtime_r fills the caller's own structure, so threads do not share the static buffer that
  // localtime uses.
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

}  // namespace

std::string FormatShutdownHistoryLine(std::time_t when, int mode,
                                      std::span<const std::uint8_t> name, int reason,
                                      std::span<const std::uint8_t> timing) {
  const std::tm local = LocalTime(when);
  char time[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
  std::snprintf(time, sizeof time, "%2d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

  const char* nameField = reinterpret_cast<const char*>(name.data());
  // The smaller of the span and 32 bounds the search for the NUL, so neither a short span nor an
  // unterminated field is read past its end.
  const std::string nameText(nameField,
                             hx5::cp932::FieldLength(nameField, std::min(name.size(), kNameSize)));

  // A short timing record is padded with zeros here, so the fixed offsets below can be read
  // whatever its length; bytes beyond 140 are ignored.
  std::uint8_t record[kTimingSize] = {};
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!timing.empty()) std::memcpy(record, timing.data(), std::min(timing.size(), kTimingSize));
  char values[64];
  // Both formats take the same four arguments and differ only in the mark after the third. Each
  // value is a u16 of at most five digits, so the text stays far below 64 bytes.
  std::snprintf(values, sizeof values,
                record[kCommand] != 0 ? "%d, %d, %d*, %d" : "%d, %d, %d, %d",
                hx5::fields::ReadU16(record, kWinkTime), hx5::fields::ReadU16(record, kShutdownTime),
                hx5::fields::ReadU16(record, kAppTermTimeOut),
                hx5::fields::ReadU16(record, kShutdownDelay));

  return std::string(time) + " " + ModeText(mode) + " " + nameText + " " + ReasonText(reason) +
         " " + values + "\n";
}

bool WriteShutdownHistoryLine(int mode, std::span<const std::uint8_t> name, int reason,
                              std::span<const std::uint8_t> timing,
                              const std::string& programFolder, std::time_t when) {
  const std::string line = FormatShutdownHistoryLine(when, mode, name, reason, timing);

  const std::string folder = hx5::NativePath(programFolder + hx5::files::kShutdownHistoryFolder);
  // The folder must exist before the append. On failure the line is not kept for a later try.
  if (!hx5::MakeDirectories(folder)) {
    hx5::DiagLogf(hx5::Severity::kError,
                  "shutdown history: folder %s cannot be made; line lost", folder.c_str());
    return false;
  }
  // The month comes from the shutdown time and not from the clock, so a shutdown on 31 December is
  // logged under December even when it is written after midnight.
  const std::tm local = LocalTime(when);
  char fileName[64];
  std::snprintf(fileName, sizeof fileName, hx5::files::kShutdownHistoryFormat,
                local.tm_year + 1900, local.tm_mon + 1);
  const std::string path = hx5::NativePath(folder + "/" + fileName);

  const hx5::filestore::Status status = hx5::filestore::Append(path, line.data(), line.size());
  if (status != hx5::filestore::Status::kOk) {
    hx5::DiagLogf(hx5::Severity::kError, "shutdown history: cannot append to %s: %s",
                  path.c_str(), hx5::filestore::StatusText(status));
    return false;
  }
  return true;
}
