/*
 * Checks how nominal meter slots are worked out from three sources: the identification with its
 * rating, the limits and the settings. Settings values take precedence for the input slots and the
 * voltage limits, and the limits values or fixed percentages step in where settings are absent. A
 * slot whose sources are missing must end up absent, even if it held a value before. An invalid
 * identification stops the whole step before it writes to the sets.
 */
#include "agent/ups/nominal_values.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace hx5::ups;
using Slot = std::optional<std::int32_t>;

// Both flags matter: valid lets the values be applied at all, and hasRating lets the slots that
// depend on the rating be filled.
hx5::xcp::UpsIdData Identification() {
  hx5::xcp::UpsIdData id;
  id.valid = true;
  id.hasRating = true;
  id.rating = 1500;
  return id;
}

UpsLimitValues Limits() {
  UpsLimitValues limits;
  limits.frequencyWindow = 300;
  limits.nominalVoltage = 100;
  limits.nominalFrequency = 60;
  return limits;
}

// Voltage, frequency and window differ from those in Limits(), so a slot's value shows which
// source it came from.
UpsSettingValues Settings() {
  UpsSettingValues settings;
  settings.nominalInputVoltage = 120;
  settings.nominalInputFrequency = 50;
  settings.outputFrequencyWindow = 150;
  settings.inputLowLimit = 90;
  settings.inputHighLimit = 140;
  settings.batterySlot24Value = 2;
  settings.batterySlot23Value = 3;
  return settings;
}

// One slot of one set; an empty value means the slot must be absent, which is not the same as 0.
struct Expected {
  UpsMeterSet UpsMeterSets::*set;
  std::size_t slot;
  Slot value;
};

void ExpectSlots(const UpsMeterSets& sets, const std::vector<Expected>& expected, const char* what) {
  for (const Expected& e : expected) {
    EXPECT_EQ((sets.*e.set).Get(e.slot), e.value) << what << " slot " << e.slot;
  }
}

constexpr auto kIn = &UpsMeterSets::input;
constexpr auto kOut = &UpsMeterSets::output;
constexpr auto kBat = &UpsMeterSets::battery;

// Voltages and frequencies are held in hundredths. Slot 9 is the rating over the limits voltage,
// 1500 x 100 / 100 = 1500; the settings' 120 would give 1250. The input window is 5000 plus or
// minus the limits' 300, the output window 6000 plus or minus the settings' 150.
TEST(UpsNominalValues, WithSettingsBlock) {
  UpsMeterSets sets;
  ASSERT_TRUE(ApplyNominalValues(Identification(), Limits(), Settings(), sets));
  ExpectSlots(sets,
              {{kIn, 0, 12000}, {kIn, 1, 14000}, {kIn, 2, 9000}, {kIn, 9, 1500}, {kIn, 19, 150},
               {kIn, 90, 5300}, {kIn, 91, 4700}, {kOut, 0, 10000}, {kOut, 1, 14000}, {kOut, 2, 9000},
               {kOut, 9, 1500}, {kOut, 22, 150}, {kOut, 93, 60}, {kOut, 26, 6150}, {kOut, 27, 5850},
               {kBat, 23, 3}, {kBat, 24, 2}},
              "settings");
}

// Without settings the upper voltage limit is 120 % of the nominal 100 and the lower one about
// 70.8 %. A missing frequency window becomes 3 %: 6000 x 0.03 = 180, hence 6180 and 5820. The
// input window stays absent because its centre comes from the settings.
TEST(UpsNominalValues, WithoutSettingsBlock) {
  struct Case {
    const char* what;
    std::optional<std::uint16_t> frequencyWindow;
    std::vector<Expected> expected;
  };
  const Case cases[] = {
      {"window from the limits",
       300,
       {{kIn, 0, 10000}, {kIn, 1, 12000}, {kIn, 2, 7083}, {kIn, 90, std::nullopt}, {kIn, 91, std::nullopt},
        {kOut, 1, 12000}, {kOut, 2, 7083}, {kOut, 26, 6300}, {kOut, 27, 5700}, {kBat, 23, std::nullopt},
        {kBat, 24, std::nullopt}}},
      {"three percent", std::nullopt, {{kOut, 26, 6180}, {kOut, 27, 5820}}},
  };
  for (const Case& c : cases) {
    UpsLimitValues limits = Limits();
    limits.frequencyWindow = c.frequencyWindow;
    UpsMeterSets sets;
    ASSERT_TRUE(ApplyNominalValues(Identification(), limits, UpsSettingValues{}, sets));
    ExpectSlots(sets, c.expected, c.what);
  }

  // Settings frequency without the limits window: 3 % around it.
  UpsSettingValues settings;
  // Now the input window has a centre but no width of its own: 3 % of 5000 is 150, which gives
  // 5150 and 4850.
  settings.nominalInputFrequency = 50;
  UpsLimitValues limits = Limits();
  limits.frequencyWindow.reset();
  UpsMeterSets sets;
  ApplyNominalValues(Identification(), limits, settings, sets);
  ExpectSlots(sets, {{kIn, 90, 5150}, {kIn, 91, 4850}}, "input window");
}

// A nominal voltage of 0 is a value and is stored in output slot 0, but it cannot serve as a
// divisor, so slot 9 is absent in both sets. A missing nominal voltage leaves output slot 0 absent
// as well.
TEST(UpsNominalValues, MissingSources) {
  struct Case {
    const char* what;
    bool rating;
    std::optional<std::uint16_t> nominalVoltage;
    std::optional<std::uint16_t> nominalFrequency;
    std::vector<Expected> expected;
  };
  const Case cases[] = {
      {"nominal voltage 0", true, 0, 60, {{kIn, 9, std::nullopt}, {kOut, 9, std::nullopt}, {kOut, 0, 0}}},
      {"no rating", false, 100, 60, {{kIn, 9, std::nullopt}, {kIn, 19, std::nullopt}, {kOut, 22, std::nullopt}}},
      {"no nominal voltage", true, std::nullopt, 60,
       {{kIn, 0, std::nullopt}, {kIn, 1, std::nullopt}, {kIn, 2, std::nullopt}, {kOut, 0, std::nullopt}}},
      {"no nominal frequency", true, 100, std::nullopt,
       {{kOut, 93, std::nullopt}, {kOut, 26, std::nullopt}, {kOut, 27, std::nullopt}}},
  };
  for (const Case& c : cases) {
    auto id = Identification();
    id.hasRating = c.rating;
    UpsLimitValues limits = Limits();
    limits.nominalVoltage = c.nominalVoltage;
    limits.nominalFrequency = c.nominalFrequency;
    UpsSettingValues settings;
    // A window alone is not enough: without a nominal frequency, output slots 26 and 27 must still
    // be absent.
    settings.outputFrequencyWindow = 150;
    UpsMeterSets sets;
    // Filling the slots with -1 shows that a missing source removes an old value instead of
    // leaving it.
    for (std::size_t slot = 0; slot < kMeterSlots; ++slot) sets.input.Set(slot, -1);  // earlier values
    sets.output = sets.input;
    ApplyNominalValues(id, limits, settings, sets);
    ExpectSlots(sets, c.expected, c.what);
  }
}

TEST(UpsNominalValues, InvalidIdentificationWritesNothing) {
  auto id = Identification();
  id.valid = false;
  UpsMeterSets sets;
  sets.output.Set(0, 5);
  // The copy lets the whole of the sets be compared, so a write to any slot would show.
  const UpsMeterSets before = sets;
  EXPECT_FALSE(ApplyNominalValues(id, Limits(), Settings(), sets));
  EXPECT_EQ(sets, before);
}

}  // namespace
