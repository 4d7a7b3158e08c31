// A UPS read against the simulator on a pty: what is read, how often, and
// what a silent UPS gives.
#include "agent/ups/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/records/config_data.h"
#include "common/records/model_data.h"
#include "platform/registry.h"
#include "platform/time_source.h"
#include "support/temp_root.h"
#include "support/upssim_process.h"

namespace {

using namespace hx5::ups;

constexpr char kAlarmRequest[] = "AB 01 35 1F";

class UpsReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<hx5test::UpssimProcess>(temp_.base(), std::vector<std::string>{"--baud", "9600"});
    ASSERT_TRUE(sim_->Started());
    ASSERT_TRUE(hx5::RegistryStore().SetString(hx5::kSerialPortsKey, "COM1", sim_->linkPath()));
    config_.SetText(CHx5mConfigData::kUpsPortField, CHx5mConfigData::kPortTextSize, "COM1");
    ASSERT_EQ(link_.OpenXcpLink(), hx5::xcp::kLinkUp);
    ASSERT_TRUE(reader_.ApplyIdentification());
  }

  long AlarmRequests() const {
    const auto frames = sim_->LoggedFrames();
    return std::count(frames.begin(), frames.end(), kAlarmRequest);
  }

  hx5test::TempRoot temp_;
  std::unique_ptr<hx5test::UpssimProcess> sim_;
  CHx5mConfigData config_;
  CHx5mModelData model_;
  hx5::xcp::XcpSerialLink link_{config_, model_, {}};
  UpsStatusFlags publishedFlags_;
  UpsMeterSets publishedMeters_;
  std::vector<std::uint8_t> activeBytes_;
  UpsReader reader_{link_, UpsReader::Hooks{
                               [] { return true; }, [](bool) {},
                               [this](const std::vector<std::uint8_t>& bytes, std::uint32_t) { activeBytes_ = bytes; },
                               [] { return kReadDone; },
                               [this](const UpsStatusFlags& flags, const UpsMeterSets& meters, const UpsAlarmBlock&) {
                                 publishedFlags_ = flags;
                                 publishedMeters_ = meters;
                               },
                               [this](const UpsMeterSets& meters) { publishedMeters_ = meters; },
                               [](std::uint32_t, std::uint8_t) {}}};
};

// The interval runs on the monotonic tick: a read that the wall clock puts
// 5 s after the last one but that comes 4.999 s after it reads nothing.
TEST_F(UpsReaderTest, ReadsAtMostEveryFiveSecondsAndASilentUpsStaysFailed) {
  hx5::FakeTimeSource clock(0xFFFFF000u);  // the tick wraps on the way
  struct Installed {
    explicit Installed(hx5::TimeSource* source) { hx5::SetTimeSource(source); }
    ~Installed() { hx5::SetTimeSource(nullptr); }
  } installed(&clock);
  struct Step {
    std::uint32_t afterMs;  // tick since the previous step
    std::uint32_t at;       // wall clock
    const char* control;    // before the read
    int result;
    long alarmRequests;     // so far; a failed request is tried three times
  };
  const Step steps[] = {
      {0, 1000, nullptr, kReadDone, 1},
      {3000, 1003, nullptr, kReadDone, 1},          // too soon: nothing read
      {1999, 1005, nullptr, kReadDone, 1},          // a second turned over, 4.999 s passed
      {1, 1005, "silent all on", kReadAlarmsFailed, 4},
      {3000, 1008, nullptr, kReadAlarmsFailed, 4},  // too soon: the failure stands
      {2000, 1010, "silent all off", kReadDone, 5},
      {5000, 1007, nullptr, kReadDone, 6},          // the wall clock went back: the tick decides
      {100, 1020, nullptr, kReadDone, 6},           // and forward: the tick decides again
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at);
    clock.Advance(step.afterMs);
    if (step.control) {
      ASSERT_EQ(sim_->Control(step.control), "ok");
    }
    EXPECT_EQ(reader_.Read(step.at, publishedFlags_), step.result);
    EXPECT_EQ(AlarmRequests(), step.alarmRequests);
  }
}

TEST_F(UpsReaderTest, DecodesTheSimulatedUpsIntoTheMeterSetsAndFlags) {
  ASSERT_EQ(sim_->Control("alarm 59 on"), "ok");
  ASSERT_EQ(sim_->Control("meter 60 231.5"), "ok");
  ASSERT_EQ(reader_.Read(2000, publishedFlags_), kReadDone);
  // Supported alarms 10, 56, 57, 59, 100: only 59 is on.
  EXPECT_EQ(activeBytes_, (std::vector<std::uint8_t>{0, 0, 0, 1, 0}));
  EXPECT_EQ(publishedFlags_.flags[2], 2);
  EXPECT_EQ(publishedFlags_.changeTimes[2], 2000u);
  EXPECT_EQ(publishedMeters_.output.Get(3), 23150);            // reading 60, one decimal
  EXPECT_EQ(publishedMeters_.output.Get(kOutputStatusClass), 1);  // on battery
  EXPECT_EQ(publishedMeters_.input.Get(3), 22950);             // reading 57
  EXPECT_EQ(publishedMeters_.battery.Get(3), 2720);            // reading 34
  EXPECT_EQ(publishedMeters_.battery.Get(6), 3000);            // 1,800 s as minutes x 100
  EXPECT_EQ(publishedMeters_.battery.Get(7), 10000);           // reading 33, a float
  EXPECT_EQ(publishedMeters_.battery.Get(kBatteryState), 5);
  // The rating of 5,000 VA gives the nominal power.
  EXPECT_EQ(publishedMeters_.output.Get(22), 500);
}

}  // namespace
