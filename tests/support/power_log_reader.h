// Reading a program folder's power log back in tests: the records of every
// monthly file in "PWRLOG", oldest month first, straight from the file
// format (a 4-byte version header, then 48-byte records).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_names.h"
#include "support/temp_root.h"

namespace hx5test {

struct PowerLogRecord {
  std::uint32_t time = 0;
  std::uint16_t code = 0;
  std::uint16_t value = 0;
  std::uint16_t segment = 0;
  bool wink = false;
  std::string text;
};

// home ends in '/'.
inline std::vector<PowerLogRecord> ReadPowerLog(const std::string& home) {
  constexpr std::size_t kHeader = 4, kRecord = 48;
  std::vector<std::string> months;
  std::error_code ignored;
  for (const auto& file : std::filesystem::directory_iterator(home + hx5::files::kPowerLogFolder, ignored)) {
    const std::string name = file.path().filename().string();
    // "<yyyymm>.log"; the priority log lies beside it as "<yyyymm>pr.log".
    if (name.size() == 10 && name.compare(6, 4, ".log") == 0 &&
        std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= '0' && c <= '9'; })) {
      months.push_back(file.path().string());
    }
  }
  std::sort(months.begin(), months.end());
  std::vector<PowerLogRecord> records;
  for (const std::string& path : months) {
    const std::string bytes = ReadFileText(path);
    for (std::size_t at = kHeader; at + kRecord <= bytes.size(); at += kRecord) {
      const auto u16 = [&](std::size_t offset) {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at + offset]) |
                                          static_cast<std::uint8_t>(bytes[at + offset + 1]) << 8);
      };
      PowerLogRecord record;
      std::memcpy(&record.time, bytes.data() + at, 4);
      record.code = u16(4);
      record.value = u16(6);
      record.segment = u16(8);
      record.wink = bytes[at + 10] != 0;
      if (bytes[at + 44] != 0) record.text = std::string(bytes.data() + at + 12, strnlen(bytes.data() + at + 12, 32));
      records.push_back(std::move(record));
    }
  }
  return records;
}

}  // namespace hx5test
