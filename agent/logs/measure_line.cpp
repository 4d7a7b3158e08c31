/*
 * Turns meter values and notes into log lines, and log lines back into records. Writing rounds
 * voltages, frequency and temperature from hundredths to whole numbers or tenths, and reading
 * multiplies up again, so the digits rounded away do not come back. ParseMeasureLine first splits
 * a line at its quotes, then tells a note from a measurement by the number of fields. The
 * functions share only the note texts and the no-data word, which writer and parser must agree on.
 */
#include "agent/logs/measure_line.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace hx5::measure {

namespace {

// The order must match the Note enum, because the index goes into the record. Reading back
// compares the text itself, so after a change of wording the lines already in the day files no
// longer parse.
constexpr const char* kNotes[kNoteCount] = {
    "Log started",   "Log stopped", "Power failure", "Power restored",
    "Log turned off", "Shutting down", "Acquisition Fail", "Install",
    "Uninstall",     "Comm Fail",   "Comm Fail Resolved",
};
constexpr char kNoData[] = "NoData";

// Meter slots of the six values.
constexpr std::size_t kVoltageSlot = 3;     // input, output and battery
constexpr std::size_t kFrequencySlot = 28;  // output
constexpr std::size_t kLoadSlot = 19;       // output
constexpr std::size_t kTemperatureSlot = 13;  // battery and unit

// "YYYY/MM/DD hh:mm:ss" of the local time.
std::string TimeText(std::time_t time) {
  std::tm local{};
  // The dashes do no harm to reading back: ParseMeasureLine takes the time from the second field
  // and does not look at this one.
  if (localtime_r(&time, &local) == nullptr) return "--/--/-- --:--:--";
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", (local.tm_year + 1900) % 10000,
                (local.tm_mon + 1) % 100, local.tm_mday % 100, local.tm_hour % 100, local.tm_min % 100,
                local.tm_sec % 100);
  return text;
}

std::string Prefix(std::time_t time) {
  char stamp[16];
  // The time is cut to 32 bits, whose largest value, 4294967295, just fills the ten digits;
  // smaller ones are padded with zeros.
  std::snprintf(stamp, sizeof stamp, "%010u", static_cast<unsigned>(static_cast<std::uint32_t>(time)));
  return "\"" + TimeText(time) + "\",\"" + stamp + "\"";
}

// Rounded to a whole number, halves away from zero.
std::int64_t Whole(std::int32_t value) {
  // Widened to 64 bits first, so that adding 50 cannot overflow near the ends of the range. 10049
  // gives 100, 10050 gives 101 and -150 gives -2.
  const std::int64_t v = value;
  return v >= 0 ? (v + 50) / 100 : (v - 50) / 100;
}

std::string Integer(std::int64_t value) { return std::to_string(value); }

// Rounded to tenths, written "w.t".
std::string Tenths(std::int32_t value) {
  const std::int64_t v = value;
  // The sign is written apart from the digits, because a whole part of 0 would lose it: -34
  // becomes -3 tenths and is written "-0.3". -4 rounds to 0 and is written "0.0" without a minus
  // sign.
  const std::int64_t tenths = v >= 0 ? (v + 5) / 10 : (v - 5) / 10;
  const std::int64_t magnitude = tenths < 0 ? -tenths : tenths;
  return (tenths < 0 ? "-" : "") + std::to_string(magnitude / 10) + "." + std::to_string(magnitude % 10);
}

std::string Field(const std::optional<std::int32_t>& value, std::string (*format)(std::int32_t)) {
  return value ? format(*value) : std::string(kNoData);
}

// Splits a line into its quoted fields; false when anything but commas
// and blanks stands outside the quotes, or a quote is not closed.
bool SplitFields(std::string_view line, std::vector<std::string_view>* fields) {
  // Commas and blanks count alike and may repeat, which lets one splitter read both measurements
  // and notes, where a blank stands before the text. An empty pair of quotes still makes a field.
  fields->clear();
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ',' || c == ' ') {
      ++i;
      continue;
    }
    if (c != '"') return false;
    const std::size_t close = line.find('"', i + 1);
    if (close == std::string_view::npos) return false;
    // The fields are views into line and are valid only as long as its characters are.
    fields->push_back(line.substr(i + 1, close - i - 1));
    i = close + 1;
    // A field ends at a separator or the end of the line.
    if (i < line.size() && line[i] != ',' && line[i] != ' ') return false;
  }
  return true;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Digits with an optional minus sign, at most magnitude limit.
std::optional<std::int64_t> SignedNumber(std::string_view text, std::int64_t limit) {
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // At most 12 digits are taken, so the sum below stays far inside 64 bits before it is compared
  // with limit.
  if (!AllDigits(text) || text.size() > 12) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  if (value > limit) return std::nullopt;
  return negative ? -value : value;
}

// 21474836, the largest whole number that still fits 32 bits after multiplying by 100.
constexpr std::int64_t kMaxWhole = std::numeric_limits<std::int32_t>::max() / 100;

