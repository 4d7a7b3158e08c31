// The console's tree: nodes built from the mirror and updated in place on
// each reload, pictures by node kind and state, and the question put to
// the frame before the selection moves.
#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/data/mng_data.h"
#include "console/views/left_view.h"
#include "console/views/tree_images.h"
#include "support/qt/qt_test_app.h"
#include "console/views/fixture_mirror.h"

namespace {

using hx5console::CHXQTLeftView;
using hx5console::TreeImageIndex;
using hx5test::GroupA;

// Feeds fixture configurations to the console's tree and compares the resulting items, pictures,
// selection and host calls with fixed expectations. A test shapes a MirrorBuilder, the fixture's
// Reload stores it into the live data and then tells the tree, and the tree answers through
// RecordingHost, whose flags script a veto or a resource refusal. Nodes are looked up by key
// instead of by position, so an expectation still holds when siblings move. The host's counters
// run on across reloads, so a test that counts one step resets them after the first build.
CNodeKey Key(std::uint32_t level, int segmentSlot = 0, int deviceSlot = 0) {
  return hx5test::NodeKey(level, segmentSlot, deviceSlot);
}

// Stands in for the frame. It answers from two flags and logs what the tree asks and reports, so a
// test can tell a move that was asked about (queries) from one that took place (changes).
class RecordingHost : public hx5console::ITreeHost {
 public:
  // True means the change is refused. The key is logged before the answer, so vetoed moves count
  // in queries as well.
  bool QueryNodeChange(const CNodeKey& newKey) override {
    queries.push_back(newKey);
    return refuse;
  }
  void ForgetWaitingPage() override { ++forgets; }
  void SetSkipQuery(bool on) override { skipQuery = on; }
  bool ResourceRefused() const override { return resourceRefused; }
  void StartPageTick() override { ++ticksStarted; }
  void SelectionChanged(const CNodeKey& key) override { changes.push_back(key); }

  bool refuse = false;
  bool resourceRefused = false;
  // Optional, so that a tree which did not call SetSkipQuery (nullopt) differs from one that
  // called it with false; a comparison with false fails on nullopt.
  std::optional<bool> skipQuery;
  std::vector<CNodeKey> queries;
  std::vector<CNodeKey> changes;
  int forgets = 0;
  int ticksStarted = 0;
};

// One line per item, indented by depth: "text [image]".
void Describe(const QTreeWidgetItem* item, int depth, std::vector<std::string>& lines) {
  // Two spaces per level: a segment at depth 2 starts with four. The image number is read from the
  // item's data role, because a QIcon cannot be compared with an expected picture.
  lines.push_back(std::string(static_cast<std::size_t>(2 * depth), ' ') + hx5test::Cp932(item->text(0)) + " [" +
                  std::to_string(item->data(0, CHXQTLeftView::kImageRole).toInt()) + "]");
  for (int i = 0; i < item->childCount(); ++i) Describe(item->child(i), depth + 1, lines);
}

// Walks each root depth first, parent before children, so one comparison of vectors checks
// nesting, order, text and picture together.
std::vector<std::string> Describe(const CHXQTLeftView& tree) {
  std::vector<std::string> lines;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) Describe(tree.topLevelItem(i), 0, lines);
  return lines;
}

class LeftView : public testing::Test {
 protected:
  void Reload(const hx5test::MirrorBuilder& builder, int code) {
    // The data must be stored first, since the tree takes its nodes from live when told of the
    // reload. The builder is only read, so a test can alter it further and reload again.
    builder.StoreInto(live);
    tree.ConfigReloaded(code);
  }

  // live and host come before tree because members are built in declaration order and destroyed in
  // reverse: the tree is given both and has to go first.
  CMngData live;
  RecordingHost host;
  CHXQTLeftView tree{live, host};
};

