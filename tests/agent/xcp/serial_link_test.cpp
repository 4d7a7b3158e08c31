// The serial link against the UPS simulator on a pty, in this process, so
// a link object can be opened again as the link thread does.
#include "agent/xcp/serial_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>  // also the clocks: <chrono> itself does not compile for CP932
#include <vector>

#include "common/records/config_data.h"
#include "common/records/model_data.h"
#include "platform/registry.h"
#include "support/temp_root.h"
#include "support/upssim_process.h"

namespace {

using hx5::xcp::XcpSerialLink;

class XcpSerialLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    config_.SetText(CHx5mConfigData::kUpsPortField, CHx5mConfigData::kPortTextSize, "COM1");
    hooks_.portFailed = [this] { ++portFailures_; };
    hooks_.configChanged = [this] { ++configChanges_; };
    hooks_.alarmMapRead = [this](const hx5::xcp::UpsIdData& id) { alarmMapLength_ = id.alarmMapLength; };
  }

  bool StartUps(const std::vector<std::string>& options) {
    sim_.reset();
    sim_ = std::make_unique<hx5test::UpssimProcess>(temp_.base(), options);
    return sim_->Started() &&
           hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM1", sim_->linkPath());
  }

  long Sent(const std::string& frame) const {
    const auto frames = sim_->LoggedFrames();
    return std::count(frames.begin(), frames.end(), frame);
  }

  hx5test::TempRoot temp_;
  CHx5mConfigData config_;
  CHx5mModelData model_;
  XcpSerialLink::Hooks hooks_;
  std::unique_ptr<hx5test::UpssimProcess> sim_;
  int portFailures_ = 0;
  int configChanges_ = 0;
  int alarmMapLength_ = -1;
};

TEST_F(XcpSerialLinkTest, EveryOpenStartsFromTheFullCommandTable) {
  ASSERT_TRUE(StartUps({"--baud", "9600"}));
  // A UPS that lists neither the settings nor the model block.
  ASSERT_EQ(sim_->Control("commands 31 33 34 35 36 40 42 A0"), "ok");
  XcpSerialLink link(config_, model_, hooks_);
  ASSERT_EQ(link.OpenXcpLink(), hx5::xcp::kLinkUp);
  EXPECT_EQ(link.CurrentRate(), 9600);
  EXPECT_EQ(config_.GetU16(CHx5mConfigData::kBaudRateField), 9600);
  EXPECT_EQ(configChanges_, 1);
  EXPECT_GT(alarmMapLength_, 0);
  EXPECT_EQ(link.Commands().FindUsable(0x43), nullptr);
  EXPECT_EQ(Sent("AB 01 43 11"), 0);
  link.CloseXcpLink();
  EXPECT_FALSE(link.IdData().valid);

  // Swapped for a UPS that lists them: the old list must not hold them back.
  ASSERT_EQ(sim_->Control("commands 31 33 34 35 36 3C 40 42 43 A0"), "ok");
  ASSERT_EQ(link.OpenXcpLink(), hx5::xcp::kLinkUp);
  EXPECT_EQ(Sent("AB 01 43 11"), 1);
  EXPECT_EQ(link.GetUpsModelClass(), 8);
  EXPECT_EQ(portFailures_, 0);
}

TEST_F(XcpSerialLinkTest, AUpsBackAtARateItDidNotReportIsFoundAgain) {
  ASSERT_TRUE(StartUps({"--baud", "2400", "--offer", "38400"}));
  XcpSerialLink link(config_, model_, hooks_);
  ASSERT_EQ(link.OpenXcpLink(), hx5::xcp::kLinkUp);
  EXPECT_EQ(link.CurrentRate(), 38400);
  EXPECT_EQ(link.BaudList()[0], 38400);
  link.CloseXcpLink();

  // The UPS restarted at its own rate.
  ASSERT_TRUE(StartUps({"--baud", "2400", "--offer", "38400"}));
  ASSERT_EQ(link.OpenXcpLink(), hx5::xcp::kLinkUp);
  EXPECT_EQ(link.CurrentRate(), 38400);
}

