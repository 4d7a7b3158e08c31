// A contact-signal UPS on a pty: the lines come from the serial layer's
// modem-status hook, as a pty has none of its own.
#include "agent/xcp/contact_signal_port.h"

#include <gtest/gtest.h>

#include "common/records/config_data.h"
#include "platform/registry.h"
#include "support/pty_line.h"
#include "support/temp_root.h"

namespace {

using namespace hx5::contact;

// Each test opens port_ on "COM2", which the registry entry made in SetUp leads to the slave end
// of the pty. The callback given to port_ counts failures, so a test can tell a reported port
// failure from a mere empty result.
class ContactSignalPortTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM2", line_.slavePath()));
    config_.SetText(CHx5mConfigData::kUpsPortField, CHx5mConfigData::kPortTextSize, "COM2");
    // Puts the low-battery line in use; with 0 here ContactSupportedAlarms would name the power
    // failure alone.
    config_.SetU8(CHx5mConfigData::kLowBatterySignalField, 1);
  }
  // The override is keyed by the slave path and not held by the fixture, so it is cleared here
  // lest a later pty with the same path inherit it.
  void TearDown() override { hx5::ClearModemStatusOverride(line_.slavePath()); }

  hx5test::TempRoot temp_;
  hx5test::PtyLine line_;
  CHx5mConfigData config_;
  int portFailures_ = 0;
  ContactSignalPort port_{[this] { ++portFailures_; }};
};

TEST_F(ContactSignalPortTest, ReadsTheLinesAtTheLevelsOfItsType) {
  struct Case {
    std::uint8_t type;
    std::uint32_t status;
    bool powerFailure;
    bool lowBattery;
  };
  // Type 10 signals with a low line and type 13 with a high one. The last row raises DCD alone, so
  // only the low battery may show: CTS and DCD must be read separately.
  const Case cases[] = {
      {10, kCts | kDcd, false, false},
      {10, 0, true, true},
      {13, kCts | kDcd, true, true},
      {13, kDcd, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int{c.type} << " status " << c.status);
    config_.SetU8(CHx5mConfigData::kCommunicationTypeField, c.type);
    ASSERT_EQ(port_.Open(config_), kContactOpen);
    hx5::SetModemStatusOverride(line_.slavePath(), c.status);
    const auto lines = port_.Read();
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->powerFailure, c.powerFailure);
    EXPECT_EQ(lines->lowBattery, c.lowBattery);
    // Closed on each pass so that the next Open takes up the next type from config_.
    port_.Close();
  }
  EXPECT_EQ(portFailures_, 0);
}

TEST_F(ContactSignalPortTest, AHungUpLineIsAPortFailure) {
  config_.SetU8(CHx5mConfigData::kCommunicationTypeField, 10);
  ASSERT_EQ(port_.Open(config_), kContactOpen);
  line_.Hangup();
  EXPECT_FALSE(port_.Read());
  EXPECT_EQ(portFailures_, 1);
}

TEST_F(ContactSignalPortTest, APortThatDoesNotOpenIsAPortFailure) {
  config_.SetU8(CHx5mConfigData::kCommunicationTypeField, 10);
  // SetUp gives a device to COM2 only, so LPT1 leads to none. Open itself must report the failure,
  // once, without a Read.
  config_.SetText(CHx5mConfigData::kUpsPortField, CHx5mConfigData::kPortTextSize, "LPT1");
  EXPECT_EQ(port_.Open(config_), kContactOpenFailed);
  EXPECT_EQ(portFailures_, 1);
}

TEST(ContactSupportedAlarms, LowBatteryOnlyWhenItsLineIsUsed) {
  // The vectors are compared in order, so the low-battery alarm has to come before the power
  // failure.
  EXPECT_EQ(ContactSupportedAlarms(0), (std::vector<int>{kPowerFailureAlarm}));
  EXPECT_EQ(ContactSupportedAlarms(1), (std::vector<int>{kLowBatteryAlarm, kPowerFailureAlarm}));
}

}  // namespace
