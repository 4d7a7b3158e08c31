#include "agent/xcp/contact_signals.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace hx5::contact;

// What each line level means for the types the installer writes.
TEST(ContactSignals, LinesByType) {
  struct Case {
    std::uint8_t type;
    std::uint32_t status;
    bool powerFailure;
    bool lowBattery;
  };
  const Case cases[] = {
      // T = 10: CTS low is a power failure, DCD low a low battery.
      {10, 0, true, true},
      {10, kCts | kDcd, false, false},
      {10, kCts, false, true},
      {10, kDcd | kDsr | kRing, true, false},
      // T = 13: CTS high is a power failure, DCD high a low battery.
      {13, kCts | kDcd, true, true},
      {13, 0, false, false},
      {13, kCts | kDsr, true, false},
      // T = 11: CTS low, DCD high; T = 12: CTS high, DCD low.
      {11, kDcd, true, true},
      {11, kCts, false, false},
      {12, kCts, true, true},
      {12, kDcd, false, false},
  };
  for (const Case& c : cases) {
    const auto lines = ReadContactLines(ContactSettingsFor(c.type, 1), c.status);
    EXPECT_EQ(lines.powerFailure, c.powerFailure) << int{c.type} << "/" << c.status;
    EXPECT_EQ(lines.lowBattery, c.lowBattery) << int{c.type} << "/" << c.status;
  }
}

TEST(ContactSignals, ControlLinesModelClassAndDelay) {
  struct Case {
    std::uint8_t type;
    bool dtrOn;
    std::uint8_t modelClass;
    bool passesDelay;
  };
  const Case cases[] = {
      {10, true, 1, true},  {13, true, 1, true},  {14, false, 1, true}, {15, false, 1, true},
      {17, false, 1, true}, {18, true, 4, false}, {21, true, 4, false}, {22, false, 4, false},
  };
  for (const Case& c : cases) {
    const auto settings = ContactSettingsFor(c.type, 1);
    EXPECT_EQ(settings.dtrOn, c.dtrOn) << int{c.type};
    EXPECT_EQ(settings.modelClass, c.modelClass) << int{c.type};
    EXPECT_EQ(ContactShutdownDelay(settings, 1, 0, 120), c.passesDelay ? 120u : 0u) << int{c.type};
  }
}

TEST(ContactSignals, ShutdownRefusedWithoutSwitchOffOrOnOtherSegments) {
  const auto settings = ContactSettingsFor(10, 1);
  EXPECT_EQ(ContactShutdownDelay(settings, 0, 0, 120), std::nullopt);
  EXPECT_EQ(ContactShutdownDelay(settings, 1, 1, 120), std::nullopt);
  EXPECT_EQ(ContactShutdownDelay(settings, 1, 0, 120), 120u);
}

// Polls in order on one flag block: times start with the state and clear
// when it ends; byte +0 = 0 ignores the low-battery line.
TEST(ContactSignals, FlagsOverSuccessivePolls) {
  struct Poll {
    std::uint32_t now;
    bool powerFailure;
    bool lowBattery;
    ContactFlags expected;
  };
  struct Case {
    const char* what;
    std::uint8_t lowBatteryByte;
    std::vector<Poll> polls;
  };
  const Case cases[] = {
      {"failure, then low battery, then back",
       1,
       {{100, true, false, {2, 0, 100, 0}},
        {105, true, true, {2, 2, 100, 105}},
        {110, true, true, {2, 2, 100, 105}},
        {115, false, true, {0, 1, 0, 105}},
        {120, false, false, {0, 0, 0, 0}}}},
      {"low battery ignored", 0, {{100, true, true, {2, 0, 100, 0}}, {105, false, true, {0, 0, 0, 0}}}},
  };
  for (const Case& c : cases) {
    const auto settings = ContactSettingsFor(13, c.lowBatteryByte);
    EXPECT_EQ(settings.lowBatteryUsed, c.lowBatteryByte != 0);
    ContactFlags flags;
    for (const Poll& poll : c.polls) {
      UpdateContactFlags(settings, {poll.powerFailure, poll.lowBattery}, poll.now, flags);
      EXPECT_EQ(flags.powerFailureFlag, poll.expected.powerFailureFlag) << c.what << " @" << poll.now;
      EXPECT_EQ(flags.lowBatteryFlag, poll.expected.lowBatteryFlag) << c.what << " @" << poll.now;
      EXPECT_EQ(flags.powerFailureSince, poll.expected.powerFailureSince) << c.what << " @" << poll.now;
      EXPECT_EQ(flags.lowBatterySince, poll.expected.lowBatterySince) << c.what << " @" << poll.now;
    }
  }
}

}  // namespace
