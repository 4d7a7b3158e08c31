// Reading the communication-event log back in tests. Header only: the test
// programs that include it link the log's room.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "common/file_names.h"
#include "common/iiflog/log_files.h"
#include "common/iiflog/log_record.h"
#include "support/temp_root.h"

namespace hx5test {

// Every record of the node kind's set, oldest generation file first: in
// the program folder of the test's environment, or in home (ending in
// '/'), another PC's.
inline std::vector<hx5::iiflog::IifLogEntry> ReadIifLogEntries(int nodeKind, const std::string& home = {}) {
  std::vector<hx5::iiflog::IifLogEntry> entries;
  const hx5::iiflog::IifLogFileSet* set = hx5::iiflog::FileSetOf(nodeKind);
  if (set == nullptr) return entries;
  for (int generation = 1; generation <= set->generations; ++generation) {
    std::string path = hx5::iiflog::IifLogPath(*set, generation);
    if (!home.empty()) {
      char name[64];
      std::snprintf(name, sizeof name, hx5::files::kIifLogFormat, set->letter, generation);
      path = home + hx5::files::kIifLogFolder + "/" + name;
    }
    const std::string text = ReadFileText(path);
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    std::size_t offset = 0;
    while (offset < bytes.size()) {
      hx5::iiflog::IifLogEntry entry;
      const auto read = hx5::iiflog::ReadIifLogRecord(std::span(bytes).subspan(offset), &entry);
      if (read.status != hx5::iiflog::ReadStatus::kOk) break;
      entries.push_back(std::move(entry));
      offset += read.size;
    }
  }
  return entries;
}

// Telegram records only (event 5).
inline std::vector<hx5::iiflog::IifLogEntry> ReadTelegramRecords(int nodeKind, const std::string& home = {}) {
  std::vector<hx5::iiflog::IifLogEntry> telegrams;
  for (auto& entry : ReadIifLogEntries(nodeKind, home)) {
    if (entry.event == hx5::iiflog::kEventTelegram) telegrams.push_back(std::move(entry));
  }
  return telegrams;
}

// Fields of a record's telegram image: the header, the peer address at
// 84, the payload from 100.
inline std::uint8_t ImageId(const hx5::iiflog::IifLogEntry& entry) {
  return entry.data.size() > 2 ? entry.data[2] : 0;
}
inline std::uint8_t ImageResult(const hx5::iiflog::IifLogEntry& entry) {
  return entry.data.size() > 1 ? entry.data[1] : 0;
}
inline std::string ImageAddress(const hx5::iiflog::IifLogEntry& entry) {
  if (entry.data.size() < 100) return {};
  const char* text = reinterpret_cast<const char*>(entry.data.data() + 84);
  return std::string(text, strnlen(text, 16));
}
inline std::vector<std::uint8_t> ImagePayload(const hx5::iiflog::IifLogEntry& entry) {
  if (entry.data.size() <= 100) return {};
  return std::vector<std::uint8_t>(entry.data.begin() + 100, entry.data.end());
}

}  // namespace hx5test
