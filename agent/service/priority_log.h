// The priority log: one 8-byte record per change of the service's priority
// class, {u32 time of the change (seconds since 1970, UTC), u32 new class
// (32 normal, 128 high)}, little-endian, no header, in
// PWRLOG/<yyyymm>pr.log of the program folder by the local month.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

inline constexpr std::size_t kPriorityRecordSize = 8;

// The log file of the month of when, in the backslash form the data-file
// store takes.
std::string PriorityLogPath(std::time_t when);

// Appends the record. A missing folder is created, and created once more
// when the store still reports it missing; any other failure loses the
// record with one line in the diagnostic log. True when stored.
bool AppendPriorityRecord(std::time_t when, std::uint32_t priorityClass);