TEST(TreeImages, ByNodeKindAndState) {
  // The rows include states with no picture of their own: group state 1 gives 20 like state 0, and
  // UPS state 99 gives 34, the picture a freshly built UPS shows. Unlisted kinds still react to
  // state, as kind 99 gives 58 for state 0 and 59 for state 20. The domain level has no picture,
  // hence -1.
  struct Case {
    std::uint32_t level;
    int state, kind, image;
  } cases[] = {
      {kLevelUpsGroup, 0, 0, 20},        {kLevelUpsGroup, 10, 0, 21},      {kLevelUpsGroup, 31, 0, 25},
      {kLevelUpsGroup, 1, 0, 20},        {kLevelUps, 11, 0, 36},           {kLevelUps, 21, 0, 38},
      {kLevelUps, 99, 0, 34},            {kLevelWholeSegment, 20, 0, 41},  {kLevelWholeSegment, 10, 0, 40},
      {kLevelSegment, 21, 0, 45},        {kLevelSegment, 31, 0, 43},       {kLevelControllerDevice, 0, 12, 26},
      {kLevelControllerDevice, 31, 12, 29}, {kLevelMemberDevice, 20, 13, 31}, {kLevelOtherDevice, 1, 10, 6},
      {kLevelOtherDevice, 17, 10, 8},    {kLevelOtherDevice, 10, 17, 73},  {kLevelOtherDevice, 20, 17, 71},
      {kLevelOtherDevice, 0, 20, 46},    {kLevelOtherDevice, 20, 50, 53},  {kLevelOtherDevice, 31, 22, 97},
      {kLevelOtherDevice, 21, 19, 84},   {kLevelOtherDevice, 0, 99, 58},   {kLevelOtherDevice, 20, 99, 59},
      {kLevelKind14Device, 0, 14, 62},   {kLevelKind14Device, 11, 14, 64}, {kLevelKind14Device, 5, 14, 62},
      {kLevelKind18Device, 0, 18, 74},   {kLevelKind18Device, 31, 18, 79}, {kLevelDomain, 0, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TreeImageIndex(c.level, c.state, c.kind), c.image) << c.level << "/" << c.state << "/" << c.kind;
  }
}

TEST(TreeImages, DeviceLevelsByKind) {
  // Kinds 12, 13, 14 and 18 each have a level of their own; 20 and 0 stand for the rest, which
  // share kLevelOtherDevice.
  const std::pair<int, std::uint32_t> cases[] = {{12, kLevelControllerDevice}, {13, kLevelMemberDevice},
                                                 {14, kLevelKind14Device},     {18, kLevelKind18Device},
                                                 {20, kLevelOtherDevice},      {0, kLevelOtherDevice}};
  for (const auto& [kind, level] : cases) EXPECT_EQ(hx5console::DeviceNodeLevel(kind), level) << kind;
}

TEST_F(LeftView, BuildsGroupUpsSegmentsAndDevices) {
  Reload(GroupA(), 113);
  EXPECT_EQ(Describe(tree), (std::vector<std::string>{
                                "GRP-A [20]",
                                "  UPS-A [34]",
                                "    負荷ｾｸﾞﾒﾝﾄ全体 [40]",
                                "      CTRL [26]",
                                "    負荷ｾｸﾞﾒﾝﾄ 1 [43]",
                                "      MEMBER [30]",
                                "      PC1 [46]",
                                "    負荷ｾｸﾞﾒﾝﾄ 2 [43]",
                                "      HUB [52]",
                            }));
  // A device key carries its segment slot as well as its own slot, while the segment's key has the
  // segment slot alone.
  const QTreeWidgetItem* hub = tree.FindItem(Key(kLevelOtherDevice, 2, hx5test::kHubSlot));
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(hub->parent(), tree.FindItem(Key(kLevelSegment, 2)));
  // Items without children are exempt, because an item with nothing to open need not be marked
  // expanded.
  for (QTreeWidgetItemIterator it(&tree); *it != nullptr; ++it) EXPECT_TRUE((*it)->isExpanded() || (*it)->childCount() == 0);
  EXPECT_TRUE(tree.isHeaderHidden());
  EXPECT_EQ(tree.iconSize(), QSize(16, 16));
  // The first root item selected, unasked.
  EXPECT_EQ(tree.SelectedKey(), Key(kLevelUpsGroup));
  // The first selection is reported in changes but not put to the host as a question.
  EXPECT_TRUE(host.queries.empty());
  EXPECT_EQ(host.ticksStarted, 1);
  EXPECT_EQ(host.forgets, 1);
  EXPECT_EQ(host.skipQuery, false);
  EXPECT_EQ(host.changes, std::vector<CNodeKey>{Key(kLevelUpsGroup)});
}

TEST_F(LeftView, DevicesSortByLevelThenSlot) {
  // Slots in an order the levels reverse: other kinds after the member.
  auto builder = GroupA();
  // K18 has slot 6 and K14 slot 7, so sorting by slot alone would put K18 first; the level has to
  // decide before the slot. MEMBER and MEMBER-2 share a level, and there the slot decides.
  builder.Device(5, 13, 1, "MEMBER-2").Device(6, 18, 1, "K18").Device(7, 14, 1, "K14");
  Reload(builder, 113);
  const QTreeWidgetItem* segment = tree.FindItem(Key(kLevelSegment, 1));
  ASSERT_NE(segment, nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < segment->childCount(); ++i) names.push_back(hx5test::Cp932(segment->child(i)->text(0)));
  EXPECT_EQ(names, (std::vector<std::string>{"MEMBER", "MEMBER-2", "PC1", "K14", "K18"}));
}