// An integer field, x 100.
std::optional<std::int32_t> IntegerValue(std::string_view text) {
  if (text == kNoData) return kNoDataValue;
  const std::optional<std::int64_t> value = SignedNumber(text, kMaxWhole);
  if (!value) return std::nullopt;
  return static_cast<std::int32_t>(*value * 100);
}

// A "w.t" field, x 100.
std::optional<std::int32_t> TenthsValue(std::string_view text) {
  if (text == kNoData) return kNoDataValue;
  const std::size_t dot = text.find('.');
  // Exactly one digit must follow the dot: "54.2" passes, "54", "54." and "54.25" do not.
  if (dot == std::string_view::npos || dot + 2 != text.size() || !AllDigits(text.substr(dot + 1))) {
    return std::nullopt;
  }
  // The sign is taken from the text because "-0" parses to plain 0. "-0.3" gives a whole part of
  // 0, a magnitude of (0 * 10 + 3) * 10 = 30 and a result of -30.
  const bool negative = !text.empty() && text[0] == '-';
  // One less than kMaxWhole, since 21474836.9 would become 2147483690 and no longer fit 32 bits.
  const std::optional<std::int64_t> whole = SignedNumber(text.substr(0, dot), kMaxWhole - 1);
  if (!whole) return std::nullopt;
  const std::int64_t magnitude = ((negative ? -*whole : *whole) * 10 + (text[dot + 1] - '0')) * 10;
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace

const char* NoteText(int index) { return index >= 0 && index < kNoteCount ? kNotes[index] : nullptr; }

MeasureValues ValuesFromMeters(const std::optional<hx5::ups::UpsMeterSets>& sets) {
  MeasureValues values;
  // Without meter sets the values stay empty, and FormatMeasureLine writes each of them as
  // "NoData".
  if (!sets) return values;
  values.inputVoltage = sets->input.Get(kVoltageSlot);
  values.outputVoltage = sets->output.Get(kVoltageSlot);
  values.batteryVoltage = sets->battery.Get(kVoltageSlot);
  values.frequency = sets->output.Get(kFrequencySlot);
  values.load = sets->output.Get(kLoadSlot);
  values.temperature = sets->battery.Get(kTemperatureSlot);
  return values;
}

std::string FormatMeasureLine(std::time_t time, const MeasureValues& values) {
  const auto whole = [](std::int32_t v) { return Integer(Whole(v)); };
  const auto load = [](std::int32_t v) { return Integer(static_cast<std::int64_t>(v) * 10); };
  std::string line = Prefix(time);
  for (const std::string& field :
       {Field(values.inputVoltage, whole), Field(values.outputVoltage, whole), Field(values.batteryVoltage, Tenths),
        Field(values.frequency, Tenths), Field(values.load, load), Field(values.temperature, whole)}) {
    line += ",\"" + field + "\"";
  }
  return line + "\r\n";
}

std::string FormatNoteLine(std::time_t time, std::string_view note) {
  return Prefix(time) + " \"" + std::string(note) + "\"\r\n";
}

std::optional<MeasureRecord> ParseMeasureLine(std::string_view line) {
  std::vector<std::string_view> fields;
  if (!SplitFields(line, &fields)) return std::nullopt;
  // A note has the time text, the seconds and the note itself; a measurement has the two times and
  // six values.
  if (fields.size() != 3 && fields.size() != 8) return std::nullopt;
  // AllDigits refuses the minus sign that SignedNumber would accept. Ten digits can still exceed
  // 32 bits, so the limit is checked as well.
  if (!AllDigits(fields[1]) || fields[1].size() > 10) return std::nullopt;
  const std::optional<std::int64_t> time = SignedNumber(fields[1], std::numeric_limits<std::uint32_t>::max());
  if (!time) return std::nullopt;

  MeasureRecord record;
  record.time = static_cast<std::uint32_t>(*time);
  if (fields.size() == 3) {
    // The text must match exactly, case included. "Power failure" has index 2, so all six values
    // become 0x80000003.
    for (int index = 0; index < kNoteCount; ++index) {
      if (fields[2] == kNotes[index]) {
        record.values.fill(kNoteValueBase + index);
        return record;
      }
    }
    return std::nullopt;
  }
  // The order is that of MeasureRecord; battery voltage and frequency are the two fields with a
  // decimal.
  const std::optional<std::int32_t> values[6] = {IntegerValue(fields[2]), IntegerValue(fields[3]),
                                                 TenthsValue(fields[4]),  TenthsValue(fields[5]),
                                                 IntegerValue(fields[6]), IntegerValue(fields[7])};
  for (std::size_t i = 0; i < 6; ++i) {
    // One unreadable value discards the whole line rather than leaving a record with a gap.
    if (!values[i]) return std::nullopt;
    record.values[i] = *values[i];
  }
  return record;
}

}  // namespace hx5::measure
