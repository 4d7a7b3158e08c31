// The shutdown history: one line per shutdown of this PC, appended to a
// file per month in the folder SHUTDOWN of the program folder. Nothing
// reads it back; it is there for the administrator.
//
//   2026/12/31 23:59:59 Shutdown 192.168.0.1 Schedule Shutdown 30, 120, 60*, 0
//
// time, shutdown-control mode, the manager entry's address text, reason,
// and the timing record's wink time, shutdown time, application-end
// time-out ("*" when a command is set) and shutdown delay.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>

// Reason codes.
inline constexpr int kShutdownReasonPowerFailure = 0;
inline constexpr int kShutdownReasonSchedule = 1;
inline constexpr int kShutdownReasonReboot = 2;
inline constexpr int kShutdownReasonTimer = 3;
inline constexpr int kShutdownReasonCommand = 4;

// Shutdown-control modes.
inline constexpr int kShutdownControlFeeding = 0;
inline constexpr int kShutdownControlShutdown = 1;

// The line for a shutdown at `when` (local time), ended by LF. name is the
// 32-byte address field (read up to its NUL, never past the span); timing
// is the 140-byte shutdown-timing record (missing bytes count as zero).
std::string FormatShutdownHistoryLine(std::time_t when, int mode,
                                      std::span<const std::uint8_t> name, int reason,
                                      std::span<const std::uint8_t> timing);

// Appends that line to <programFolder>SHUTDOWN/<yyyymm>_sh.log, making the
// folder when it is missing. False, with a diagnostic line naming the file,
// when it cannot be written.
bool WriteShutdownHistoryLine(int mode, std::span<const std::uint8_t> name, int reason,
                              std::span<const std::uint8_t> timing,
                              const std::string& programFolder, std::time_t when);
