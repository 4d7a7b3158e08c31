// The information pages registered with the tab view: the node chooses
// the page, a reload reaches the page on screen and rewrites only its
// changed row, and a cell without a page of its own shows page 3000.
#include "console/pages/status/information_pages.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/pages/status/label_list_view.h"
#include "tests/console/views/fixture_mirror.h"

namespace {

using namespace hx5console;
using hx5test::NodeKey;

// Stands in for both interfaces the tab view is built with, so the fixture passes the same object
// twice. Its answers let everything through: SkipQuery is false and AskOkCancel is true, so no
// page change stops on a question.
class Host : public ITabViewHost, public IPageServices {
 public:
  void ForgetWaitingPage() override {}
  void SetNodeChangePermitted(bool) override {}
  void SetResourceRefused(bool) override {}
  void RefuseModeChange() override {}
  bool SkipQuery() const override { return false; }
  void FocusPane(char) override {}
  void ShowMessage(const std::string&, unsigned) override {}
  std::optional<CNodeKey> TreeSelection() const override { return selection; }
  void PageOnScreenChanged(CConsolePage*) override {}
  bool AskOkCancel(const std::string&) override { return true; }
  void ShowHelp(unsigned context) override { helps.push_back(context); }
  std::optional<CNodeKey> selection;
  std::vector<unsigned> helps;
};

// The one starting record for every test here. A test that stores it again with a single extra
// setting therefore changes just that setting, which is what makes a count of one rewritten row
// meaningful.
hx5test::MirrorBuilder Group() {
  hx5test::MirrorBuilder builder = hx5test::GroupA();
  builder.DeviceType(hx5test::kCtrlSlot, 12).DeviceType(hx5test::kPc1Slot, 20).DeviceType(hx5test::kHubSlot, 50);
  return builder;
}

class InformationPagesTest : public testing::Test {
 protected:
  // The order matters: the mirror is filled before the view is built on it, and the pages are
  // registered before Start, which needs them to have something to show.
  InformationPagesTest() {
    Group().StoreInto(live_);
    view_ = std::make_unique<CHXQTTabView>(live_, host_, host_, [](int, int, int) { return true; });
    pages_.RegisterWith(*view_);
    view_->Start();
    Settle();
  }
  static void Settle() { QCoreApplication::processEvents(); }
  // The tree's selection is set before PageStart, so the view gets the same node whether it uses
  // the argument or asks the host.
  void Select(CNodeKey key) {
    host_.selection = key;
    view_->PageStart(key);
    Settle();
  }

  // Members are destroyed in reverse order, so the view goes first, then the pages registered with
  // it, and the mirror that both refer to goes last.
  CMngData live_;
  Host host_;
  CInformationPages pages_{live_};
  std::unique_ptr<CHXQTTabView> view_;
};

TEST_F(InformationPagesTest, EachNodeShowsItsInformationPage) {
  const struct {
    CNodeKey key;
    int page;
  } cases[] = {{NodeKey(kLevelUpsGroup), 3005},
               {NodeKey(kLevelUps), 3006},
               {NodeKey(kLevelWholeSegment, 0), 3008},
               {NodeKey(kLevelSegment, 1), 3008},
               {NodeKey(kLevelControllerDevice, 0, hx5test::kCtrlSlot), 3011},
               {NodeKey(kLevelOtherDevice, 1, hx5test::kPc1Slot), 3011}};
  for (const auto& c : cases) {
    Select(c.key);
    ASSERT_NE(view_->CurrentPage(), nullptr);
    EXPECT_EQ(view_->CurrentPage()->DialogId(), c.page) << c.key.Level();
  }
  // The loop's last case leaves the device page on the PC1 slot, whose type 20 was set in Group.
  // These two checks depend on that case staying last.
  EXPECT_EQ(pages_.device.Title(), "接続機器管理情報");
  EXPECT_EQ(pages_.device.List().Row(0).text, PadLabel("接続機器種別") + "ｺﾝﾋﾟｭｰﾀ");
}

TEST_F(InformationPagesTest, AReloadRewritesOnlyTheChangedRowOfThePageOnScreen) {
  Select(NodeKey(kLevelSegment, 1));
  auto* list = pages_.segment.Window()->findChild<CLabelListView*>("2301");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->topLevelItemCount(), 2);
  // The count is taken after the page is filled, so the rows written on opening stay out of the
  // comparison.
  const int before = pages_.segment.List().WriteCount();
  // Same group, but with the member device in state 31. Only the segment page's first row depends
  // on it: its text becomes 通信異常 and its image 15.
  Group().DeviceState(hx5test::kMemberSlot, 31).StoreInto(live_);
  view_->ConfigReloaded(0);
  Settle();
  EXPECT_EQ(pages_.segment.List().WriteCount(), before + 1);
  EXPECT_EQ(list->ShownText(0, 0), "通信異常");
  EXPECT_EQ(pages_.segment.List().Row(0).image, 15);
}

TEST_F(InformationPagesTest, AUpsWithContactSignalsShowsTheSelectionPageInControlMode) {
  // The interface type is stored before the node is selected, so the page choice for control mode
  // already sees it.
  Group().UpsInterface(1).StoreInto(live_);
  Select(NodeKey(kLevelUps));
  view_->SetMode(kModeControl);
  Settle();
  ASSERT_EQ(view_->CurrentPage(), &pages_.selection);
  EXPECT_EQ(pages_.selection.Message(), "ｼｬｯﾄﾀﾞｳﾝ/ﾘﾌﾞｰﾄは行えません｡");
  EXPECT_EQ(pages_.selection.Icon(), 0);
  EXPECT_EQ(pages_.selection.HelpContext(), 0x20206u);
  // The tab view's own fall-back is this page too.
  EXPECT_EQ(view_->LookupPage(kModeControl, kLevelSegment, 0), &pages_.selection);
}

}  // namespace
