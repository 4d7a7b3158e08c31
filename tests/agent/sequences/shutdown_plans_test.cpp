// The countdown arithmetic and the load-segment switch plan of the
// shutdown sequences.
#include <gtest/gtest.h>

#include "agent/sequences/countdown_plan.h"
#include "agent/sequences/load_segment_plan.h"
#include "common/records/load_object.h"
#include "common/records/record_fields.h"
#include "common/records/segment_data.h"
#include "support/device_table_image.h"

namespace {

using hx5m::shutdown::PlanCountdown;
using hx5m::shutdown::PlanLoadSegmentSwitches;
using hx5m::shutdown::SegmentSwitch;

// In each row the next run is remaining - 60 * (minutes - 1): 185 with 4 minutes gives 5, 183 with
// 3 gives 63. Up to 3 s past a full minute still count as that minute, so 183 is 3 but 185 is 4.
// Among the positive rows those with a next run of 57 to 63 s report; the rows at or below zero
// report too.
TEST(CountdownPlan, OneReportPerMinuteNearTheBoundary) {
  struct Case {
    int remaining;
    int minutes;
    int next;
    bool report;
  };
  for (const Case& c : {Case{185, 4, 5, false}, Case{180, 3, 60, true}, Case{183, 3, 63, true},
                        Case{237, 4, 57, true}, Case{236, 4, 56, false}, Case{61, 1, 61, true},
                        Case{59, 1, 59, true}, Case{30, 1, 30, false}, Case{0, 0, 60, true},
                        Case{-5, 0, 55, true}, Case{-200, -3, 40, true}}) {
    SCOPED_TRACE(c.remaining);
    const auto plan = PlanCountdown(c.remaining);
    EXPECT_EQ(plan.minutesLeft, c.minutes);
    EXPECT_EQ(plan.nextRunSeconds, c.next);
    EXPECT_EQ(plan.report, c.report);
  }
}

class LoadSegmentPlan : public testing::Test {
 protected:
  // Four segments in use, none with a switching delay, and an own timing of 10 s wink and 5
  // minutes countdown. Tests change just what they are about.
  void SetUp() override {
    for (int s = 0; s < 4; ++s) {
      hx5::fields::WriteU16(segments_.Data(), CSegmentData::kEntryOffset + CSegmentData::kEntrySize * s +
                                                  CSegmentData::kEntryInUse, 1);
      SetSegment(s, '0', 0);
    }
    image_.SetTiming(0, {.index = 0, .wink = 10, .shutdown = 5, .appTerm = 20, .delay = 30});
  }
  void SetSegment(int s, char mode, std::uint16_t minutes) {
    // The modes take one byte per segment, the delays two.
    segments_.Data()[CSegmentData::kPowerFailModeOffset + s] = static_cast<std::uint8_t>(mode);
    hx5::fields::WriteU16(segments_.Data(), CSegmentData::kPowerFailDelayOffset + 2 * s, minutes);
  }
  std::vector<SegmentSwitch> Plan(int elapsed) {
    // Copied on each call, so changes a test makes to image_ beforehand take effect.
    std::copy(image_.bytes().begin(), image_.bytes().end(), devices_.Data());
    return PlanLoadSegmentSwitches(devices_, segments_, devices_.GetDeviceTiming(0), elapsed);
  }

  devicetable::Image image_;
  CLoadObject devices_;
  CSegmentData segments_;
};

TEST_F(LoadSegmentPlan, SegmentsWithoutDevicesFollowTheirOwnDelay) {
  SetSegment(1, '1', 2);   // 120 s after the wink
  SetSegment(2, '1', 6);   // beyond the own countdown of 5 minutes: never
  SetSegment(3, '0', 1);   // switching mode "0": not switched here
  // 10 s wink + 120 s delay = 130. With 200 s already elapsed that moment has passed, and the plan
  // gives 1 s instead of a negative time.
  EXPECT_EQ(Plan(0), (std::vector<SegmentSwitch>{{1, 130}}));
  EXPECT_EQ(Plan(200), (std::vector<SegmentSwitch>{{1, 1}})) << "late start: at once";
}

TEST_F(LoadSegmentPlan, SegmentsWithDevicesWaitForTheSlowestPc) {
  image_.SetDevice(1, {.index = 1, .kind = 13, .segment = 2});
  image_.SetDevice(2, {.index = 2, .kind = 13, .segment = 2});
  image_.SetTiming(1, {.index = 1, .wink = 10, .shutdown = 1, .appTerm = 5, .delay = 5});   // 70
  image_.SetTiming(2, {.index = 2, .wink = 20, .shutdown = 2, .appTerm = 10, .delay = 0});  // 140
  // Device 2 is the slower one, 140 against 70, and decides alone; the result is 150 less the 4 s
  // elapsed. Segment 2 still has mode "0" from SetUp, which does not stop the switch once devices
  // are on it.
  EXPECT_EQ(Plan(4), (std::vector<SegmentSwitch>{{2, 146}}));
}

TEST_F(LoadSegmentPlan, DevicesOnTheWholeUpsSwitchNothing) {
  // Alone, this setting would switch segment 1 after 130 s. One device on segment 0 is enough to
  // empty the whole plan.
  SetSegment(1, '1', 2);
  image_.SetDevice(1, {.index = 1, .kind = 13, .segment = 0});
  EXPECT_TRUE(Plan(0).empty());
}

}  // namespace
