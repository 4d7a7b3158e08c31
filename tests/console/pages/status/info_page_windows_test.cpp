// The information pages' windows, offscreen: the lists show the page's
// rows, a reload redraws only the changed row, the headings, the Help
// button's context, and pictures of each page for a reviewer.
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/pages/status/current_selection_page.h"
#include "console/pages/status/device_info_page.h"
#include "console/pages/status/group_info_page.h"
#include "console/pages/status/label_list_view.h"
#include "console/pages/status/segment_info_page.h"
#include "console/pages/status/ups_info_page.h"
#include "tests/console/views/fixture_mirror.h"
#include "tests/support/qt/qt_test_app.h"

namespace {

using namespace hx5console;
using hx5test::NodeKey;

// Stands in for the page's host. It agrees to every question and keeps the help contexts in call
// order, so comparing the whole vector also checks how often Help was asked for.
class HelpRecorder : public IPageServices {
 public:
  bool AskOkCancel(const std::string&) override { return true; }
  void ShowHelp(unsigned context) override { helps.push_back(context); }
  void FocusPane(char) override {}
  std::vector<unsigned> helps;
};

hx5test::MirrorBuilder Group(int interfaceType = 0) {
  hx5test::MirrorBuilder builder = hx5test::GroupA();
  builder.DeviceType(hx5test::kCtrlSlot, 12).DeviceType(hx5test::kPc1Slot, 20).DeviceType(hx5test::kHubSlot, 50);
  // The arguments are slot, kind, segment and name. Kinds 14 and 18 are added so that the device
  // page can be shown for their levels too.
  builder.Device(4, 14, 2, "K14").Device(5, 18, 2, "K18");
  builder.ControllerTexts("Linux", "HX5Agent 2.86", "192.0.2.10").UpsNumbers("SN-0001", "PN-5000", "FW-1.2");
  // Interface type 0 shows the ratings, type 1 hides them. The ratings are stored either way, so a
  // missing row comes from the type and not from missing data.
  builder.UpsInterface(interfaceType).Ratings(5000, 100, 50, 100, 50, 4500);
  return builder;
}

// A page shown in a host of the tab view's size.
class PageWindow {
 public:
  // The services are attached before the window is created, and the host is shown because Qt
  // reports a child as visible only when its parents are. The page is held by reference and must
  // outlive this object, so tests declare it first.
  explicit PageWindow(CConsolePage& page) : page_(page) {
    host_.resize(640, 420);
    page.AttachServices(&services_);
    EXPECT_TRUE(page.CreatePageWindow(&host_));
    page.Window()->resize(host_.size());
    host_.show();
    QCoreApplication::processEvents();
  }
  // Runs before the members are destroyed, so the page drops its window while the host and the
  // services still exist. Otherwise the host, as Qt parent, would delete the window behind the
  // page's back.
  ~PageWindow() { page_.DestroyPageWindow(); }
  template <typename T>
  T* Child(int id) const {
    // Controls carry their number as object name, so 2301 is looked up as "2301". The result is
    // null when no control has that name and type.
    return page_.Window()->findChild<T*>(QString::number(id));
  }
  // Pending events are handled first so that the grab shows the latest state. Without an output
  // folder it returns quietly and the test's other checks still run. The ASSERT leaves only this
  // helper, not the calling test.
  void Save(const QString& name) {
    QCoreApplication::processEvents();
    const QString dir = hx5test::RenderingsDir();
    if (dir.isEmpty()) return;
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(page_.Window()->grab().save(dir + "/" + name)) << name.toStdString();
  }
  HelpRecorder services_;

 private:
  CConsolePage& page_;
  QWidget host_;
};

TEST(InfoPageWindowTest, TheSegmentListRedrawsOnlyTheChangedRow) {
  CMngData live;
  Group().StoreInto(live);
  CSegmentInfoPage page(live);
  PageWindow window(page);
  const std::uint32_t segment1 = NodeKey(kLevelSegment, 1).Value();
  page.OnConfigChanged(segment1);
  auto* list = window.Child<CLabelListView>(2301);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->ShownText(0, 1), "ZEDude(ﾒﾝﾊﾞ)");
  EXPECT_EQ(list->ShownText(1, 2), "PC1");
  window.Save("info_segment_3008.png");
  // Keeps the item's address. Finding the same pointer after the reload shows that the row was
  // left in place rather than rebuilt.
  const QTreeWidgetItem* pc1 = list->topLevelItem(1);
  // Builds the whole group again with one state changed and stores it into the mirror the page
  // already refers to. The page takes it up at the next OnConfigChanged.
  Group().DeviceState(hx5test::kMemberSlot, 31).StoreInto(live);
  page.OnConfigChanged(segment1);
  EXPECT_EQ(list->ShownText(0, 0), "通信異常");
  EXPECT_EQ(list->topLevelItem(1), pc1) << "the other row's item stays";
  window.Child<QPushButton>(7000)->click();
  EXPECT_EQ(window.services_.helps, std::vector<unsigned>{0x20108});
}

