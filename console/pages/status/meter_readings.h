// What the measurement page makes of the three measurement blocks: the
// state of each of its eight meters, their default scales, and the
// conversions from the blocks' raw hundredths to the meters' scales and
// values.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "console/wire/measurement_blocks.h"

namespace hx5console {

enum MeterIndex : int {
  kMeterInputVoltage,
  kMeterOutputVoltage,
  kMeterInputFrequency,
  kMeterOutputFrequency,
  kMeterLoad,
  kMeterTemperature,
  kMeterBattery,
  kMeterRemaining,
  kMeterCount,
};

struct MeterState {
  bool scaleChanged = false;
  int scaleMin = 0, scaleMax = 0;
  int mark = 0;         // the nominal point; the load meter's first label
  int secondLabel = 0;  // the load meter's second label
  int lowAlarm = 0, highAlarm = 0, lowWarning = 0, highWarning = 0;
  int bandWidth = 6;
  bool valueChanged = false;
  int value = 0;  // -1: none
  int drawnValue = 0;
  bool hasValue = false;
  bool outOfRange = false;
};

using MeterStates = std::array<MeterState, kMeterCount>;

// The scales the page starts with; scaleChanged set for the load and
// remaining-time meters only.
MeterStates DefaultMeterStates();

// Raw hundredths to whole units: rounded ((raw + 50) / 100, block 1 in
// unsigned arithmetic, the others signed) or truncated.
int RoundedUnsigned(std::int32_t raw);
int RoundedSigned(std::int32_t raw);
int Truncated(std::int32_t raw);

// Whether v lies in what the meter can show (three digits, the
// temperature down to -99, the remaining time four digits).
bool InMeterRange(int meter, int v);

// The voltage scale from the nominal, upper and lower entries of block.
void ApplyVoltageScale(MeterState& meter, const wire::UpsMeterSet& block, std::size_t nominal, std::size_t upper,
                       std::size_t lower);
// The frequency scale from the upper and lower limit entries.
void ApplyFrequencyScale(MeterState& meter, const wire::UpsMeterSet& block, std::size_t upper, std::size_t lower);
// The temperature scale from block 3's limits (whole degrees).
void ApplyTemperatureScale(MeterState& meter, const wire::UpsMeterSet& block3);

// The load in percent of block 1 for phase 1-3: the largest of its three
// ratios; -1 when none can be computed.
int LoadOfPhase(const wire::UpsMeterSet& block1, int phase);

// The battery state text of a state code; empty for an unknown code.
std::string BatteryStateText(int code);

}  // namespace hx5console
