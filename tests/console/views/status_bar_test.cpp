// The frame's status bar: mode, state of the node on view by its level,
// and the UPS group's name when the group has a node of its own.
#include <QLabel>

#include <gtest/gtest.h>

#include <string>

#include "console/data/mng_data.h"
#include "console/views/status_bar.h"
#include "support/qt/qt_test_app.h"
#include "console/views/fixture_mirror.h"

namespace {

using hx5console::CConsoleStatusBar;

// Checks the texts of the status bar's panes, first through the free functions that compose them
// and then through the widget that shows them. The functions read a node's state from the live
// data by its key. The widget keeps the mode and the key it was last given, so a reload can look
// up the same node again without being told which one.
CNodeKey Key(std::uint32_t level, int segmentSlot = 0, int deviceSlot = 0) {
  return hx5test::NodeKey(level, segmentSlot, deviceSlot);
}

// Writes the low byte first, whatever the machine's own byte order: 20 becomes 0x14, 0x00.
void Put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

TEST(StatusBarTexts, Mode) {
  // A mode outside 0 to 2 leaves the label with nothing after it.
  const std::pair<int, const char*> cases[] = {
      {0, "ﾓｰﾄﾞ：表示"}, {1, "ﾓｰﾄﾞ：設定"}, {2, "ﾓｰﾄﾞ：制御"}, {3, "ﾓｰﾄﾞ："}, {-1, "ﾓｰﾄﾞ："}};
  for (const auto& [mode, text] : cases) EXPECT_EQ(hx5console::ModePaneText(mode), text) << mode;
}

TEST(StatusBarTexts, StateTexts) {
  // States without a text of their own, such as 1 and 30, read as normal.
  const std::pair<int, const char*> cases[] = {{10, "警報"},     {11, "注意"}, {20, "停電停止"}, {21, "運用停止"},
                                               {31, "通信異常"}, {0, "正常"},  {1, "正常"},     {30, "正常"}};
  for (const auto& [state, text] : cases) EXPECT_STREQ(hx5console::NodeStateText(state), text) << state;
}

TEST(StatusBarTexts, NodeStateByLevel) {
  CMngData live;
  auto builder = hx5test::GroupA();
  // Neighbouring nodes get different states, so a lookup that lands on the wrong level or slot
  // shows the wrong text.
  builder.GroupState(10).UpsState(31).Segment(1, 21).DeviceState(hx5test::kPc1Slot, 20);
  // K14 is given alarm state 10 on purpose: its level must still read as normal, which a zero
  // state could not show.
  builder.Device(4, 14, 1, "K14", 10).Segment(0, 11);
  builder.StoreInto(live);
  // The domain and its first controller, as a domain record would bring them.
  std::uint8_t* domain = live.GetBlock()->domain.bytes.data();
  Put16(domain + 2, 1);
  // State 11 is what the domain row expects as its text; the 20 written at offset 146 is what the
  // controller row expects.
  Put16(domain + 40, 11);
  Put16(domain + 144, 1);
  Put16(domain + 146, 20);
  CNodeKey secondController = Key(kLevelDomainController);
  // Sets one more bit in the raw key value; the lookup must still end at the first controller's
  // state.
  secondController = CNodeKey(secondController.Value() | (1u << 25));
  struct Case {
    const char* name;
    CNodeKey key;
    const char* text;
  } cases[] = {
      {"domain", Key(kLevelDomain), "ｱｲｺﾝ情報：注意"},
      {"either controller bit reads the first", secondController, "ｱｲｺﾝ情報：停電停止"},
      {"workgroup not fetched", Key(kLevelWorkgroup), "ｱｲｺﾝ情報：正常"},
      {"group", Key(kLevelUpsGroup), "ｱｲｺﾝ情報：警報"},
      {"ups", Key(kLevelUps), "ｱｲｺﾝ情報：通信異常"},
      {"whole segment", Key(kLevelWholeSegment, 0), "ｱｲｺﾝ情報：注意"},
      {"segment", Key(kLevelSegment, 1), "ｱｲｺﾝ情報：運用停止"},
      {"device", Key(kLevelOtherDevice, 1, hx5test::kPc1Slot), "ｱｲｺﾝ情報：停電停止"},
      {"device record gone", Key(kLevelOtherDevice, 1, 40), "ｱｲｺﾝ情報：正常"},
      {"level 11 shows no state", Key(kLevelKind14Device, 1, 4), "ｱｲｺﾝ情報：正常"},
      {"segment slot unused", Key(kLevelSegment, 9), "ｱｲｺﾝ情報：正常"},
  };
  for (const Case& c : cases) EXPECT_EQ(hx5console::IconInfoPaneText(live, c.key), c.text) << c.name;
}

TEST(StatusBarTexts, GroupNameOnlyForAGroupWithItsOwnNode) {
  struct Case {
    const char* name;
    // Any flag but 0 counts as a node of its own, yet the name also needs a valid record. If
    // either is missing, only the label remains.
    int flag, valid;
    const char* text;
  } cases[] = {
      {"flag 1", 1, 1, "UPSｸﾞﾙｰﾌﾟ:GRP-A"},
      {"flag 2 counts too", 2, 1, "UPSｸﾞﾙｰﾌﾟ:GRP-A"},
      {"flag 0", 0, 1, "UPSｸﾞﾙｰﾌﾟ:"},
      {"no group record", 1, 0, "UPSｸﾞﾙｰﾌﾟ:"},
  };
  for (const Case& c : cases) {
    // Fresh data for each case, so no group name is left over from the one before.
    CMngData live;
    hx5test::GroupA().Group("GRP-A", c.flag).GroupValid(c.valid).StoreInto(live);
    EXPECT_EQ(hx5console::GroupPaneText(live, Key(kLevelUps)), c.text) << c.name;
  }
}

TEST(StatusBar, PanesFollowModeNodeAndReload) {
  CMngData live;
  auto builder = hx5test::GroupA();
  builder.StoreInto(live);
  CConsoleStatusBar bar(live);
  for (int pane = 0; pane < CConsoleStatusBar::kPaneCount; ++pane) {
    // Each label's object name is its pane id in decimal, which is how the test finds it.
    const auto* label = bar.findChild<QLabel*>(QString::number(CConsoleStatusBar::kPaneIds[pane]));
    ASSERT_NE(label, nullptr) << pane;
    EXPECT_EQ(label->width(), CConsoleStatusBar::kPaneWidths[pane]);
    EXPECT_EQ(bar.PaneText(pane), "") << pane;  // empty until told
  }
  // No node has been shown yet, so a reload has nothing to look up and must leave the pane empty.
  bar.ConfigReloaded();
  EXPECT_EQ(bar.PaneText(CConsoleStatusBar::kPaneIconInfo), "");

  bar.SetMode(2);
  EXPECT_EQ(bar.PaneText(CConsoleStatusBar::kPaneMode), "ﾓｰﾄﾞ：制御");
  const CNodeKey pc1 = Key(kLevelOtherDevice, 1, hx5test::kPc1Slot);
  bar.PageStart(pc1);
  EXPECT_EQ(bar.ShownKey(), pc1);
  EXPECT_EQ(bar.PaneText(CConsoleStatusBar::kPaneIconInfo), "ｱｲｺﾝ情報：正常");
  EXPECT_EQ(bar.PaneText(CConsoleStatusBar::kPaneGroup), "UPSｸﾞﾙｰﾌﾟ:GRP-A");
  EXPECT_EQ(hx5test::Cp932(bar.findChild<QLabel*>("61453")->text()), "UPSｸﾞﾙｰﾌﾟ:GRP-A");

  builder.DeviceState(hx5test::kPc1Slot, 31).StoreInto(live);
  // The bar uses the key kept from PageStart and reads the new state 31 from live, so the store
  // has to come before this call.
  bar.ConfigReloaded();
  EXPECT_EQ(bar.PaneText(CConsoleStatusBar::kPaneIconInfo), "ｱｲｺﾝ情報：通信異常");

  bar.ShowPrompt("ﾚﾃﾞｨ");
  EXPECT_EQ(bar.PaneText(CConsoleStatusBar::kPanePrompt), "ﾚﾃﾞｨ");
}

}  // namespace
