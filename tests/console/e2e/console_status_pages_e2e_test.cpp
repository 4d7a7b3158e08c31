// The console's status pages beside a real service: the measurement page
// polls blocks 4, 5 and 6, each 25 ticks after the previous reply, and
// shows the simulated UPS's values; the information pages show the group,
// its UPS, a segment and a device from the mirror.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "console/e2e/console_frame_fixture.h"
#include "console/pages/status/device_info_page.h"
#include "console/pages/status/group_info_page.h"
#include "console/pages/status/label_list_ctrl.h"
#include "console/pages/status/segment_info_page.h"
#include "console/pages/status/ups_meter_page.h"

namespace {

using namespace consolee2e;
using namespace std::chrono_literals;
using namespace hx5console;
namespace tg = hx5::telegram;

class ConsoleStatusPagesE2eTest : public ConsoleFrameE2eTest {
 protected:
  // The tab view's tick, as its timer gives it, n times.
  void Tick(int n) {
    for (int i = 0; i < n; ++i) frame_->TabView().OnTick();
    QCoreApplication::processEvents();
  }
  std::vector<int> MeasurementIds() const {
    std::vector<int> ids;
    for (int id : traffic_.SentIds()) {
      if (id >= 4 && id <= 6) ids.push_back(id);
    }
    return ids;
  }
};

TEST_F(ConsoleStatusPagesE2eTest, TheMeasurementPagePollsOnTheTicksAndShowsTheUpsValues) {
  ASSERT_NO_FATAL_FAILURE(OpenFrame());
  ASSERT_TRUE(Loaded()) << Diag();
  // The test gives the ticks, from before the page starts.
  frame_->TabView().StopTimer();
  ASSERT_TRUE(frame_->Tree().SelectKey(Key(kLevelUps)));
  ASSERT_TRUE(RunUntil([&] { return frame_->TabView().Key() == Key(kLevelUps); }));
  frame_->TabView().ChooseTab(2);
  ASSERT_TRUE(RunUntil([&] { return frame_->TabView().CurrentPage() &&
                                    frame_->TabView().CurrentPage()->DialogId() == CUpsMeterPage::kDialogId; }));
  auto* page = static_cast<CUpsMeterPage*>(frame_->TabView().CurrentPage());
  ASSERT_FALSE(frame_->TabView().TickRunning());

  // Each request goes on the 25th tick after the previous reply.
  for (const int expected : {4, 5, 6, 4}) {
    const std::size_t before = MeasurementIds().size();
    Tick(CUpsMeterPage::kPollTicks - 1);
    EXPECT_EQ(MeasurementIds().size(), before) << "asked before the 25th tick";
    Tick(1);
    ASSERT_TRUE(RunUntil([&] { return MeasurementIds().size() == before + 1 && page->ExpectedReply() == CUpsMeterPage::kNoReply; }))
        << Diag();
    EXPECT_EQ(MeasurementIds().back(), expected);
  }
  // The simulator's UPS reports its output voltage and its battery.
  bool anyValue = false;
  for (int meter = 0; meter < 8; ++meter) anyValue = anyValue || page->State(meter).hasValue;
  EXPECT_TRUE(anyValue);
  EXPECT_FALSE(page->CommErrorStopped());
}

// All rows of a list as "text|sub1|sub2...".
std::vector<std::string> Rows(const CLabelListCtrl& list) {
  std::vector<std::string> rows;
  for (const LabelListRow& row : list.Rows()) {
    std::string line = row.text;
    for (const std::string& sub : row.subItems) line += "|" + sub;
    rows.push_back(line);
  }
  return rows;
}
bool HasRowWith(const CLabelListCtrl& list, const std::string& part) {
  for (const std::string& row : Rows(list)) {
    if (row.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST_F(ConsoleStatusPagesE2eTest, TheInformationPagesShowTheMirroredGroupSegmentAndDevice) {
  ASSERT_NO_FATAL_FAILURE(OpenFrame());
  ASSERT_TRUE(Loaded()) << Diag();
  CHXQTTabView& tabs = frame_->TabView();
  const auto showing = [&](CNodeKey key, int page) {
    return RunUntil([&] { return tabs.Key() == key && tabs.CurrentPage() && tabs.CurrentPage()->DialogId() == page; });
  };

  // The group: its name, one member, three segments, four devices.
  ASSERT_TRUE(frame_->Tree().SelectKey(Key(kLevelUpsGroup)));
  ASSERT_TRUE(showing(Key(kLevelUpsGroup), kPageGroupInfo));
  const auto& group = static_cast<CGroupInfoPage*>(tabs.CurrentPage())->List();
  EXPECT_TRUE(HasRowWith(group, "GRP-A")) << testing::PrintToString(Rows(group));
  EXPECT_TRUE(HasRowWith(group, "MEMBER")) << testing::PrintToString(Rows(group));
  EXPECT_TRUE(HasRowWith(group, "ｺﾝﾄﾛｰﾗ情報")) << "the section rows stay";

  // Segment 1: the member and PC1 with their type names.
  ASSERT_TRUE(frame_->Tree().SelectKey(Key(kLevelSegment, 1)));
  ASSERT_TRUE(showing(Key(kLevelSegment, 1), kPageSegmentInfo));
  const auto& segment = static_cast<CSegmentInfoPage*>(tabs.CurrentPage())->List();
  ASSERT_EQ(segment.Rows().size(), 2u) << testing::PrintToString(Rows(segment));
  EXPECT_NE(Rows(segment)[0].find("MEMBER"), std::string::npos) << Rows(segment)[0];
  EXPECT_NE(Rows(segment)[1].find("PC1"), std::string::npos) << Rows(segment)[1];

  // PC1: the device page with its title and its type.
  ASSERT_TRUE(frame_->Tree().SelectKey(Key(kLevelOtherDevice, 1, 2)));
  ASSERT_TRUE(showing(Key(kLevelOtherDevice, 1, 2), kPageDeviceInfo));
  auto* device = static_cast<CDeviceInfoPage*>(tabs.CurrentPage());
  EXPECT_EQ(device->Title(), "接続機器管理情報");
  EXPECT_TRUE(HasRowWith(device->List(), "ｺﾝﾋﾟｭｰﾀ")) << testing::PrintToString(Rows(device->List()));
}

}  // namespace
