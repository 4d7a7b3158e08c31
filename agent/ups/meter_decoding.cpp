/*
 * Turns the raw meter block into numbers and places them in the three meter sets. DecodeMeterBlock
 * walks the meter map and the data in step, DecodeMeterValue converts each reading, and
 * MapMeterReadings copies the results into slots through a rule table with fallbacks and
 * rescaling. Absence travels as an empty optional, so a mapped slot whose reading is missing or
 * does not fit is cleared instead of keeping an older number. ClearReadMeters works from slot
 * lists of its own, not from the rule table.
 */
#include "agent/ups/meter_decoding.h"

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "common/records/record_fields.h"
#include "platform/diag_log.h"

namespace hx5::ups {

namespace {

constexpr std::size_t kReadingSize = 4;

// Empty instead of a wrapped number when the 64-bit value does not fit.
std::optional<std::int32_t> FitI32(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

// Works in double and rounds halves upwards: -0.125 becomes -12.5, then floor(-12.0) = -12. The
// finite test must come before the range test, because a NaN compares false with both limits and
// would reach the cast.
std::optional<std::int32_t> ScaleFloat(std::uint32_t bits) {
  const double value = static_cast<double>(std::bit_cast<float>(bits)) * 100.0;
  if (!std::isfinite(value)) return std::nullopt;
  const double rounded = std::floor(value + 0.5);
  if (rounded < std::numeric_limits<std::int32_t>::min() || rounded > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(rounded);
}

enum class Scale { kNone, kPerMinute, kThousandths };

// One slot of one set and the meter that fills it. 0 can mean "no fallback" because meter numbers
// start at 1.
struct MeterRule {
  UpsMeterSet UpsMeterSets::*set;
  std::size_t slot;
  std::size_t meter;
  std::size_t fallbackMeter;  // 0: none
  Scale scale = Scale::kNone;
};

// The first rule, for example, fills output slot 3 from meter 79, and from meter 60 only when 79
// is absent.
constexpr MeterRule kMeterRules[] = {
    {&UpsMeterSets::output, 3, 79, 60},  {&UpsMeterSets::output, 4, 80, 61},
    {&UpsMeterSets::output, 5, 81, 62},  {&UpsMeterSets::output, 6, 1, 7},
    {&UpsMeterSets::output, 7, 2, 8},    {&UpsMeterSets::output, 8, 3, 9},
    {&UpsMeterSets::output, 11, 66, 0},  {&UpsMeterSets::output, 12, 67, 0},
    {&UpsMeterSets::output, 13, 68, 0},  {&UpsMeterSets::output, 15, 38, 0},
    {&UpsMeterSets::output, 16, 39, 0},  {&UpsMeterSets::output, 17, 40, 0},
    {&UpsMeterSets::output, 19, 22, 0, Scale::kThousandths},
    {&UpsMeterSets::output, 23, 24, 0, Scale::kThousandths},
    {&UpsMeterSets::output, 28, 28, 30},
    {&UpsMeterSets::input, 3, 57, 0},    {&UpsMeterSets::input, 4, 58, 0},
    {&UpsMeterSets::input, 5, 59, 0},    {&UpsMeterSets::input, 6, 4, 0},
    {&UpsMeterSets::input, 7, 5, 0},     {&UpsMeterSets::input, 8, 6, 0},
    {&UpsMeterSets::input, 11, 19, 0},   {&UpsMeterSets::input, 12, 20, 0},
    {&UpsMeterSets::input, 13, 21, 0},   {&UpsMeterSets::input, 26, 29, 0},
    {&UpsMeterSets::battery, 3, 34, 0},
    {&UpsMeterSets::battery, 6, 36, 0, Scale::kPerMinute},
    {&UpsMeterSets::battery, 7, 33, 0},  {&UpsMeterSets::battery, 8, 35, 0},
    {&UpsMeterSets::battery, 13, 63, 0},
};

// Values arrive here already x 100 and keep that factor: 540000 per-minute gives 9000. The
// thousandths case adds 500 to round, 1234500 giving 1235, in 64 bits because the addition could
// overflow near the i32 maximum.
std::int32_t Scaled(std::int32_t value, Scale scale) {
  switch (scale) {
    case Scale::kPerMinute:
      return value / 60;
    case Scale::kThousandths:
      return static_cast<std::int32_t>((static_cast<std::int64_t>(value) + 500) / 1000);
    case Scale::kNone:
      break;
  }
  return value;
}

constexpr std::size_t kSettingsOutputSlot = 18;

}  // namespace

std::optional<std::int32_t> DecodeMeterValue(std::uint8_t mapByte, std::span<const std::uint8_t, 4> bytes) {
  const std::uint32_t raw = hx5::fields::ReadU32(bytes.data(), 0);
  if (mapByte == 0xE0 || mapByte == 0xE1) return std::nullopt;
  if (mapByte == 0xE2) return FitI32(static_cast<std::int64_t>(raw) * 100);
  if (mapByte >= 0xF0) {
    // Multiplying first keeps two decimals: 0xF1 with raw 2305 gives 230500, then 23050. Digits
    // beyond that are cut, not rounded: 0xF3 with raw 12345 ends at 1234.
    std::int64_t value = static_cast<std::int64_t>(raw) * 100;
    for (int i = 0; i < (mapByte & 0x0F); ++i) value /= 10;
    return FitI32(value);
  }
  return ScaleFloat(raw);
}

MeterReadings DecodeMeterBlock(std::span<const std::uint8_t> meterMap, std::span<const std::uint8_t> data) {
  MeterReadings readings;
  std::string rejected;
  std::size_t position = 0;
  for (std::size_t meter = 1; meter <= kLastMeterNumber && meter <= meterMap.size(); ++meter) {
    const std::uint8_t mapByte = meterMap[meter - 1];
    if (mapByte == 0) continue;
    // The subtraction cannot wrap, since position advances only after this check has passed.
    if (data.size() - position < kReadingSize) break;
    const auto bytes = data.subspan(position).first<kReadingSize>();
    position += kReadingSize;
    readings.values[meter] = DecodeMeterValue(mapByte, bytes);
    // 0xE0 and 0xE1 are absent by definition, so only readings that failed to convert are logged.
    // Their four bytes are consumed all the same, which keeps later meters aligned.
    if (!readings.values[meter] && mapByte != 0xE0 && mapByte != 0xE1) {
      rejected += (rejected.empty() ? "" : ", ") + std::to_string(meter);
    }
  }
  if (!rejected.empty()) {
    hx5::DiagLogf(hx5::Severity::kWarning, "UPS meter block: meters %s out of range, taken as absent",
                  rejected.c_str());
  }
  return readings;
}

void MapMeterReadings(const MeterReadings& readings, std::optional<std::uint32_t> settingsOutputValue,
                      UpsMeterSets& sets) {
  for (const MeterRule& rule : kMeterRules) {
    std::optional<std::int32_t> value = readings.Get(rule.meter);
    // A reading of 0 is present and does not trigger the fallback.
    if (!value && rule.fallbackMeter != 0) value = readings.Get(rule.fallbackMeter);
    if (value) value = Scaled(*value, rule.scale);
    (sets.*rule.set).Assign(rule.slot, value);
  }
  if (settingsOutputValue) {
    // The cast cannot overflow: a tenth of the largest u32 is 429496729.
    sets.output.Set(kSettingsOutputSlot, static_cast<std::int32_t>(*settingsOutputValue / 10));
  }
}

void ClearReadMeters(UpsMeterSets& sets, bool settingsOutputValuePresent) {
  static constexpr std::size_t kOutputSlots[] = {3, 4, 5, 6, 7, 8, 11, 12, 13, 15, 16, 17, 19, 23, 28,
                                                 kOutputStatusClass};
  static constexpr std::size_t kInputSlots[] = {3, 4, 5, 6, 7, 8, 11, 12, 13};
  static constexpr std::size_t kBatterySlots[] = {3, 6, 7, 8, kBatteryState};
  for (std::size_t slot : kOutputSlots) sets.output.Clear(slot);
  for (std::size_t slot : kInputSlots) sets.input.Clear(slot);
  for (std::size_t slot : kBatterySlots) sets.battery.Clear(slot);
  if (settingsOutputValuePresent) sets.output.Clear(kSettingsOutputSlot);
  // Value only, so the present flags of these two slots stay as they are.
  sets.output.SetValueOnly(kOutputValue73, 0);
  sets.output.SetValueOnly(kOutputStatusByte, 0);
}

}  // namespace hx5::ups
