// The information pages' label list: rows found by key, writes made only
// when a value differs, stale node rows removed, and the widget showing
// the rows in the fixed-pitch columns of the console font.
#include "console/pages/status/label_list_ctrl.h"

#include <QFontMetrics>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alertlib_ui/qt_text.h"
#include "console/pages/status/label_list_view.h"
#include "tests/console/views/fixture_mirror.h"

namespace {

using namespace hx5console;

// Writes each notice as a sign and a row index, for example "=1" for a change in row 1. One vector
// thus holds kind, position and order, and an empty vector proves that nothing was reported.
class RecordingObserver : public ILabelListObserver {
 public:
  void RowInserted(int index) override { events.push_back("+" + std::to_string(index)); }
  void RowRemoved(int index) override { events.push_back("-" + std::to_string(index)); }
  void RowChanged(int index) override { events.push_back("=" + std::to_string(index)); }
  std::vector<std::string> events;
};

TEST(LabelTextTest, LabelsAndSectionsFillTheirColumnsInBytes) {
  // Widths count bytes of the Japanese code page, not characters: six one-byte kana and two
  // two-byte characters make 10 bytes, so 8 spaces fill the label to 18.
  const std::string label = PadLabel("ｿﾌﾄｳｪｱ情報");  // six half-width kana and two full-width
  EXPECT_EQ(label.size(), kLabelWidth);
  EXPECT_EQ(label, std::string("ｿﾌﾄｳｪｱ情報") + "        ");
  EXPECT_EQ(PadLabel("ZEDude(ﾒﾝﾊﾞ)数123456789").size(), 23u) << "a long label is never cut";
  const std::string section = SectionRow("ｺﾝﾄﾛｰﾗ情報");
  EXPECT_EQ(section.size(), kSectionWidth);
  EXPECT_EQ(section, "--- ｺﾝﾄﾛｰﾗ情報 ---------------------------------------------------------------");
}

// Byte padding lines up on screen only if a full-width glyph is exactly as wide as two half-width
// ones. The labels mix both kinds, and the closing X makes the padding count in the measured
// width.
TEST(LabelTextTest, PaddedLabelsLineUpInTheConsoleFont) {
  CLabelListCtrl rows;
  rows.AppendItem(PadLabel("OS名") + "X", 1);
  rows.AppendItem(PadLabel("ﾌｧｰﾑｳｪｱ Ver") + "X", 2);
  rows.AppendItem(PadLabel("接続機器数") + "X", 3);
  CLabelListView view(rows, 2301, {{"", 400}}, {}, nullptr);
  const QFontMetrics metrics(view.font());
  const int first = metrics.horizontalAdvance(hx5ui::QtText(rows.Row(0).text));
  for (int row = 1; row < rows.ItemCount(); ++row) {
    EXPECT_EQ(metrics.horizontalAdvance(hx5ui::QtText(rows.Row(row).text)), first) << row;
  }
}

// A case for SetItemLabel: the label and value to join, the text the row starts with, the text
// expected afterwards and the number of writes. A null label or value counts as empty text.
struct LabelWrite {
  const char* label;
  const char* value;
  const char* shownBefore;
  const char* shownAfter;
  int writes;
};

TEST(LabelListCtrlTest, SetItemLabelWritesOnlyAChangedText) {
  const LabelWrite cases[] = {
      {"OS名  ", "Linux", "", "OS名  Linux", 1},
      {"OS名  ", "Linux", "OS名  Linux", "OS名  Linux", 0},
      {nullptr, nullptr, "old", "", 1},
      {nullptr, nullptr, "", "", 0},
      {"A", nullptr, "A", "A", 0},
      {nullptr, "B", "A", "B", 1},
  };
  for (const LabelWrite& c : cases) {
    CLabelListCtrl rows;
    rows.AppendItem(c.shownBefore, 7);
    RecordingObserver observer;
    // The observer is attached after the append, so the events hold only what SetItemLabel causes.
    rows.SetObserver(&observer);
    const int before = rows.WriteCount();
    rows.SetItemLabel(7, c.label, c.value);
    EXPECT_EQ(rows.Row(0).text, c.shownAfter) << c.shownBefore;
    EXPECT_EQ(rows.WriteCount() - before, c.writes) << c.shownBefore;
    EXPECT_EQ(observer.events.size(), static_cast<std::size_t>(c.writes));
  }
}

// Keys need not be unique. A write or a deletion takes the first row with the key and leaves a
// later one with the same key alone.
TEST(LabelListCtrlTest, WritesFindTheFirstRowOfTheirKeyAndNothingWithoutOne) {
  CLabelListCtrl rows;
  rows.AppendItem("a", 5);
  rows.AppendItem("b", 5);
  rows.SetItemLabel(5, "x", "y");
  EXPECT_EQ(rows.Row(0).text, "xy");
  EXPECT_EQ(rows.Row(1).text, "b");
  const int writes = rows.WriteCount();
  // An unknown key is no error and adds no row: the label write does nothing, the sub-item write
  // returns -1 and the deletion returns false. SetItemTextImage differs, as it appends the row.
  rows.SetItemLabel(6, "x", "y");
  EXPECT_EQ(rows.SetSubItemText(6, 1, "z"), -1);
  EXPECT_FALSE(rows.DeleteItemByData(6));
  EXPECT_EQ(rows.WriteCount(), writes);
  EXPECT_EQ(rows.ItemCount(), 2);
  // Only the first of the two rows with key 5 goes, and "b" moves up to index 0.
  EXPECT_TRUE(rows.DeleteItemByData(5));
  EXPECT_EQ(rows.Row(0).text, "b");
}

// The width is a minimum. 42 in 5 columns gets three spaces, the minus sign of -7 uses one of its
// 3 columns, and 123456 is shown whole although it exceeds its width of 3.
TEST(LabelListCtrlTest, NumbersAreRightAlignedInTheirWidth) {
  const struct {
    int number, width;
    const char* shown;
  } cases[] = {{42, 5, "L   42"}, {42, 0, "L42"}, {-7, 3, "L -7"}, {123456, 3, "L123456"}};
  for (const auto& c : cases) {
    CLabelListCtrl rows;
    rows.AppendItem("", 1);
    rows.SetItemNumber(1, "L", c.number, c.width);
    EXPECT_EQ(rows.Row(0).text, c.shown);
  }
}

TEST(LabelListCtrlTest, TextImageAppendsAMissingRowAndRewritesOnEitherChange) {
  CLabelListCtrl rows;
  rows.AppendItem("head", 1);
  // The return value is the row's index: 1 here, because the missing key 9 is appended behind
  // "head".
  EXPECT_EQ(rows.SetItemTextImage(9, "MEMBER", 1), 1);
  EXPECT_EQ(rows.Row(1).image, 1);
  // Each step starts from the row the step before left. The second changes only the image and the
  // third only the text, and either one costs a single write.
  const struct {
    const char* text;
    int image, writes;
  } steps[] = {{"MEMBER", 1, 0}, {"MEMBER", 2, 1}, {"OTHER", 2, 1}, {"OTHER", 2, 0}};
  for (const auto& step : steps) {
    const int before = rows.WriteCount();
    EXPECT_EQ(rows.SetItemTextImage(9, step.text, step.image), 1);
    EXPECT_EQ(rows.WriteCount() - before, step.writes) << step.text << step.image;
    EXPECT_EQ(rows.Row(1).text, step.text);
    EXPECT_EQ(rows.Row(1).image, step.image);
  }
}

TEST(LabelListCtrlTest, SubItemsAreWrittenOnlyWhenTheyDiffer) {
  CLabelListCtrl rows;
  rows.AppendItem("", 3);
  EXPECT_EQ(rows.SetSubItemText(3, 2, "PC1"), 0);
  EXPECT_EQ(rows.Row(0).SubItem(1), "");
  EXPECT_EQ(rows.Row(0).SubItem(2), "PC1");
  const int writes = rows.WriteCount();
  rows.SetSubItemText(3, 2, "PC1");
  // Column 1 was never set, yet it reads as empty once column 2 is filled. Writing an empty text
  // there is therefore no difference and no write.
  rows.SetSubItemText(3, 1, "");
  EXPECT_EQ(rows.WriteCount(), writes);
}

// The limit is in bytes. After 126 letters one byte is left, too little for the two-byte 情, so the
// text stops at 126. After 125 letters 情 fills the row to exactly 127 and 報 is dropped.
TEST(LabelListCtrlTest, RowTextsKeepAtMost127BytesWithoutSplittingACharacter) {
  CLabelListCtrl rows;
  rows.AppendItem("", 1);
  rows.SetItemLabel(1, std::string(126, 'x').c_str(), "情報");
  EXPECT_EQ(rows.Row(0).text, std::string(126, 'x'));
  rows.SetItemLabel(1, std::string(125, 'x').c_str(), "情報");
  EXPECT_EQ(rows.Row(0).text, std::string(125, 'x') + "情");
}

TEST(LabelListCtrlTest, RemoveInvalidNodeRowsTakesAdjacentStaleRowsInOnePass) {
  CMngData mirror;
  hx5test::GroupA().StoreInto(mirror);
  using hx5test::NodeKey;
  CLabelListCtrl rows;
  const std::uint32_t member = NodeKey(kLevelMemberDevice, 1, hx5test::kMemberSlot).Value();
  const std::uint32_t pc1 = NodeKey(kLevelOtherDevice, 1, hx5test::kPc1Slot).Value();
  const std::uint32_t hub = NodeKey(kLevelOtherDevice, 2, hx5test::kHubSlot).Value();
  // The two devices dropped later stand next to each other. A removal loop that stepped on after
  // deleting row 0 would skip the row that moved into its place.
  for (std::uint32_t key : {member, pc1, hub}) rows.AppendItem("", key);
  // With every device still in the mirror the call must keep all three rows, so the later removals
  // come from the dropped devices alone.
  rows.RemoveInvalidNodeRows(mirror);
  EXPECT_EQ(rows.ItemCount(), 3);
  hx5test::GroupA().DropDevice(hx5test::kMemberSlot).DropDevice(hx5test::kPc1Slot).StoreInto(mirror);
  rows.RemoveInvalidNodeRows(mirror);
  ASSERT_EQ(rows.ItemCount(), 1);
  EXPECT_EQ(rows.Row(0).key, hub);
}

// 0x80000005 sorts as 5 and so comes after 3, whereas read as a signed number it would come first.
// "b" stays before "a" because equal keys keep their order and the text is not compared.
TEST(LabelListCtrlTest, SortOrdersByKeyWithoutBit31AndKeepsEqualKeysInPlace) {
  CLabelListCtrl rows;
  rows.AppendItem("device", 0x80000005);
  rows.AppendItem("b", 3);
  rows.AppendItem("a", 3);
  rows.AppendItem("one", 1);
  rows.SortByKey();
  std::vector<std::string> texts;
  for (const LabelListRow& row : rows.Rows()) texts.push_back(row.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "b", "a", "device"}));
}

