/*
 * Lays the status flags and their rise times out as one fixed-size byte block, and answers which
 * flag an alarm sets. The answers come from a table indexed by alarm number, which is expanded
 * from the short rule list at compile time, so a lookup needs one range check and no search.
 */
#include "agent/ups/status_flags.h"

#include "common/records/record_fields.h"

namespace hx5::ups {

namespace {

constexpr std::size_t kChangeTimesOffset = 104;

struct FlagRule {
  std::uint8_t alarm;
  std::uint8_t flagIndex;
  std::uint8_t value;
};

// Every alarm not listed is an "other" alarm.
constexpr FlagRule kFlagRules[] = {
    {7, kIgnoredAlarm, 0}, {8, kIgnoredAlarm, 0}, {105, kIgnoredAlarm, 0}, {168, kIgnoredAlarm, 0},
    {57, 2, 2},   {59, 2, 2},   {56, 4, 1},   {94, 5, 1},   {169, 5, 1},  {199, 6, 1},
    {195, 7, 1},  {107, 9, 1},  {126, 10, 1}, {28, 11, 1},  {33, 12, 1},  {109, 12, 1},
    {149, 14, 1}, {200, 15, 1}, {203, 15, 1}, {108, 19, 1}, {0, 20, 1},   {24, 21, 1},
    {1, 22, 1},   {92, 23, 1},  {25, 25, 1},  {106, 27, 1}, {20, 29, 1},  {6, 31, 1},
    {63, 32, 1},  {29, 34, 1},  {12, 35, 1},  {97, 35, 1},  {21, 37, 1},  {31, 39, 1},
    {121, 44, 1}, {194, 45, 1}, {30, 46, 1},  {36, 47, 1},  {26, 51, 1},  {27, 52, 1},
    {34, 53, 1},  {50, 54, 1},  {55, 55, 1},  {68, 56, 1},  {178, 57, 1}, {191, 58, 1},
    {192, 59, 1}, {193, 60, 1}, {201, 61, 1}, {204, 62, 1}, {205, 62, 1}, {206, 63, 1},
    {207, 64, 1}, {9, 65, 1},   {10, 66, 1},  {58, 67, 1},
};

// The fill has to come before the rules: a default entry means "ignored", while an unlisted alarm
// must count as "other". Alarms may share a byte, as 57 and 59 do with byte 2. A rule for alarm
// 208 or above would index past the table and fail to compile.
constexpr std::array<AlarmFlagEntry, kMappedAlarmCount> BuildAlarmFlagTable() {
  std::array<AlarmFlagEntry, kMappedAlarmCount> table{};
  for (AlarmFlagEntry& entry : table) entry = {kOtherAlarm, 0};
  for (const FlagRule& rule : kFlagRules) table[rule.alarm] = {rule.flagIndex, rule.value};
  return table;
}

constexpr std::array<AlarmFlagEntry, kMappedAlarmCount> kAlarmFlagTable = BuildAlarmFlagTable();

}  // namespace

std::array<std::uint8_t, kStatusFlagBlockSize> UpsStatusFlags::ToBytes() const {
  std::array<std::uint8_t, kStatusFlagBlockSize> bytes{};
  for (std::size_t i = 0; i < kStatusFlagCount; ++i) bytes[i] = flags[i];
  // Byte 0 has no time, so times start with flag 1 at offset 104; flag 99 ends the area at
  // 496-499.
  for (std::size_t i = 1; i < kStatusFlagCount; ++i) {
    hx5::fields::WriteU32(bytes.data(), kChangeTimesOffset + 4 * (i - 1), changeTimes[i]);
  }
  return bytes;
}

AlarmFlagEntry AlarmFlagFor(std::uint32_t alarm) {
  if (alarm >= kMappedAlarmCount) return {};
  return kAlarmFlagTable[alarm];
}

}  // namespace hx5::ups
