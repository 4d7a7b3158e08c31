/*
 * Derives the nominal slots from the identification, limits and settings. Each source is widened
 * to an optional 64-bit number, so a missing source passes through the arithmetic as empty and the
 * products have room. Fit narrows only at the end, and Assign clears the slot for an empty result.
 */
#include "agent/ups/nominal_values.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace hx5::ups {

namespace {

using Value = std::optional<std::int64_t>;

std::optional<std::int32_t> Fit(Value value) {
  if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*value);
}

template <typename T>
Value Widen(const std::optional<T>& value) {
  return value ? Value(*value) : std::nullopt;
}

Value Times100(Value value) { return value ? Value(*value * 100) : std::nullopt; }

// A window around a nominal value: + and - the given width, else 3 %.
struct Window {
  Value high, low;
};

// The width is already x 100, the nominal value is not. A nominal 50 without a width gives 5150
// and 4850; with width 200 it gives 5200 and 4800. Without a nominal value both ends are empty.
Window WindowAround(Value nominal, Value width) {
  if (!nominal) return {};
  if (width) return {*nominal * 100 + *width, *nominal * 100 - *width};
  return {*nominal * 103, *nominal * 97};
}

}  // namespace

bool ApplyNominalValues(const hx5::xcp::UpsIdData& id, const UpsLimitValues& limits,
                        const UpsSettingValues& settings, UpsMeterSets& sets) {
  if (!id.valid) return false;
  const Value rating = id.hasRating ? Value(id.rating) : std::nullopt;
  const Value v8 = Widen(limits.nominalVoltage);
  const Value v6 = Widen(limits.frequencyWindow);
  const Value v10 = Widen(limits.nominalFrequency);

  // The settings block's voltage wins; the limits block's is used only when that is absent.
  const Value input0 = Times100(settings.nominalInputVoltage ? Widen(settings.nominalInputVoltage) : v8);
  Value input1 = Times100(Widen(settings.inputHighLimit));
  // Without a limit from the settings, the limits follow from the nominal voltage: 230 gives
  // 23000, so high 27600 and low 16291. Multiplying before dividing loses only the last fraction.
  if (!input1 && input0) input1 = *input0 * 6 / 5;
  Value input2 = Times100(Widen(settings.inputLowLimit));
  if (!input2 && input0) input2 = *input0 * 17 / 24;
  // A nominal voltage of 0 gives no slot rather than a division by zero.
  const Value input9 = rating && v8 && *v8 != 0 ? Value(*rating / *v8 * 100) : std::nullopt;
  const Value ratingTenth = rating ? Value(*rating / 10) : std::nullopt;
  const Window inputFrequency = WindowAround(Widen(settings.nominalInputFrequency), v6);
  // The output window needs the nominal frequency it is around.
  const Window outputFrequency =
      WindowAround(v10, settings.outputFrequencyWindow ? Widen(settings.outputFrequencyWindow) : v6);

  sets.input.Assign(0, Fit(input0));
  sets.input.Assign(1, Fit(input1));
  sets.input.Assign(2, Fit(input2));
  sets.input.Assign(9, Fit(input9));
  sets.input.Assign(19, Fit(ratingTenth));
  sets.input.Assign(90, Fit(inputFrequency.high));
  sets.input.Assign(91, Fit(inputFrequency.low));

  sets.output.Assign(0, Fit(Times100(v8)));
  // The output set repeats the input limits and the rating quotient.
  sets.output.Assign(1, Fit(input1));
  sets.output.Assign(2, Fit(input2));
  sets.output.Assign(9, Fit(input9));
  sets.output.Assign(22, Fit(ratingTenth));
  // Stored as it comes, not x 100, unlike the window in slots 26 and 27.
  sets.output.Assign(93, Fit(v10));
  sets.output.Assign(26, Fit(outputFrequency.high));
  sets.output.Assign(27, Fit(outputFrequency.low));

  sets.battery.Assign(23, Fit(Widen(settings.batterySlot23Value)));
  sets.battery.Assign(24, Fit(Widen(settings.batterySlot24Value)));
  return true;
}

}  // namespace hx5::ups