TEST(InfoPageWindowTest, GroupAndUpsPagesInTheirFixedPitchRows) {
  const struct {
    // One type for each row layout: all ratings, ratings without frequencies, and none.
    int interfaceType;
    const char* name;
  } upsCases[] = {
      {0, "info_ups_3006_ratings.png"}, {10, "info_ups_3006_type10.png"}, {1, "info_ups_3006_no_ratings.png"}};
  for (const auto& c : upsCases) {
    CMngData live;
    Group(c.interfaceType).StoreInto(live);
    CUpsInfoPage page(live);
    PageWindow window(page);
    page.OnConfigChanged(NodeKey(kLevelUps).Value());
    // Compares the widget with the page's own list; the row counts themselves are checked in the
    // tests without windows.
    EXPECT_EQ(window.Child<CLabelListView>(2301)->topLevelItemCount(), page.List().ItemCount());
    window.Save(c.name);
  }
  CMngData live;
  Group().StoreInto(live);
  CGroupInfoPage page(live);
  PageWindow window(page);
  page.OnConfigChanged(NodeKey(kLevelUpsGroup).Value());
  auto* list = window.Child<CLabelListView>(2301);
  // Twelve fixed rows and one for the group's single member, which comes last at index 12.
  ASSERT_EQ(list->topLevelItemCount(), 13);
  EXPECT_EQ(list->ShownText(12, 0), "MEMBER");
  EXPECT_TRUE(list->isHeaderHidden());
  window.Save("info_group_3005.png");
}

TEST(InfoPageWindowTest, TheDevicePageForEachDeviceLevel) {
  CMngData live;
  Group().StoreInto(live);
  CDeviceInfoPage page(live);
  PageWindow window(page);
  // The order matters: the last two levels do not set a title, so they show the one left by the
  // other-device case before them.
  const struct {
    CNodeKey key;
    const char* title;
  } cases[] = {{NodeKey(kLevelControllerDevice, 0, hx5test::kCtrlSlot), "ZEDude(ｺﾝﾄﾛｰﾗ)管理情報"},
               {NodeKey(kLevelMemberDevice, 1, hx5test::kMemberSlot), "ZEDude(ﾒﾝﾊﾞ)管理情報"},
               {NodeKey(kLevelOtherDevice, 1, hx5test::kPc1Slot), "接続機器管理情報"},
               {NodeKey(kLevelKind14Device, 2, 4), "接続機器管理情報"},
               {NodeKey(kLevelKind18Device, 2, 5), "接続機器管理情報"}};
  for (const auto& c : cases) {
    page.OnPageStart(c.key.Value());
    page.OnConfigChanged(c.key.Value());
    // The label holds a QString, so Cp932 converts it for comparison with the narrow text in the
    // table.
    EXPECT_EQ(hx5test::Cp932(window.Child<QLabel>(1031)->text()), c.title);
    EXPECT_FALSE(window.Child<QLabel>(2021)->pixmap().isNull());
    window.Save(QString("info_device_3011_level%1.png").arg(c.key.Level()));
  }
  window.Child<QPushButton>(7000)->click();
  EXPECT_EQ(window.services_.helps, std::vector<unsigned>{0x20104});
}

TEST(InfoPageWindowTest, TheSelectionPageForEachModeAndTab) {
  CMngData live;
  Group(1).StoreInto(live);
  CCurrentSelectionPage page(live);
  PageWindow window(page);
  page.OnPageStart(NodeKey(kLevelUps).Value());
  // Tabs per mode, 13 pictures in all.
  const int tabs[] = {5, 6, 2};
  for (int mode = 0; mode < 3; ++mode) {
    for (int tab = 0; tab < tabs[mode]; ++tab) {
      // The mode travels in the upper 16 bits and the tab in the lower ones, so mode 1 with tab 3
      // is 0x10003.
      page.OnPageTab((mode << 16) | tab);
      EXPECT_EQ(hx5test::Cp932(window.Child<QLabel>(1063)->text()), page.Message());
      // Icon 0 means the message has no icon, and the button that shows it is then hidden.
      EXPECT_EQ(window.Child<QPushButton>(1135)->isVisible(), page.Icon() != 0) << mode << "/" << tab;
      EXPECT_FALSE(window.Child<QPushButton>(1133)->isEnabled());
      window.Save(QString("info_selection_3000_mode%1_tab%2.png").arg(mode).arg(tab));
    }
  }
  page.OnPageTab((1 << 16) | 3);
  window.Child<QPushButton>(7000)->click();
  EXPECT_EQ(window.services_.helps, std::vector<unsigned>{0x20203});
}

}  // namespace