TEST(XcpSearchOrder, TheStoredRateFirstThenTheReportedThenTheStartRatesThen38400Once) {
  using Order = std::vector<std::uint16_t>;
  struct Case {
    const char* what;
    std::uint16_t stored;
    hx5::xcp::RateList reported;
    Order order;
  };
  const Case cases[] = {
      {"nothing stored", 0, hx5::xcp::kStartRates, {19200, 9600, 2400, 1200, 4800, 600, 300, 38400}},
      {"a rate of the start list", 2400, hx5::xcp::kStartRates, {2400, 19200, 9600, 1200, 4800, 600, 300, 38400}},
      {"a negotiated rate after a restart", 38400, hx5::xcp::kStartRates,
       {38400, 19200, 9600, 2400, 1200, 4800, 600, 300}},
      {"after a negotiation", 38400, {38400, 9600},
       {38400, 9600, 19200, 2400, 1200, 4800, 600, 300}},
      {"a negotiation to a rate above 38400", 57600, {57600, 38400, 9600},
       {57600, 38400, 9600, 19200, 2400, 1200, 4800, 600, 300}},
      {"a reported list without 38400", 9600, {9600, 2400},
       {9600, 2400, 19200, 1200, 4800, 600, 300, 38400}},
      {"a stored rate no port can set", 12345, hx5::xcp::kStartRates,
       {19200, 9600, 2400, 1200, 4800, 600, 300, 38400}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hx5::xcp::SearchOrder(c.stored, c.reported), c.order) << c.what;
  }
}

// The host restarts (a new link, the start list) while the UPS keeps the
// rate it was moved to, which the configuration record kept.
TEST_F(XcpSerialLinkTest, AfterARestartTheUpsIsFoundAtTheStoredRate) {
  ASSERT_TRUE(StartUps({"--baud", "2400", "--offer", "38400"}));
  {
    XcpSerialLink link(config_, model_, hooks_);
    ASSERT_EQ(link.OpenXcpLink(), hx5::xcp::kLinkUp);
    ASSERT_EQ(link.CurrentRate(), 38400);
  }
  XcpSerialLink restarted(config_, model_, hooks_);
  ASSERT_EQ(restarted.OpenXcpLink(), hx5::xcp::kLinkUp);
  EXPECT_EQ(restarted.CurrentRate(), 38400);
}

// A UPS moved to 38400 by a link whose record was lost or replaced: a
// record from before the move still finds it, after every other rate, and
// keeps the rate for the next search.
TEST_F(XcpSerialLinkTest, AUpsLeftAt38400IsFoundAfterEveryOtherRate) {
  // Short answer time-outs and pauses: only the rates that fail cost time.
  hx5::xcp::XcpLinkSettings settings;
  settings.timings.firstByteMs = 200;
  hooks_.pause = [](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 5)); };
  ASSERT_TRUE(StartUps({"--baud", "38400"}));
  config_.SetU16(CHx5mConfigData::kBaudRateField, 2400);
  XcpSerialLink link(config_, model_, hooks_, settings);
  ASSERT_EQ(link.OpenXcpLink(), hx5::xcp::kLinkUp);
  EXPECT_EQ(link.CurrentRate(), 38400);
  EXPECT_EQ(config_.GetU16(CHx5mConfigData::kBaudRateField), 38400);
  EXPECT_EQ(configChanges_, 1);
  // It heard the identification request once: at its own rate, the first time.
  EXPECT_EQ(Sent("AB 01 A0 B4"), 1);
  EXPECT_EQ(Sent("AB 01 31 23"), 0);
}

TEST_F(XcpSerialLinkTest, StopsWhenTheRunningFlagIsCleared) {
  ASSERT_TRUE(StartUps({"--baud", "9600"}));
  hooks_.running = [] { return false; };
  XcpSerialLink link(config_, model_, hooks_);
  EXPECT_EQ(link.OpenXcpLink(), hx5::xcp::kLinkStopped);
  EXPECT_FALSE(link.IsOpen());
}

TEST_F(XcpSerialLinkTest, APortThatDoesNotOpenFailsAndIsLoggedOnceAStreak) {
  config_.SetText(CHx5mConfigData::kUpsPortField, CHx5mConfigData::kPortTextSize, "COM9");
  ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM9", temp_.base() + "none"));
  XcpSerialLink link(config_, model_, hooks_);
  EXPECT_EQ(link.OpenXcpLink(), hx5::xcp::kLinkFailed);
  EXPECT_EQ(link.OpenXcpLink(), hx5::xcp::kLinkFailed);
  EXPECT_EQ(portFailures_, 2);
  const std::string log = temp_.DiagLogText();
  const auto first = log.find("COM9");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("COM9", first + 1), std::string::npos) << log;
}

}  // namespace