TEST_F(LeftView, AGroupWithoutItsOwnNodePutsTheUpsAtTheRoot) {
  // The zero flag removes only the group's node. The record stays valid, so the UPS is still
  // built, becomes the root and takes the first selection.
  Reload(GroupA().Group("GRP-A", 0), 113);
  ASSERT_EQ(tree.topLevelItemCount(), 1);
  EXPECT_EQ(CHXQTLeftView::KeyOf(tree.topLevelItem(0)), Key(kLevelUps));
  EXPECT_EQ(tree.FindItem(Key(kLevelUpsGroup)), nullptr);
  EXPECT_EQ(tree.SelectedKey(), Key(kLevelUps));
}

TEST_F(LeftView, WithoutAValidGroupNothingChanges) {
  // An invalid group record is different from a group without a node: nothing is built at all, and
  // SelectedKey has no value.
  Reload(GroupA().GroupValid(0), 113);
  EXPECT_FALSE(tree.HasItems());
  EXPECT_EQ(tree.SelectedKey(), std::nullopt);

  Reload(GroupA(), 113);
  const std::vector<std::string> built = Describe(tree);
  // The same invalid record now meets a filled tree, which must stay as it was instead of being
  // emptied.
  Reload(GroupA().GroupValid(0), 143);
  EXPECT_EQ(Describe(tree), built);
}

TEST_F(LeftView, StateReloadKeepsSelectionAndExpansionAndChangesIcons) {
  auto builder = GroupA();
  Reload(builder, 113);
  const CNodeKey pc1 = Key(kLevelOtherDevice, 1, hx5test::kPc1Slot);
  ASSERT_TRUE(tree.SelectKey(pc1));
  // The pointer is kept to show that the reload updates this item; a rebuilt tree would give
  // another one for the same key.
  QTreeWidgetItem* item = tree.FindItem(pc1);
  tree.FindItem(Key(kLevelSegment, 2))->setExpanded(false);
  // SelectKey has just logged a change. Once that is cleared, an empty list after the reload means
  // the reload reported none.
  host.changes.clear();

  // State 20 takes PC1's picture from 46 to 47, and state 10 takes the UPS from 34 to 35.
  Reload(builder.DeviceState(hx5test::kPc1Slot, 20).UpsState(10), 143);
  EXPECT_EQ(tree.FindItem(pc1), item);  // the same item, updated in place
  EXPECT_EQ(tree.SelectedKey(), pc1);
  EXPECT_EQ(item->data(0, CHXQTLeftView::kImageRole).toInt(), 47);
  EXPECT_EQ(tree.FindItem(Key(kLevelUps))->data(0, CHXQTLeftView::kImageRole).toInt(), 35);
  EXPECT_TRUE(host.changes.empty());
  EXPECT_EQ(host.ticksStarted, 1);  // only the fetch's reload starts the tick
}

TEST_F(LeftView, AVanishedSegmentTakesItsDevicesAlong) {
  auto builder = GroupA();
  Reload(builder, 113);
  // The builder keeps its earlier edits, so each reload here removes something more. The test
  // drops no device at this step, yet the hub must go with its segment.
  Reload(builder.DropSegment(2), 143);
  EXPECT_EQ(tree.FindItem(Key(kLevelSegment, 2)), nullptr);
  EXPECT_EQ(tree.FindItem(Key(kLevelOtherDevice, 2, hx5test::kHubSlot)), nullptr);
  EXPECT_NE(tree.FindItem(Key(kLevelSegment, 1)), nullptr);

  Reload(builder.Segment(1, 0, 0), 143);  // record no longer valid
  EXPECT_EQ(tree.FindItem(Key(kLevelSegment, 1)), nullptr);
  EXPECT_EQ(tree.FindItem(Key(kLevelMemberDevice, 1, hx5test::kMemberSlot)), nullptr);

  // CTRL is the only device under the whole segment, so this also shows that a segment node stays
  // when its last device leaves.
  Reload(builder.DropDevice(hx5test::kCtrlSlot), 143);
  EXPECT_EQ(tree.FindItem(Key(kLevelControllerDevice, 0, hx5test::kCtrlSlot)), nullptr);
  EXPECT_NE(tree.FindItem(Key(kLevelWholeSegment, 0)), nullptr);
}

TEST_F(LeftView, AGrantedChangeIsAskedOnce) {
  Reload(GroupA(), 113);
  // The build has already called ForgetWaitingPage once; from zero, the count of 1 below belongs
  // to the granted move alone.
  host.forgets = 0;
  const CNodeKey ups = Key(kLevelUps);
  ASSERT_TRUE(tree.SelectKey(ups));
  EXPECT_EQ(host.queries, std::vector<CNodeKey>{ups});
  EXPECT_EQ(tree.SelectedKey(), ups);
  EXPECT_EQ(host.forgets, 1);
  EXPECT_EQ(host.changes.back(), ups);
}

