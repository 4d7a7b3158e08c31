// What a request of the status monitor must look like before the control
// reads it: the data size its code carries (exactly, or at least) and the
// text fields that must end within their place. A request that fails is
// logged and freed, and nothing changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

class CIpcData;

namespace hx5m::control {

enum class RequestCheck {
  kOk,
  kUnknownCode,
  kWrongSize,
  kUnterminatedText,
};

RequestCheck CheckMonitorRequest(const CIpcData& record);
// For the log line.
const char* RequestCheckText(RequestCheck check);

// Data sizes of the requests that carry data.
inline constexpr std::uint32_t kTimingTableSize = 40960;    // 2227
inline constexpr std::uint32_t kScheduleSize = 731036;      // 2228
inline constexpr std::uint32_t kAssignmentSize = 33844;     // 2229, at least
inline constexpr std::uint32_t kPowerLogExportSize = 12;    // 2236
inline constexpr std::uint32_t kPortNamesSize = 10;         // 2238, 2239
inline constexpr std::uint32_t kPortNameFieldSize = 5;
inline constexpr std::uint32_t kModemPortNameOffset = 5;
inline constexpr std::uint32_t kPopUpSettingSize = 1;       // 2240
inline constexpr std::uint32_t kFilterBitsSize = 2;         // 2241
inline constexpr std::uint32_t kLongValueSize = 4;          // 2242, 2247
inline constexpr std::uint32_t kModemTestSize = 414;        // 2244
inline constexpr std::uint32_t kCommandTestSize = 544;      // 2245
inline constexpr std::uint32_t kMonthTextOffset = 4;        // 2236

// The number of a port name "COM<digits>" ("COM" in any case), all of its
// digits; nullopt for any other name.
std::optional<unsigned> ComPortNumber(std::string_view name);

}  // namespace hx5m::control
