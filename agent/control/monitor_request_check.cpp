/*
 * Looks up a monitor request's code in a constant table and tests the record against that row:
 * first the code, then the data size, then the text fields, with the first failure deciding the
 * result. The order matters, because the text search reads at fixed offsets that exist only once
 * the size has passed. A separate helper turns a port name into its number.
 */
#include "agent/control/monitor_request_check.h"

#include <cstring>
#include <initializer_list>

#include "common/ipc/ipc_data.h"

namespace hx5m::control {

namespace {

struct TextField {
  std::uint32_t offset;
  std::uint32_t size;
};

struct Rule {
  std::uint32_t code;
  std::uint32_t size;  // 0: no data is read, any size passes
  bool atLeast;
  std::initializer_list<TextField> texts;
};

// Modem test: port name at +112, modem text at +180 (to the end).
constexpr TextField kModemPortText{112, 64};
constexpr TextField kModemText{180, kModemTestSize - 180};
// Command test: the command line from +42 to the end.
constexpr TextField kCommandText{42, kCommandTestSize - 42};

const Rule kRules[] = {
    {2224, 0, false, {}},
    {2225, 0, false, {}},
    {2226, 0, false, {}},
    {2227, kTimingTableSize, false, {}},
    {2228, kScheduleSize, false, {}},
    {2229, kAssignmentSize, true, {}},
    {2230, 0, false, {}},
    {2231, 0, false, {}},
    {2232, 0, false, {}},
    {2233, 0, false, {}},
    {2234, 0, false, {}},
    {2235, 0, false, {}},
    {2236, kPowerLogExportSize, false, {{kMonthTextOffset, kPowerLogExportSize - kMonthTextOffset}}},
    {2237, 0, false, {}},
    {2238, 0, false, {}},
    {2239, kPortNamesSize, false, {{0, kPortNameFieldSize}, {kModemPortNameOffset, kPortNameFieldSize}}},
    {2240, kPopUpSettingSize, false, {}},
    {2241, kFilterBitsSize, false, {}},
    {2242, kLongValueSize, false, {}},
    {2243, 0, false, {}},
    {2244, kModemTestSize, false, {kModemPortText, kModemText}},
    {2245, kCommandTestSize, false, {kCommandText}},
    {2246, 0, false, {}},
    {2247, kLongValueSize, false, {}},
};

}  // namespace

RequestCheck CheckMonitorRequest(const CIpcData& record) {
  for (const Rule& rule : kRules) {
    if (rule.code != record.Code()) continue;
    const std::uint32_t length = record.DataLength();
    // Size 33844 with atLeast lets code 2229 carry 33844 bytes or more, while 2227 passes with
    // exactly 40960.
    if (rule.size != 0 && (rule.atLeast ? length < rule.size : length != rule.size)) {
      return RequestCheck::kWrongSize;
    }
    for (const TextField& field : rule.texts) {
      // The NUL must lie inside the field itself. For 2239 the second name has bytes 5 to 9, so
      // five characters without a NUL are refused.
      if (std::memchr(record.Data() + field.offset, 0, field.size) == nullptr) {
        return RequestCheck::kUnterminatedText;
      }
    }
    return RequestCheck::kOk;
  }
  return RequestCheck::kUnknownCode;
}

const char* RequestCheckText(RequestCheck check) {
  switch (check) {
    case RequestCheck::kOk:
      return "well formed";
    case RequestCheck::kUnknownCode:
      return "unknown code";
    case RequestCheck::kWrongSize:
      return "wrong data size";
    case RequestCheck::kUnterminatedText:
      return "unterminated text";
  }
  return "?";
}

std::optional<unsigned> ComPortNumber(std::string_view name) {
  if (name.size() < 4) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    // Clearing bit 0x20 turns an ASCII lower-case letter into its capital, so "com3" passes too.
    if ((name[i] & ~0x20) != "COM"[i]) return std::nullopt;
  }
  unsigned number = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    // Tested before the multiplication, so the result stays at or below 1000009 and cannot
    // overflow. The real port range is left to the caller.
    if (number > 100000) return std::nullopt;  // no port has such a number
    number = number * 10 + static_cast<unsigned>(name[i] - '0');
  }
  return number;
}

}  // namespace hx5m::control