TEST(LabelListCtrlTest, ShowingComposedRowsWritesOnlyThoseThatDiffer) {
  // Builds a fresh list of the given length, never shorter than two rows. Keys equal the row
  // indexes, so lists of different length agree in key wherever they overlap.
  auto composed = [](const char* second, int rows) {
    CLabelListCtrl list;
    list.AppendItem("head", 0);
    list.AppendItem(second, 1);
    for (int extra = 2; extra < rows; ++extra) list.AppendItem("x", static_cast<std::uint32_t>(extra));
    return list;
  };
  CLabelListCtrl shown;
  RecordingObserver observer;
  shown.SetObserver(&observer);
  shown.ShowRowsOf(composed("a", 3));
  EXPECT_EQ(observer.events, (std::vector<std::string>{"+0", "+1", "+2"}));
  // Each step is compared with the rows the previous one left. Going from 3 rows to 2 reports only
  // "-2", and from 2 to 4 only "+2" and "+3", while equal rows report nothing.
  const struct {
    const char* second;
    int rows;
    std::vector<std::string> events;
  } steps[] = {{"a", 3, {}}, {"b", 3, {"=1"}}, {"b", 2, {"-2"}}, {"b", 4, {"+2", "+3"}}};
  for (const auto& step : steps) {
    observer.events.clear();
    shown.ShowRowsOf(composed(step.second, step.rows));
    EXPECT_EQ(observer.events, step.events) << step.second << step.rows;
    EXPECT_EQ(shown.Rows(), composed(step.second, step.rows).Rows());
  }
}

