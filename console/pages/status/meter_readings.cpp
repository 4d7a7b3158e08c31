/*
 * Turns raw measurement entries, mostly hundredths, into the whole numbers the meters show. The
 * Apply functions update a meter's limits and scale ends in place and set scaleChanged, which they
 * do not clear. An entry the block does not have leaves the limits that depend on it as they were,
 * except for temperature, which returns to defaults. Wide intermediate results are computed in 64
 * bits or floating point and clamped to int, and ratios are formed only after the rating is known
 * to be non-zero.
 */
#include "console/pages/status/meter_readings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hx5console {

namespace {

// Each block reports its own entries; these are entries of block 1.
constexpr std::size_t kRating1 = 9, kRating1Spare = 10, kLoad1Phase1 = 11;
constexpr std::size_t kRating2 = 18, kLoad2Phase1 = 19;
constexpr std::size_t kRating3 = 22, kLoad3Phase1 = 23;
// Entries of block 3 (whole degrees).
constexpr std::size_t kUpperTemperature = 223, kLowerTemperature = 224;
// Entry numbers of block 3 start at 200 while positions within the block start at 0, so entry 223
// is read at position 23.
constexpr int kBlock3First = 200;

int Narrow(std::int64_t v) {
  return static_cast<int>(
      std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// q x 100 / rating, rounded in floating point.
int RoundedRatio(std::int32_t quantity, std::int32_t rating) {
  // Adding 0.5 before the truncation rounds a positive ratio: 455 of 1000 is 45.5 and becomes 46.
  // The rating must not be zero.
  const double ratio = static_cast<double>(quantity) * 100.0 / rating + 0.5;
  constexpr double kFar = std::numeric_limits<int>::max();
  // The clamp comes before the cast, since converting a double outside int's range is undefined.
  return static_cast<int>(std::clamp(std::trunc(ratio), -kFar, kFar));
}

// q x 100 / rating in whole numbers; 64 bits, since q x 100 leaves 32.
int TruncatedRatio(std::int32_t quantity, std::int32_t rating) {
  return Narrow(static_cast<std::int64_t>(quantity) * 100 / rating);
}

}  // namespace

MeterStates DefaultMeterStates() {
  auto meter = [](int min, int max, int mark, int lowAlarm, int highAlarm, int lowWarning, int highWarning) {
    MeterState state;
    state.scaleMin = min;
    state.scaleMax = max;
    state.mark = mark;
    state.lowAlarm = lowAlarm;
    state.highAlarm = highAlarm;
    state.lowWarning = lowWarning;
    state.highWarning = highWarning;
    state.bandWidth = 6;
    return state;
  };
  MeterStates states;
  states[kMeterInputVoltage] = meter(0, 200, 100, 75, 149, 84, 140);
  states[kMeterOutputVoltage] = states[kMeterInputVoltage];
  states[kMeterInputFrequency] = meter(38, 62, 50, 44, 56, 0, 140);
  states[kMeterOutputFrequency] = states[kMeterInputFrequency];
  states[kMeterLoad] = meter(0, 150, 0, -100, 101, 0, 91);
  states[kMeterLoad].secondLabel = 120;
  states[kMeterLoad].scaleChanged = true;
  states[kMeterTemperature] = meter(-15, 55, 0, 0, 40, 0, 25);
  states[kMeterBattery] = meter(0, 100, 50, 20, 100, 0, 100);
  // Both high limits of 10000 lie above 9999, the largest value InMeterRange admits here, so a
  // reading in range does not reach them.
  states[kMeterRemaining] = meter(0, 65, 0, 1, 10000, 3, 10000);
  states[kMeterRemaining].scaleChanged = true;
  return states;
}

// 5049 gives 50 and 5050 gives 51. A raw value of -100 wraps and comes out as 42949672, which
// InMeterRange rejects.
int RoundedUnsigned(std::int32_t raw) {
  return static_cast<int>((static_cast<std::uint32_t>(raw) + 50u) / 100u);
}

// The division truncates toward zero: 1050 gives 11 and -1250 gives -12. The 64-bit sum keeps the
// added 50 from overflowing.
int RoundedSigned(std::int32_t raw) { return Narrow((static_cast<std::int64_t>(raw) + 50) / 100); }

int Truncated(std::int32_t raw) { return raw / 100; }

bool InMeterRange(int meter, int v) {
  switch (meter) {
    case kMeterTemperature: return v >= -99 && v <= 999;
    case kMeterRemaining: return v >= 0 && v <= 9999;
    default: return v >= 0 && v <= 999;
  }
}

// Alarms are the limits themselves and warnings lie halfway between nominal and limit. Nominal
// 10000, upper 11000 and lower 9000 give alarms 90 and 110 and warnings 100 - 1000 / 200 = 95 and
// 105.
void ApplyVoltageScale(MeterState& meter, const wire::UpsMeterSet& block, std::size_t nominal, std::size_t upper,
                       std::size_t lower) {
  const std::int64_t n = block.Value(nominal), u = block.Value(upper), l = block.Value(lower);
  if (block.Has(nominal) && block.Has(upper) && block.Has(lower)) {
    const int lowAlarm = Narrow(l / 100), highAlarm = Narrow(u / 100);
    const int lowWarning = Narrow(n / 100 - (n - l) / 200), highWarning = Narrow((u - n) / 200 + n / 100);
    if (lowAlarm != meter.lowAlarm || highAlarm != meter.highAlarm || lowWarning != meter.lowWarning ||
        highWarning != meter.highWarning) {
      meter.scaleChanged = true;
    }
    meter.lowAlarm = lowAlarm;
    meter.highAlarm = highAlarm;
    meter.lowWarning = lowWarning;
    meter.highWarning = highWarning;
  }
  // The nominal entry alone is enough for the scale end, one and a half times nominal: 10000 x 15
  // / 1000 = 150, with the mark at 100.
  if (block.Has(nominal)) {
    meter.scaleMax = Narrow(n * 15 / 1000);
    meter.mark = Narrow(n / 100);
  }
  meter.scaleMin = 0;
}

// Puts the mark midway between the limits and each alarm midway between the mark and its end of
// the scale. Upper 5300 and lower 4700 give mark 50, alarms 47 and 53, and a scale from 2 x 47 -
// 50 = 44 to 56.
void ApplyFrequencyScale(MeterState& meter, const wire::UpsMeterSet& block, std::size_t upper, std::size_t lower) {
  if (!block.Has(upper) || !block.Has(lower)) return;
  const std::int64_t u = block.Value(upper), l = block.Value(lower);
  const int mark = Narrow((u + l) / 2 / 100);
  const int lowAlarm = Narrow(l / 100), highAlarm = Narrow(u / 100);
  const int scaleMin = Narrow(2 * static_cast<std::int64_t>(lowAlarm) - mark);
  const int scaleMax = Narrow(2 * static_cast<std::int64_t>(highAlarm) - mark);
  if (lowAlarm != meter.lowAlarm || scaleMin != meter.scaleMin || highAlarm != meter.highAlarm ||
      scaleMax != meter.scaleMax) {
    meter.scaleChanged = true;
  }
  meter.mark = mark;
  meter.lowAlarm = lowAlarm;
  meter.highAlarm = highAlarm;
  meter.scaleMin = scaleMin;
  meter.scaleMax = scaleMax;
}

void ApplyTemperatureScale(MeterState& meter, const wire::UpsMeterSet& block3) {
  const std::size_t lower = kLowerTemperature - kBlock3First, upper = kUpperTemperature - kBlock3First;
  meter.scaleMin = -15;
  meter.scaleMax = 55;
  meter.highWarning = 25;
  const int low = block3.Value(lower), high = block3.Value(upper);
  // A lower limit is accepted from -15 to 24 and an upper one from 26 to 55, so that they stay on
  // the scale and on their own side of the warning at 25. Otherwise 0 and 40 apply.
  meter.lowAlarm = meter.lowWarning = block3.Has(lower) && low >= -15 && low < 25 ? low : 0;
  meter.highAlarm = block3.Has(upper) && high > 25 && high <= 55 ? high : 40;
  meter.scaleChanged = true;
}

int LoadOfPhase(const wire::UpsMeterSet& block1, int phase) {
  // A phase outside 1-3 is taken as the nearest valid one; p is its offset from the phase 1 entry.
  const std::size_t p = static_cast<std::size_t>(std::clamp(phase, 1, 3)) - 1;
  int ratio1 = -1, ratio2 = -1, ratio3 = -1;
  std::size_t rating1 = 0;
  bool hasRating1 = true;
  // The spare rating is consulted only when the first is absent. A rating that is present but zero
  // leaves ratio1 at -1.
  if (block1.Has(kRating1)) {
    rating1 = kRating1;
  } else if (block1.Has(kRating1Spare)) {
    rating1 = kRating1Spare;
  } else {
    hasRating1 = false;
  }
  if (hasRating1 && block1.Has(kLoad1Phase1 + p) && block1.Value(rating1) != 0) {
    ratio1 = RoundedRatio(block1.Value(kLoad1Phase1 + p), block1.Value(rating1));
  }
  auto other = [&](std::size_t rating, std::size_t quantity) {
    if (!block1.Has(rating) || !block1.Has(quantity) || block1.Value(rating) == 0) return -1;
    // Phase 1 is rounded and the other phases are truncated: 455 of 1000 gives 46 for phase 1 and
    // 45 for phases 2 and 3. The first ratio above is rounded for each phase.
    return p == 0 ? RoundedRatio(block1.Value(quantity), block1.Value(rating))
                  : TruncatedRatio(block1.Value(quantity), block1.Value(rating));
  };
  ratio2 = other(kRating2, kLoad2Phase1 + p);
  ratio3 = other(kRating3, kLoad3Phase1 + p);
  // A ratio that could not be formed is -1 and loses to any that is zero or more.
  return std::max({ratio1, ratio2, ratio3});
}

std::string BatteryStateText(int code) {
  switch (code) {
    case 0:
    case 4: return "ﾁｬｰｼﾞﾝｸﾞ";
    case 1:
    case 5: return "ﾃﾞｨｽﾁｬｰｼﾞ";
    case 2:
    case 6: return "ﾌﾛｰﾃｨﾝｸﾞ";
    case 3: return "ﾚｽﾃｨﾝｸﾞ";
    default: return {};
  }
}

}  // namespace hx5console
