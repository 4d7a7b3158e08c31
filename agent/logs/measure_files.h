// The day files of the measurement log: MEASURELOG/<yyyymmdd>.VLG in the
// program folder, appended line by line through the data-file store,
// pruned to the days kept and cleared on request.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace hx5::measure {

// "yyyymmdd.VLG" of the local date of time ("19000000.VLG" without one).
std::string DayFileName(std::time_t time);
// The day file of time, in the backslash form of the data-file store.
std::string DayFilePath(std::time_t time);

// Appends line to the day file of time, creating the folder when missing.
// False when it could not be written.
bool AppendDayLine(std::time_t time, std::string_view line);

// The oldest date (year x 10000 + month x 100 + day) that days kept
// leaves at now: today minus days - 1; tomorrow for 0 days.
std::uint32_t OldestKeptDate(std::time_t now, int days);
// Deletes the day files (names of eight digits and ".VLG", in any case)
// dated before oldestKept; answers how many went.
int DeleteDayFilesBefore(std::uint32_t oldestKept);
// Deletes every .VLG file of the folder; false when one stays.
bool DeleteAllDayFiles();

}  // namespace hx5::measure