TEST_F(LeftView, AVetoKeepsTheSelection) {
  Reload(GroupA(), 113);
  host.forgets = 0;
  host.changes.clear();
  host.refuse = true;
  const CNodeKey hub = Key(kLevelOtherDevice, 2, hx5test::kHubSlot);
  // SelectKey returns true although the host refuses, so its result does not tell whether the
  // selection moved. Check SelectedKey for that.
  ASSERT_TRUE(tree.SelectKey(hub));
  EXPECT_EQ(host.queries, std::vector<CNodeKey>{hub});
  EXPECT_EQ(tree.SelectedKey(), Key(kLevelUpsGroup));
  // Qt keeps the current item and the highlighted items separately, so both have to be back on the
  // group.
  EXPECT_EQ(tree.selectedItems(), QList<QTreeWidgetItem*>{tree.FindItem(Key(kLevelUpsGroup))});
  EXPECT_EQ(host.forgets, 0);  // the frame keeps its waiting page
  EXPECT_TRUE(host.changes.empty());
}

TEST_F(LeftView, AVetoedClickSelectsNothingElse) {
  // The tree is not shown, so it gets a size here to lay out its rows and give visualItemRect a
  // usable rectangle.
  tree.resize(300, 400);
  Reload(GroupA(), 113);
  host.refuse = true;
  const QTreeWidgetItem* hub = tree.FindItem(Key(kLevelOtherDevice, 2, hx5test::kHubSlot));
  // visualItemRect works in viewport coordinates, which is why the events go to the viewport and
  // not to the tree itself.
  const QPoint at = tree.visualItemRect(hub).center();
  QMouseEvent press(QEvent::MouseButtonPress, at, tree.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, tree.viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(tree.viewport(), &press);
  QApplication::sendEvent(tree.viewport(), &release);
  // Press and release together make one question, not one each.
  EXPECT_EQ(host.queries.size(), 1u);
  EXPECT_EQ(tree.SelectedKey(), Key(kLevelUpsGroup));
  EXPECT_EQ(tree.selectedItems(), QList<QTreeWidgetItem*>{tree.FindItem(Key(kLevelUpsGroup))});

  host.refuse = false;
  // The same click at the same point now selects the hub, which proves that the vetoed click
  // really hit it.
  QApplication::sendEvent(tree.viewport(), &press);
  QApplication::sendEvent(tree.viewport(), &release);
  EXPECT_EQ(tree.SelectedKey(), Key(kLevelOtherDevice, 2, hx5test::kHubSlot));
  EXPECT_EQ(tree.selectedItems().size(), 1);
}

TEST_F(LeftView, AFetchThatKeepsTheSelectionAsksAgain) {
  Reload(GroupA(), 113);  // the first selection went unasked
  ASSERT_TRUE(tree.SelectKey(Key(kLevelUps)));
  ASSERT_EQ(host.queries.size(), 1u);
  // The selection survives the next fetch; the following move is a user's.
  Reload(GroupA(), 113);
  EXPECT_EQ(tree.SelectedKey(), Key(kLevelUps));
  ASSERT_TRUE(tree.SelectKey(Key(kLevelWholeSegment)));
  // Had the second fetch left its unasked first selection pending, this move would have used it up
  // and the count would still be 1.
  EXPECT_EQ(host.queries.size(), 2u);
}

TEST_F(LeftView, ResourceRefusalPutsTheRememberedItemBackUnasked) {
  Reload(GroupA(), 113);
  const CNodeKey segment = Key(kLevelSegment, 1);
  // refuse stays false: the question itself is granted, and the tree learns of the resource
  // refusal through ResourceRefused.
  host.resourceRefused = true;
  ASSERT_TRUE(tree.SelectKey(segment));
  EXPECT_EQ(tree.SelectedKey(), segment);  // the click moves the selection first
  ASSERT_EQ(host.queries.size(), 1u);

  tree.FocusHelp();  // the frame's answer to the refusal
  EXPECT_EQ(tree.SelectedKey(), Key(kLevelUpsGroup));
  // Going back must not raise a question, so the count stays at 1.
  EXPECT_EQ(host.queries.size(), 1u);

  host.resourceRefused = false;
  ASSERT_TRUE(tree.SelectKey(segment));
  // The next move is asked about again, so the unasked pass covered only the step back.
  EXPECT_EQ(host.queries.size(), 2u);
  EXPECT_EQ(tree.SelectedKey(), segment);
}

}  // namespace
