// One line of the measurement log: a measurement of the UPS or a note, as
// written to the day files and as read back into the 28-byte records of
// the console's measurement-log request.
//
// Measurement: "YYYY/MM/DD hh:mm:ss","<time_t, 10 digits>","<input V>",
//   "<output V>","<battery V, d.d>","<frequency, d.d>","<load>","<temp>"
// Note:        "YYYY/MM/DD hh:mm:ss","<time_t, 10 digits>" "<note text>"
// Each line ends with CR LF; a value the UPS does not give is "NoData".
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "agent/ups/meter_set.h"

namespace hx5::measure {

// The notes, by index.
enum Note : int {
  kLogStarted = 0,
  kLogStopped = 1,
  kPowerFailure = 2,
  kPowerRestored = 3,
  kLogTurnedOff = 4,
  kShuttingDown = 5,
  kAcquisitionFail = 6,
  kInstall = 7,
  kUninstall = 8,
  kCommFail = 9,
  kCommFailResolved = 10,
};
inline constexpr int kNoteCount = 11;
// The text of a note; nullptr outside 0-10.
const char* NoteText(int index);

// The six values of a line, each the meter value x 100 as the meter sets
// hold it; nullopt when the UPS does not give it.
struct MeasureValues {
  std::optional<std::int32_t> inputVoltage;
  std::optional<std::int32_t> outputVoltage;
  std::optional<std::int32_t> batteryVoltage;
  std::optional<std::int32_t> frequency;
  std::optional<std::int32_t> load;
  std::optional<std::int32_t> temperature;
};

// The values of the meter sets (input 3, output 3, battery 3, output 28,
// output 19, battery 13); no sets (the UPS link is down) gives none.
MeasureValues ValuesFromMeters(const std::optional<hx5::ups::UpsMeterSets>& sets);

std::string FormatMeasureLine(std::time_t time, const MeasureValues& values);
std::string FormatNoteLine(std::time_t time, std::string_view note);

// A record as the console reads it: the time, then input voltage, output
// voltage, battery voltage, frequency, load and temperature, each x 100.
struct MeasureRecord {
  std::uint32_t time = 0;
  std::array<std::int32_t, 6> values{};
  bool operator==(const MeasureRecord&) const = default;
};
inline constexpr std::int32_t kNoDataValue = static_cast<std::int32_t>(0x80000007u);
// A note record carries this plus the note index in every value.
inline constexpr std::int32_t kNoteValueBase = static_cast<std::int32_t>(0x80000001u);

// The record of a line (its line end removed). nullopt for a line that is
// garbled (text outside quotes other than commas and blanks, a field
// without quotes, a wrong field count), whose time is not a number, whose
// values are not numbers or "NoData", or whose one value is no known note
// (the free "Log rate set ..." note among them).
std::optional<MeasureRecord> ParseMeasureLine(std::string_view line);

}  // namespace hx5::measure