TEST(LabelListViewTest, TheWidgetFollowsTheRows) {
  CLabelListCtrl rows;
  rows.AppendItem("first", 1);
  // The list already holds a row when the view is built, so the view has to take over existing
  // rows as well as follow later changes.
  CLabelListView view(rows, 2301, {{"状態", 80}, {"接続機器種別", 160}, {"名称", 240}}, {QPixmap(16, 16)}, nullptr);
  EXPECT_EQ(view.objectName(), "2301");
  EXPECT_FALSE(view.isHeaderHidden());
  ASSERT_EQ(view.topLevelItemCount(), 1);
  rows.SetItemTextImage(2, "通信異常", 0);
  rows.SetSubItemText(2, 2, "MEMBER");
  ASSERT_EQ(view.topLevelItemCount(), 2);
  EXPECT_EQ(view.ShownText(1, 0), "通信異常");
  EXPECT_EQ(view.ShownText(1, 2), "MEMBER");
  // Image 0 is an index into the pixmaps given to the view, here the single one, so the icon must
  // not be null.
  EXPECT_FALSE(view.topLevelItem(1)->icon(0).isNull());
  rows.DeleteItemByData(1);
  ASSERT_EQ(view.topLevelItemCount(), 1);
  // After the deletion the view's row 0 has to be the former row 1, so items shift just as the
  // rows do.
  EXPECT_EQ(view.ShownText(0, 0), "通信異常");
}

}  // namespace
