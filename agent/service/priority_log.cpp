/*
 * Appends fixed-size binary records to one log file per month. The path stays in backslash form
 * for the store and is made native only to create the folder and to name the file in the
 * diagnostic log.
 */
#include "agent/service/priority_log.h"

#include <cstdio>

#include "common/file_names.h"
#include "common/system_info.h"
#include "platform/data_file_store.h"
#include "platform/diag_log.h"
#include "platform/locations.h"

namespace {

std::string FolderPath() { return GetProgramFolder() + hx5::files::kPowerLogFolder; }

std::string MonthText(std::time_t when) {
  std::tm local{};
  // A time that has no local calendar form still gets a file name, with a fixed text in place of
  // the month.
  if (localtime_r(&when, &local) == nullptr) return hx5::files::kPriorityLogNoMonth;
  char text[32];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 give 202403.
  std::snprintf(text, sizeof text, "%04d%02d", (local.tm_year + 1900) % 10000, local.tm_mon + 1);
  return text;
}

void CreateFolder() { hx5::MakeDirectories(hx5::NativePath(FolderPath())); }

void PutU32(unsigned char* at, std::uint32_t value) {
  // Lowest byte first whatever the host's byte order: 128 becomes 80 00 00 00.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

std::string PriorityLogPath(std::time_t when) {
  char name[32];
  std::snprintf(name, sizeof name, hx5::files::kPriorityLogFormat, MonthText(when).c_str());
  return FolderPath() + "\\" + name;
}

bool AppendPriorityRecord(std::time_t when, std::uint32_t priorityClass) {
  unsigned char record[kPriorityRecordSize];
  // Keeps the low 32 bits of the time, which as an unsigned count lasts until 2106.
  PutU32(record, static_cast<std::uint32_t>(when));
  PutU32(record + 4, priorityClass);

  const std::string path = PriorityLogPath(when);
  CreateFolder();
  std::uint8_t result = D_cm_StoreFileData(path.c_str(), record, 0, hx5::kFromEnd, 1, sizeof record);
  if (result == hx5::kDataFilePathNotFound) {
    CreateFolder();
    result = D_cm_StoreFileData(path.c_str(), record, 0, hx5::kFromEnd, 1, sizeof record);
  }
  if (result != hx5::kDataFileOk) {
    hx5::DiagLogf(hx5::Severity::kError, "Priority log %s: record {%u, %u} lost (error %u)",
                  hx5::NativePath(path).c_str(), static_cast<unsigned>(when), priorityClass,
                  static_cast<unsigned>(result));
    return false;
  }
  return true;
}
