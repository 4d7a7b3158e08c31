// The information pages read the live mirror: the segment page's state
// texts and images by device kind, the group page's member rows beside
// its section rows, the UPS page's ratings by interface type, the device
// page per level, the domain and workgroup rows, and the selection page's
// message and help by mode and tab. A reload rewrites only what changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/pages/status/current_selection_page.h"
#include "console/pages/status/device_info_page.h"
#include "console/pages/status/domain_info_page.h"
#include "console/pages/status/group_info_page.h"
#include "console/pages/status/info_texts.h"
#include "console/pages/status/segment_info_page.h"
#include "console/pages/status/ups_info_page.h"
#include "console/pages/status/ups_ratings.h"
#include "tests/console/views/fixture_mirror.h"

namespace {

using namespace hx5console;
using hx5test::NodeKey;

// GroupA with device types equal to their kinds and the controller's texts.
hx5test::MirrorBuilder Group() {
  hx5test::MirrorBuilder builder = hx5test::GroupA();
  builder.DeviceType(hx5test::kCtrlSlot, 12).DeviceType(hx5test::kPc1Slot, 20).DeviceType(hx5test::kHubSlot, 50);
  builder.ControllerTexts("Linux", "HX5Agent 2.86", "192.0.2.10").UpsNumbers("SN-0001", "PN-5000", "FW-1.2");
  return builder;
}

// Collects the first column alone; further columns are in each row's subItems.
std::vector<std::string> Texts(const CLabelListCtrl& list) {
  std::vector<std::string> texts;
  for (const LabelListRow& row : list.Rows()) texts.push_back(row.text);
  return texts;
}

std::string TextOf(const CLabelListCtrl& list, std::uint32_t key) {
  const int index = list.FindItemByData(key);
  return index < 0 ? "<none>" : list.Row(index).text;
}

TEST(SegmentDeviceStateTest, StateTextAndImageFollowTheKindsRule) {
  // The same state can read differently by kind. State 10 is an operation stop for kind 10, a
  // communication failure for kind 17 and normal for kind 15. Kind 20 has no communication
  // failure, so state 31 leaves it at normal with image 16.
  const struct {
    int kind, state;
    const char* text;
    int image;
  } cases[] = {
      {10, 0, "正常", 0},      {10, 1, "正常", 0},      {10, 20, "停電停止", 1}, {10, 21, "運用停止", 2},
      {10, 31, "通信異常", 3}, {10, 10, "運用停止", 2}, {13, 31, "通信異常", 15}, {14, 31, "通信異常", 36},
      {18, 0, "正常", 43},     {17, 21, "運用停止", 41}, {17, 31, "通信異常", 42}, {17, 10, "通信異常", 42},
      {22, 20, "停電停止", 64}, {20, 31, "正常", 16},    {20, 21, "運用停止", 18}, {30, 20, "停電停止", 20},
      {50, 0, "正常", 22},     {70, 21, "運用停止", 27}, {15, 31, "通信異常", 30}, {15, 10, "正常", 28},
      {99, 20, "停電停止", 29},
  };
  for (const auto& c : cases) {
    const StateShown shown = SegmentDeviceState(c.kind, c.state);
    // The text is a C string, so its characters are compared and not its address.
    EXPECT_STREQ(shown.text, c.text) << c.kind << "/" << c.state;
    EXPECT_EQ(shown.image, c.image) << c.kind << "/" << c.state;
  }
}

TEST(SegmentDeviceStateTest, EachKindsImagesAreItsOwnStatePictures) {
  const std::vector<int> ids = SegmentListImageIds();
  // An ASSERT, because the image numbers below index this list; with another size those lookups
  // would mean little.
  ASSERT_EQ(ids.size(), 67u);
  const struct {
    int kind;
    // normal, power-failure stop, operation stop, communication stop: the
    // pictures the tree shows for those states (kinds 14 and 18 included)
    std::vector<int> resources;
  } cases[] = {{10, {1006, 1007, 1008, 1009}}, {13, {1030, 1031, 1032, 1033}}, {14, {450, 451, 452, 453}},
               {17, {460, 463, 464, 465}},     {18, {505, 508, 509, 510}},     {22, {523, 526, 527, 528}},
               {20, {1042, 1043, 1044, 1042}}, {99, {1054, 1055, 1056, 1056}}};
  // In the order of each case's resources. Kind 10 in state 31 gives image 3, and entry 3 of the
  // list must be picture 1009. Kind 20 repeats its normal picture 1042 there, as it has no such
  // state.
  const int states[] = {0, 20, 21, 31};
  for (const auto& c : cases) {
    for (std::size_t at = 0; at < 4; ++at) {
      const int image = SegmentDeviceState(c.kind, states[at]).image;
      // at() throws on an index outside the list, and a negative image becomes a huge index
      // through the cast, so a bad number fails the test instead of reading other memory.
      EXPECT_EQ(ids.at(static_cast<std::size_t>(image)), c.resources[at]) << c.kind << "/" << states[at];
    }
  }
}

TEST(DeviceTypeNameTest, EachPageKeepsItsOwnNames) {
  // The two tables differ for types 10, 21 and 22 and agree on the rest shown here. Merging them
  // into one would change the text on one of the pages.
  const struct {
    int type;
    const char* devicePage;
    const char* segmentPage;
  } cases[] = {{10, "UPSﾄﾞﾒｲﾝｺﾝﾄﾛｰﾗ", "ﾄﾞﾒｲﾝ･ｺﾝﾄﾛｰﾗ"}, {21, "RCCMND", "RCCMD"}, {22, "CONSOLE", "Console"},
               {15, "VarEzozIII 電源ﾓﾆﾀﾒﾝﾊﾞ", "VarEzozIII 電源ﾓﾆﾀﾒﾝﾊﾞ"}, {20, "ｺﾝﾋﾟｭｰﾀ", "ｺﾝﾋﾟｭｰﾀ"},
               {14, "その他", "その他"}, {70, "その他の電気機器", "その他の電気機器"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(DeviceTypeName(c.type), c.devicePage) << c.type;
    EXPECT_STREQ(SegmentDeviceTypeName(c.type), c.segmentPage) << c.type;
  }
}

class SegmentInfoPageTest : public testing::Test {
 protected:
  // The members are built before this body runs, so the page starts on a mirror without the
  // fixture and reads it at the first OnConfigChanged.
  SegmentInfoPageTest() { Group().StoreInto(live_); }
  // Declared before the page, which is built from it and keeps reading it; swapping the two would
  // hand the page an object not yet constructed.
  CMngData live_;
  CSegmentInfoPage page_{live_};
  const std::uint32_t segment1_ = NodeKey(kLevelSegment, 1).Value();
};

TEST_F(SegmentInfoPageTest, ShowsTheSegmentsDevicesInKeyOrder) {
  page_.OnConfigChanged(segment1_);
  const CLabelListCtrl& list = page_.List();
  ASSERT_EQ(list.ItemCount(), 2);
  EXPECT_EQ(list.Row(0).key, NodeKey(kLevelMemberDevice, 1, hx5test::kMemberSlot).Value());
  EXPECT_EQ(list.Row(0).text, "正常");
  // Kind 13 has its normal picture at 12 and its communication failure at 15, which the reload
  // test below relies on.
  EXPECT_EQ(list.Row(0).image, 12);
  EXPECT_EQ(list.Row(0).subItems, (std::vector<std::string>{"ZEDude(ﾒﾝﾊﾞ)", "MEMBER"}));
  EXPECT_EQ(list.Row(1).key, NodeKey(kLevelOtherDevice, 1, hx5test::kPc1Slot).Value());
  EXPECT_EQ(list.Row(1).image, 16);
  EXPECT_EQ(list.Row(1).subItems, (std::vector<std::string>{"ｺﾝﾋﾟｭｰﾀ", "PC1"}));
  EXPECT_EQ(page_.Heading(), CSegmentInfoPage::kSegmentHeading);
  // The same page object serves the whole-UPS node. Changing the key replaces both heading and
  // rows, leaving the controller alone in the list.
  page_.OnConfigChanged(NodeKey(kLevelWholeSegment, 0).Value());
  EXPECT_EQ(page_.Heading(), CSegmentInfoPage::kWholeUpsHeading);
  EXPECT_EQ(Texts(page_.List()), std::vector<std::string>{"正常"});  // CTRL
}

TEST_F(SegmentInfoPageTest, AReloadRewritesOnlyTheRowOfTheChangedDevice) {
  page_.OnConfigChanged(segment1_);
  // WriteCount keeps growing over the list's life, so the tests compare it with an earlier reading
  // and not with a fixed number.
  const int before = page_.List().WriteCount();
  page_.OnConfigChanged(segment1_);
  EXPECT_EQ(page_.List().WriteCount(), before) << "nothing changed";
  // A state update: the member and PC1 stop communicating; PC1's kind
  // knows no such state.
  Group().DeviceState(hx5test::kMemberSlot, 31).DeviceState(hx5test::kPc1Slot, 31).StoreInto(live_);
  page_.OnConfigChanged(segment1_);
  // Two devices changed state but one row was written: PC1 is kind 20, whose text and image for
  // state 31 equal those for normal. Writes follow what is shown, not what arrived.
  EXPECT_EQ(page_.List().WriteCount(), before + 1);
  EXPECT_EQ(page_.List().Row(0).text, "通信異常");
  EXPECT_EQ(page_.List().Row(0).image, 15);
  EXPECT_EQ(page_.List().Row(1).text, "正常");
}

TEST_F(SegmentInfoPageTest, ADeletedDeviceLeavesTheList) {
  page_.OnConfigChanged(segment1_);
  // The device is missing from the newly stored group, so the row must go although no message
  // names it.
  Group().DropDevice(hx5test::kMemberSlot).StoreInto(live_);
  page_.OnConfigChanged(segment1_);
  ASSERT_EQ(page_.List().ItemCount(), 1);
  // SubItem counts the row's text as column 0, so SubItem(2) is the second entry of subItems.
  EXPECT_EQ(page_.List().Row(0).SubItem(2), "PC1");
}

// Unlike the segment fixture, this one stores no group, so each test chooses its own before the
// page reads the mirror.
class GroupInfoPageTest : public testing::Test {
 protected:
  CMngData live_;
  CGroupInfoPage page_{live_};
  const std::uint32_t groupKey_ = NodeKey(kLevelUpsGroup).Value();
};

TEST_F(GroupInfoPageTest, ShowsTheControllerTheMakeUpAndTheMembers) {
  Group().StoreInto(live_);
  page_.OnConfigChanged(groupKey_);
  // Section, label and blank rows have fixed places; members follow after them. PadLabel pads each
  // label so that the values line up in one column.
  const std::vector<std::string> expected = {
      SectionRow("ｺﾝﾄﾛｰﾗ情報"),
      PadLabel("OS名") + "Linux",
      PadLabel("ｿﾌﾄｳｪｱ情報") + "HX5Agent 2.86",
      PadLabel("IPｱﾄﾞﾚｽ") + "192.0.2.10",
      " ",
      SectionRow("ｸﾞﾙｰﾌﾟ構成情報"),
      PadLabel("ｸﾞﾙｰﾌﾟ名") + "GRP-A",
      PadLabel("ZEDude(ﾒﾝﾊﾞ)数") + "1",
      PadLabel("負荷ｾｸﾞﾒﾝﾄ数") + "3",
      PadLabel("接続機器数") + "4",
      " ",
      SectionRow("配下ﾒﾝﾊﾞ情報"),
      "MEMBER",
  };
  EXPECT_EQ(Texts(page_.List()), expected);
  // A member's key is made from its segment and its place within that segment, here the first
  // place in segment 1.
  EXPECT_EQ(page_.List().Row(12).key, GroupMemberRowKey(1, 0));
  EXPECT_EQ(page_.List().Row(12).image, 1);
  // A second refresh with the same data must write nothing, the blank rows included.
  const int before = page_.List().WriteCount();
  page_.OnConfigChanged(groupKey_);
  EXPECT_EQ(page_.List().WriteCount(), before);
}

TEST_F(GroupInfoPageTest, AMemberFarDownItsSegmentLeavesTheSectionRowsAlone) {
  // Member 40 of segment slot 15: the place whose old key was the
  // sections' 2000.
  hx5test::MirrorBuilder builder = Group();
  // Slots 10 to 49 fill places 0 to 39 of segment 15, so the device in slot 50 gets place 40 and
  // the one in slot 51 place 41.
  builder.Segment(15);
  for (int slot = 10; slot < 50; ++slot) builder.Device(slot, 20, 15, "PC" + std::to_string(slot));
  builder.Device(50, 13, 15, "FAR-MEMBER");
  // The kind says member, but the device type 20 does not. The type decides, so this device gets
  // no row.
  builder.Device(51, 13, 15, "NOT-A-MEMBER").DeviceType(51, 20);
  builder.StoreInto(live_);
  page_.OnConfigChanged(groupKey_);
  const CLabelListCtrl& list = page_.List();
  // The section rows share one key, so a member row with that key would be taken for a section.
  // Collecting all rows with the key shows that there are still exactly three, with their own
  // texts.
  std::vector<std::string> sections;
  for (const LabelListRow& row : list.Rows()) {
    if (row.key == kGroupSectionRowKey) sections.push_back(row.text);
  }
  EXPECT_EQ(sections, (std::vector<std::string>{SectionRow("ｺﾝﾄﾛｰﾗ情報"), SectionRow("ｸﾞﾙｰﾌﾟ構成情報"),
                                                SectionRow("配下ﾒﾝﾊﾞ情報")}));
  EXPECT_EQ(TextOf(list, GroupMemberRowKey(15, 40)), "FAR-MEMBER");
  EXPECT_EQ(TextOf(list, GroupMemberRowKey(15, 41)), "<none>");
  // Being last shows that the member was appended after the section rows and did not replace one
  // of them.
  EXPECT_EQ(list.Rows().back().text, "FAR-MEMBER");
}

TEST_F(GroupInfoPageTest, WithoutAGroupTheLabelsStayWithoutValues) {
  Group().GroupValid(0).StoreInto(live_);
  page_.OnConfigChanged(groupKey_);
  // The 13 rows of the full page less the single member.
  ASSERT_EQ(page_.List().ItemCount(), 12);
  // The label keeps its padding, and the value part is empty rather than a placeholder.
  EXPECT_EQ(page_.List().Row(1).text, PadLabel("OS名"));
}

TEST(RatingTextTest, SevenDigitsAndTheUnitOrQuestionMarks) {
  // The number is set right-aligned in seven places: 5000 gets three leading blanks.
  EXPECT_EQ(RatingText(5000, "VA"), "   5000[VA]");
  EXPECT_EQ(RatingText(9'999'999, "VA"), "9999999[VA]");
  // Eight digits no longer fit, so question marks take the number's place while the unit stays.
  // The largest unsigned value, with ten digits, goes the same way.
  EXPECT_EQ(RatingText(10'000'000, "VA"), "???????[VA]");
  EXPECT_EQ(RatingText(0xFFFFFFFFu, "Hz"), "???????[Hz]");
}

TEST(UpsInfoPageTest, RatingRowsFollowTheGroupsInterfaceType) {
  // 14 fixed rows, plus 8 for the ratings. Type 10 has the ratings without the two frequency rows,
  // which gives 20. Type 200, far above the others, gets the fixed rows alone.
  const struct {
    int type;
    int rows;
    bool frequencies;
  } cases[] = {{0, 22, true},  {1, 14, false}, {2, 22, true},  {3, 22, true},  {4, 14, false},
               {5, 14, false}, {6, 14, false}, {7, 22, true},  {8, 14, false}, {9, 22, true},
               {10, 20, false}, {11, 22, true}, {12, 22, true}, {13, 14, false}, {200, 14, false}};
  for (const auto& c : cases) {
    CMngData live;
    // Output and input frequency differ, 50 and 60, so that swapped fields are noticed. The power
    // has eight digits and must come out as question marks.
    Group().UpsInterface(c.type).Ratings(5000, 100, 50, 100, 60, 12'000'000).StoreInto(live);
    CUpsInfoPage page(live);
    page.OnConfigChanged(NodeKey(kLevelUps).Value());
    const CLabelListCtrl& list = page.List();
    EXPECT_EQ(list.ItemCount(), c.rows) << "type " << c.type;
    EXPECT_EQ(page.ShowsRatings(), c.rows > 14) << "type " << c.type;
    // The remaining checks concern rating rows, which these types do not have.
    if (c.rows == 14) continue;
    EXPECT_EQ(TextOf(list, 14), PadLabel("定格出力容量") + "   5000[VA]");
    EXPECT_EQ(TextOf(list, 15), PadLabel("定格出力電力") + "???????[W]");
    EXPECT_EQ(TextOf(list, 16), PadLabel("定格出力電圧") + "    100[V]");
    EXPECT_EQ(TextOf(list, 18), PadLabel("定格入力電圧") + "    100[V]");
    // Keys stay tied to their rating: without frequencies 17 and 19 are missing, while 18 is still
    // the input voltage and does not move up.
    EXPECT_EQ(TextOf(list, 17), c.frequencies ? PadLabel("定格出力周波数") + "     50[Hz]" : "<none>");
    EXPECT_EQ(TextOf(list, 19), c.frequencies ? PadLabel("定格入力周波数") + "     60[Hz]" : "<none>");
  }
}

TEST(UpsInfoPageTest, ShowsTheUpsBodyAndDropsRatingsWhenTheTypeChanges) {
  CMngData live;
  Group().StoreInto(live);
  CUpsInfoPage page(live);
  // Checked before any OnConfigChanged, so these rows come from the constructor.
  ASSERT_EQ(page.List().ItemCount(), 14) << "the fixed rows from the start";
  const std::uint32_t ups = NodeKey(kLevelUps).Value();
  page.OnConfigChanged(ups);
  EXPECT_EQ(TextOf(page.List(), 1), PadLabel("UPS名") + "UPS-A");
  EXPECT_EQ(TextOf(page.List(), 2), PadLabel("ｼﾘｱﾙ No.") + "SN-0001");
  EXPECT_EQ(TextOf(page.List(), 3), PadLabel("ﾌﾟﾛﾀﾞｸﾄ No.") + "PN-5000");
  EXPECT_EQ(TextOf(page.List(), 4), PadLabel("ﾌｧｰﾑｳｪｱ Ver") + "FW-1.2");
  EXPECT_EQ(page.List().ItemCount(), 22) << "type 0 has ratings";
  // Changing from type 0 to type 1 on a page already filled must remove the eight rating rows
  // again, not just leave them unwritten.
  Group().UpsInterface(1).StoreInto(live);
  page.OnConfigChanged(ups);
  EXPECT_EQ(page.List().ItemCount(), 14);
  EXPECT_FALSE(page.ShowsRatings());
  // No group: nothing changes.
  Group().GroupValid(0).UpsInterface(0).StoreInto(live);
  const int before = page.List().WriteCount();
  page.OnConfigChanged(ups);
  EXPECT_EQ(page.List().WriteCount(), before);
}

class DeviceInfoPageTest : public testing::Test {
 protected:
  // Slots 4 and 5 are filled by the constructor below. Slot 6 stays free for the test that puts in
  // odd types.
  static constexpr int kKind14Slot = 4, kKind18Slot = 5, kOddSlot = 6;
  DeviceInfoPageTest() {
    Group().Device(kKind14Slot, 14, 2, "K14").Device(kKind18Slot, 18, 2, "K18").StoreInto(live_);
  }
  // The same two calls in the same order for every node: OnPageStart with the key, then
  // OnConfigChanged to fill the page.
  void Show(CNodeKey key) {
    page_.OnPageStart(key.Value());
    page_.OnConfigChanged(key.Value());
  }
  CMngData live_;
  CDeviceInfoPage page_{live_};
};

TEST_F(DeviceInfoPageTest, TitlePictureAndRowsByLevel) {
  const struct {
    std::uint32_t level;
    int segment, slot;
    const char* title;
    int picture, rows;
    std::uint32_t sampleKey;
    std::string sample;
  } cases[] = {
      {kLevelControllerDevice, 0, hx5test::kCtrlSlot, "ZEDude(ｺﾝﾄﾛｰﾗ)管理情報", 2, 13, 2, PadLabel("OS名")},
      {kLevelMemberDevice, 1, hx5test::kMemberSlot, "ZEDude(ﾒﾝﾊﾞ)管理情報", 3, 13, 1, PadLabel("ｺﾝﾋﾟｭｰﾀ名") + "MEMBER"},
      {kLevelOtherDevice, 1, hx5test::kPc1Slot, "接続機器管理情報", 4, 11, 1, PadLabel("接続機器種別") + "ｺﾝﾋﾟｭｰﾀ"},
      {kLevelOtherDevice, 2, hx5test::kHubSlot, "接続機器管理情報", 6, 11, 2, PadLabel("接続機器名称") + "HUB"},
      {kLevelKind14Device, 2, kKind14Slot, "接続機器管理情報", 9, 0, 1, "<none>"},
      {kLevelKind18Device, 2, kKind18Slot, "接続機器管理情報", 11, 0, 1, "<none>"},
  };
  for (const auto& c : cases) {
    Show(NodeKey(c.level, c.segment, c.slot));
    EXPECT_EQ(page_.Title(), c.title) << c.level;
    // The picture is an index into the page's own set, not a resource number; PictureResource
    // translates it.
    EXPECT_EQ(page_.Picture(), c.picture) << c.level;
    EXPECT_EQ(page_.List().ItemCount(), c.rows) << c.level;
    EXPECT_EQ(TextOf(page_.List(), c.sampleKey), c.sample) << c.level;
  }
}

TEST_F(DeviceInfoPageTest, LevelsElevenAndTwelveKeepThePreviousTitle) {
  Show(NodeKey(kLevelMemberDevice, 1, hx5test::kMemberSlot));
  // Starting from a member makes the leftover title recognisable, as it differs from the one other
  // devices get.
  Show(NodeKey(kLevelKind14Device, 2, kKind14Slot));
  EXPECT_EQ(page_.Title(), "ZEDude(ﾒﾝﾊﾞ)管理情報");
  // The picture does change with the node: kind 14 has index 9, which stands for resource 450.
  EXPECT_EQ(CDeviceInfoPage::PictureResource(page_.Picture()), 450);
}

TEST_F(DeviceInfoPageTest, UnlistedTypesShowTheGeneralPicture) {
  const struct {
    int type;
    const char* name;
  } cases[] = {{15, "VarEzozIII 電源ﾓﾆﾀﾒﾝﾊﾞ"}, {14, "その他"}};
  for (const auto& c : cases) {
    // The kind stays 20 while the type varies, so both name and picture are shown to follow the
    // type. Each pass overwrites the device in the same slot.
    Group().Device(kOddSlot, 20, 2, "ODD").DeviceType(kOddSlot, c.type).StoreInto(live_);
    Show(NodeKey(kLevelOtherDevice, 2, kOddSlot));
    EXPECT_EQ(TextOf(page_.List(), 1), PadLabel("接続機器種別") + c.name);
    // Type 15 has a name of its own and type 14 does not, yet both end at the general picture:
    // having a name does not imply having a picture.
    EXPECT_EQ(page_.Picture(), 8);
  }
}

TEST_F(DeviceInfoPageTest, AReloadRewritesOnlyTheChangedRow) {
  const CNodeKey pc1 = NodeKey(kLevelOtherDevice, 1, hx5test::kPc1Slot);
  Show(pc1);
  const int before = page_.List().WriteCount();
  // The name is the one difference from the stored device; the type is set again to its former
  // value so that no second row changes.
  Group().Device(hx5test::kPc1Slot, 20, 1, "PC1-NEW").DeviceType(hx5test::kPc1Slot, 20).StoreInto(live_);
  page_.OnConfigChanged(pc1.Value());
  EXPECT_EQ(page_.List().WriteCount(), before + 1);
  EXPECT_EQ(TextOf(page_.List(), 2), PadLabel("接続機器名称") + "PC1-NEW");
}

TEST_F(DeviceInfoPageTest, ControllersOfADomainAndAWorkgroup) {
  // A domain controller (first record valid, its partner not) and a
  // workgroup controller, written as a domain service would send them.
  auto put = [](auto& bytes, std::size_t at, const std::string& text) {
    // Copies the characters without a terminator and without checking the length, so the text has
    // to fit its field.
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  };
  auto& domain = live_.GetBlock()->domain.bytes;
  // Writes just the low byte of the field. That is enough for these small values, because the low
  // byte comes first.
  domain[mng_domain::kMemberKind] = kMemberWorkgroup;
  domain[mng_domain::kFirstController + mng_controller::kValid] = 1;
  put(domain, mng_domain::kFirstController + mng_controller::kComputerName, "DOMAIN-PC");
  auto& workgroup = live_.GetBlock()->workgroup.bytes;
  workgroup[mng_workgroup::kFirstController + mng_controller::kValid] = 1;
  put(workgroup, mng_workgroup::kFirstController + mng_controller::kComputerName, "WG-PC");
  const struct {
    std::uint32_t level;
    const char* title;
    int picture, rows;
    std::string name;
  } cases[] = {{kLevelDomainController, "UPSﾄﾞﾒｲﾝｺﾝﾄﾛｰﾗ管理情報", 0, 14, "DOMAIN-PC"},
               {kLevelWorkgroupController, "ﾜｰｸｸﾞﾙｰﾌﾟｺﾝﾄﾛｰﾗ管理情報", 1, 13, "WG-PC"}};
  for (const auto& c : cases) {
    Show(NodeKey(c.level));
    EXPECT_EQ(page_.Title(), c.title);
    EXPECT_EQ(page_.Picture(), c.picture);
    EXPECT_EQ(page_.List().ItemCount(), c.rows);
    EXPECT_EQ(TextOf(page_.List(), 1), PadLabel("ｺﾝﾋﾟｭｰﾀ名") + c.name);
  }
  // The loop ended on the workgroup controller, so the domain controller is shown again before its
  // row 5 is read.
  Show(NodeKey(kLevelDomainController));
  // The partner's record was not marked valid, so redundant monitoring reads as disabled.
  EXPECT_EQ(TextOf(page_.List(), 5), PadLabel("冗長監視") + "無効");
}

// The domain and workgroup records are not fetched by this console; the
// fixture writes them into the mirror as a domain service would send them.
class DomainPagesTest : public testing::Test {
 protected:
  DomainPagesTest() { Group().StoreInto(live_); }
  // Stores the low byte first, as the records expect: 11 becomes the bytes 11 and 0. The caller
  // has to leave room for two bytes at the given place.
  void Put16(std::uint8_t* bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  // Marks the domain valid and fills its first member entry. The kind says whether index 0 refers
  // to a group or to a workgroup.
  void DomainMember(MngMemberKind kind) {
    auto& domain = live_.GetBlock()->domain.bytes;
    Put16(domain.data(), mng_domain::kValid, 1);
    Put16(domain.data(), mng_domain::kMemberKind, kind);
    Put16(domain.data(), mng_domain::kMemberIndex, 0);
  }
  // The name is copied without a terminator or length check, so it must fit its field. The
  // workgroup's first member is set to a group, which the tests below count and list.
  void Workgroup(const std::string& name, int state) {
    auto& workgroup = live_.GetBlock()->workgroup.bytes;
    Put16(workgroup.data(), mng_workgroup::kValid, 1);
    std::copy(name.begin(), name.end(), workgroup.begin() + mng_workgroup::kName);
    Put16(workgroup.data(), mng_workgroup::kState, static_cast<std::uint16_t>(state));
    Put16(workgroup.data(), mng_workgroup::kMemberKind, kMemberGroup);
  }
  CMngData live_;
};

TEST_F(DomainPagesTest, ADomainWithAGroupFirstShowsItInTheGroupList) {
  DomainMember(kMemberGroup);
  CDomainInfoPage page(live_);
  page.OnConfigChanged(NodeKey(kLevelDomain).Value());
  // A member goes into the list of its own kind alone, so the other list has to stay empty.
  EXPECT_EQ(page.Workgroups().ItemCount(), 0);
  ASSERT_EQ(page.Groups().ItemCount(), 1);
  const LabelListRow& row = page.Groups().Row(0);
  EXPECT_EQ(row.text, "GRP-A");
  EXPECT_EQ(row.image, 6) << "a group with its own node shows a group icon";
  EXPECT_EQ(row.SubItem(1), "正常");
  // Counts are padded on the left to a fixed width: three places here, four in the next column.
  EXPECT_EQ(row.SubItem(3), "  1");
  EXPECT_EQ(row.SubItem(4), "   4");
  // The first Group is this file's function, the second the builder's method. The domain record
  // written earlier must survive this store, as the page still lists the group afterwards.
  Group().Group("GRP-A", 0).GroupState(31).StoreInto(live_);
  page.OnConfigChanged(NodeKey(kLevelDomain).Value());
  EXPECT_EQ(page.Groups().Row(0).image, 5);
  EXPECT_EQ(page.Groups().Row(0).SubItem(1), "通信異常");
}

TEST_F(DomainPagesTest, ADomainWithAWorkgroupFirstShowsItAndItsGroupCounts) {
  DomainMember(kMemberWorkgroup);
  Workgroup("WG-A", 11);
  CDomainInfoPage page(live_);
  page.OnConfigChanged(NodeKey(kLevelDomain).Value());
  EXPECT_EQ(page.Groups().ItemCount(), 0);
  ASSERT_EQ(page.Workgroups().ItemCount(), 1);
  const LabelListRow& row = page.Workgroups().Row(0);
  EXPECT_EQ(row.text, "WG-A");
  EXPECT_EQ(row.image, 2);
  // State 11 is shown as the caution text.
  EXPECT_EQ(row.SubItem(1), "注意");
  // One group is counted, the one that Workgroup set as first member; both counts are padded to
  // three places.
  EXPECT_EQ(row.SubItem(2), "  1");
  EXPECT_EQ(row.SubItem(3), "  0");
}

TEST_F(DomainPagesTest, TheWorkgroupPageShowsItsGroupAndStartsAfreshForAnotherNode) {
  DomainMember(kMemberWorkgroup);
  Workgroup("WG-A", 0);
  CWorkgroupInfoPage page(live_);
  const std::uint32_t workgroup = NodeKey(kLevelWorkgroup).Value();
  page.OnConfigChanged(workgroup);
  ASSERT_EQ(page.Groups().ItemCount(), 1);
  // The level sits in the top four bits of a key, so shifting by 28 leaves it alone.
  EXPECT_EQ(page.Groups().Row(0).key >> 28, kLevelUpsGroup);
  // Two places here, against three for the same column on the domain page.
  EXPECT_EQ(page.Groups().Row(0).SubItem(3), " 1");
  EXPECT_EQ(page.Groups().Row(0).SubItem(4), "   4");
  const int before = page.Groups().WriteCount();
  page.OnConfigChanged(workgroup);
  EXPECT_EQ(page.Groups().WriteCount(), before) << "a refresh without change writes nothing";
  // The workgroup no longer names its group: its row stays while the
  // same workgroup is refreshed and goes with another node's key.
  Put16(live_.GetBlock()->workgroup.bytes.data(), mng_workgroup::kMemberKind, kMemberEmpty);
  page.OnConfigChanged(workgroup);
  // A refresh of the same node does not remove the row, even though nothing refers to the group
  // any more.
  EXPECT_EQ(page.Groups().ItemCount(), 1);
  // A different key empties the list before it is filled, and for this node nothing is put in.
  page.OnConfigChanged(NodeKey(kLevelUpsGroup).Value());
  EXPECT_EQ(page.Groups().ItemCount(), 0);
}

TEST(SelectionMessageTest, TextAndIconByModeTabAndNode) {
  // Both hints start with a line break because they follow a first line. Where a case has no first
  // line, the message starts with the break.
  const std::string ups = "\nUPSｱｲｺﾝを選択してください｡";
  const std::string controller = "\nUPSｺﾝﾄﾛｰﾗｱｲｺﾝを選択してください｡";
  // For mode 1 with tab 4 the level decides: 7 asks for a UPS, 8 for the controller. Tab 5 asks
  // for the controller even at level 4. An unknown tab such as 7 keeps the UPS hint without a
  // first line. In mode 2 the shutdown tab gives a plain refusal without hint or icon for type 1,
  // and tab 3 gives an empty text.
  const struct {
    int mode, tab, level, type;
    std::string text;
    int icon;
  } cases[] = {
      {0, 0, 4, 0, ups, kSelectUpsIcon},
      {0, 2, 9, 0, "ｸﾞﾗﾌ表示は行えません｡" + ups, kSelectUpsIcon},
      {0, 5, 9, 0, "ｲﾍﾞﾝﾄﾏｯﾌﾟ表示は行えません｡" + ups, kSelectUpsIcon},
      {1, 2, 4, 1, "ｽｹｼﾞｭｰﾙ設定は行えません｡" + ups, kSelectUpsIcon},
      {1, 4, 7, 0, "警告のｶｽﾀﾏｲｽﾞ設定は行えません｡" + ups, kSelectUpsIcon},
      {1, 4, 8, 0, "警告のｶｽﾀﾏｲｽﾞ設定は行えません｡" + controller, kSelectControllerIcon},
      {1, 5, 4, 0, "ｱｸｾｽｺｰﾄﾞ設定は行えません｡" + controller, kSelectControllerIcon},
      {1, 7, 4, 0, ups, kSelectUpsIcon},
      {2, 0, 5, 1, "ｼｬｯﾄﾀﾞｳﾝ/ﾘﾌﾞｰﾄは行えません｡", 0},
      {2, 1, 5, 4, "UPSｾﾙﾌﾃｽﾄは行えません｡" + ups, kSelectUpsIcon},
      {2, 1, 5, kNoGroupInterface, "UPSｾﾙﾌﾃｽﾄは行えません｡" + ups, kSelectUpsIcon},
      {2, 3, 5, 1, "", 0},
  };
  for (const auto& c : cases) {
    const SelectionMessage message = ComposeSelectionMessage(c.mode, c.tab, c.level, c.type);
    EXPECT_EQ(message.text, c.text) << c.mode << "/" << c.tab;
    EXPECT_EQ(message.icon, c.icon) << c.mode << "/" << c.tab;
  }
  // Mode 3 does not exist; the result then says that there is nothing to change.
  EXPECT_FALSE(ComposeSelectionMessage(3, 0, 4, 0).changed);
}

TEST(SelectionMessageTest, HelpContextByModeAndTab) {
  // The last entry is a tab beyond mode 0's range. It falls through to 0x20207, the same context
  // as the self-test tab of mode 2.
  const struct {
    int mode, tab;
    unsigned context;
  } cases[] = {{0, 0, 0x20105}, {0, 1, 0x20103}, {0, 2, 0x20101}, {0, 3, 0x2010B}, {0, 4, 0x2010A},
               {0, 5, 0x2010D}, {1, 0, 0x20200}, {1, 1, 0x20205}, {1, 2, 0x20204}, {1, 3, 0x20203},
               {1, 4, 0x20202}, {1, 5, 0x20201}, {2, 0, 0x20206}, {2, 1, 0x20207}, {0, 6, 0x20207}};
  for (const auto& c : cases) EXPECT_EQ(SelectionHelpContext(c.mode, c.tab), c.context) << c.mode << "/" << c.tab;
}

TEST(SelectionPageTest, TheSelectedGroupsInterfaceDecidesTheControlIcon) {
  CMngData live;
  // The type comes from the mirror here, whereas the message test above passes it in directly.
  // This checks that the page looks it up for the selected node.
  Group().UpsInterface(1).StoreInto(live);
  CCurrentSelectionPage page(live);
  page.OnPageStart(NodeKey(kLevelUps).Value());
  // Mode 2 with tab 0. For interface type 1 the refusal comes without a hint, hence icon 0.
  page.OnPageTab((2 << 16) | 0);
  EXPECT_EQ(page.Message(), "ｼｬｯﾄﾀﾞｳﾝ/ﾘﾌﾞｰﾄは行えません｡");
  EXPECT_EQ(page.Icon(), 0);
  EXPECT_EQ(page.HelpContext(), 0x20206u);
  // The tab changes on the same page without a new OnPageStart, so the icon has to come back after
  // having been 0.
  page.OnPageTab((1 << 16) | 5);
  EXPECT_EQ(page.Icon(), kSelectControllerIcon);
  EXPECT_EQ(page.HelpContext(), 0x20201u);
}

}  // namespace
