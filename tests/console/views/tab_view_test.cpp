// The tab view: which tabs a node enables in each mode, which page it
// shows, how a page's refusal or the resource check keeps a tab, a node or
// a mode, and the page contract's messages in their order.
#include "console/views/tab_view.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/data/mng_data.h"
#include "console/data/mng_records.h"
#include "console/dialogs/resource_check.h"

namespace {

using namespace hx5console;

// Drives the tab view with scripted pages, a fake host and a resource check, then looks at enabled
// tabs, the page on screen and the messages the page heard. A node arrives through PageStart, a
// tab through ChooseTab and a mode through SetMode; the view may ask the page and the resource
// check before it switches. Pages are registered before Start and have to outlive the view, which
// shows them but does not own them. Settle runs pending Qt events before a test reads results that
// may arrive later.
CNodeKey KeyOf(std::uint32_t level) {
  CNodeKey key;
  key.SetLevel(level);
  return key;
}

// A page that records what it was told and answers as scripted.
class RecordingPage : public CConsolePage {
 public:
  using CConsolePage::CConsolePage;
  // One entry per message in order of arrival, so a single comparison checks content and sequence.
  std::vector<std::string> heard;
  bool refuseTab = false, refuseNode = false, refuseMode = false, failCreate = false, refuseDestroy = false;
  int ticks = 0;

  // With failCreate set, the base call is skipped and no window comes into being.
  bool CreatePageWindow(QWidget* parent) override { return !failCreate && CConsolePage::CreatePageWindow(parent); }
  // A refusal returns before the base call, so the window stays as it is.
  bool DestroyPageWindow() override { return !refuseDestroy && CConsolePage::DestroyPageWindow(); }
  // The level sits in the key's top four bits; a shift by 28 leaves just that, 6 for a whole
  // segment.
  void OnPageStart(std::uint32_t key) override { heard.push_back("start " + std::to_string(key >> 28)); }
  void OnConfigChanged(std::uint32_t value) override { heard.push_back("changed " + std::to_string(value)); }
  void OnPageTab(int modeAndTab) override {
    // One integer carries both values, the mode in the upper 16 bits and the tab in the lower: 1
    // is mode 0, tab 1, logged as 0/1.
    heard.push_back("tab " + std::to_string(modeAndTab >> 16) + "/" + std::to_string(modeAndTab & 0xFFFF));
  }
  void OnPageTick() override { ++ticks; }
  // As in the other two queries, true means the page refuses.
  bool QueryTabChange() override { return refuseTab; }
  bool QueryNodeChange(std::uint32_t) override { return refuseNode; }
  bool QueryModeChange(int) override { return refuseMode; }

 protected:
  QWidget* MakeWindow(QWidget* parent) override { return new QWidget(parent); }
};

// One object plays both roles, so it is passed to the view twice. Its flags hold the last value
// the view set, and the counters add up over the whole test.
class FakeHost : public ITabViewHost, public IPageServices {
 public:
  void ForgetWaitingPage() override { ++forgotten; }
  void SetNodeChangePermitted(bool on) override { nodePermitted = on; }
  void SetResourceRefused(bool on) override { resourceRefused = on; }
  void RefuseModeChange() override { modeRefused = true; }
  // Read by the view before it asks a page about a node change; true lets the change pass without
  // asking.
  bool SkipQuery() const override { return skipQuery; }
  void FocusPane(char which) override { focus += which; }
  void ShowMessage(const std::string& text, unsigned) override { messages.push_back(text); }
  std::optional<CNodeKey> TreeSelection() const override { return selection; }
  void PageOnScreenChanged(CConsolePage* page) override { onScreen = page; }
  bool AskOkCancel(const std::string&) override { return true; }
  void ShowHelp(unsigned) override {}

  int forgotten = 0;
  bool nodePermitted = true, resourceRefused = false, modeRefused = false, skipQuery = false;
  std::string focus;
  std::vector<std::string> messages;
  std::optional<CNodeKey> selection;
  CConsolePage* onScreen = nullptr;
};

class TabViewTest : public testing::Test {
 protected:
  TabViewTest() {
    // The interface type decides which tabs a UPS enables, so the group record is in place before
    // the view exists.
    SetInterfaceType(2);
    view_ = std::make_unique<CHXQTTabView>(live_, host_, host_, [this](int mode, int from, int to) {
      checks_.push_back({mode, from, to});
      // Refuses only a mode 1 check for the chosen target page. The initial -1 matches no page, so
      // everything is granted until a test sets it.
      return !(mode == 1 && to == refusedPage_);
    });
    for (RecordingPage* page : {&groupInfo_, &upsInfo_, &segmentInfo_, &diagram_, &configMng_, &shutdown_, &selection_}) {
      view_->RegisterPage(*page);
    }
    view_->Start();
    Settle();
  }

  void SetInterfaceType(std::uint8_t type) {
    std::vector<std::uint8_t> group(wire::kGroupRecordSize, 0);
    group[mng_group::kValid] = 1;
    group[mng_group::kUpsInterfaceType] = type;
    live_.SetGroupRecord(group, 0);
  }
  static void Settle() { QCoreApplication::processEvents(); }
  void Select(std::uint32_t level) {
    // The host's tree selection and the key given to PageStart must name the same node, as they do
    // when a user selects one.
    host_.selection = KeyOf(level);
    view_->PageStart(KeyOf(level));
    Settle();
  }
  std::vector<bool> Enabled(int mode) {
    std::vector<bool> enabled;
    for (int tab = 0; tab < kTabCounts[static_cast<std::size_t>(mode)]; ++tab) {
      enabled.push_back(view_->TabControl(mode).IsTabEnabled(tab));
    }
    return enabled;
  }

  struct Check {
    int mode, from, to;
  };
  CMngData live_;
  FakeHost host_;
  RecordingPage groupInfo_{kPageGroupInfo}, upsInfo_{kPageUpsInfo}, segmentInfo_{kPageSegmentInfo},
      diagram_{kPageDiagram}, configMng_{kPageConfigMng}, shutdown_{kPageShutdown},
      selection_{kPageCurrentSelection};
  std::vector<Check> checks_;
  int refusedPage_ = -1;
  // Declared last, so it is destroyed first, while the pages, the host and the members its
  // callback uses still exist.
  std::unique_ptr<CHXQTTabView> view_;
};

TEST_F(TabViewTest, StartsOnTheGroupPageWithEveryTabDisabledAndTicks) {
  EXPECT_EQ(view_->CurrentPage(), &groupInfo_);
  EXPECT_EQ(host_.onScreen, &groupInfo_);
  EXPECT_EQ(Enabled(kModeDisplay), std::vector<bool>(5, false));
  // A new page hears start, changed and tab, in that order. With no node selected the key is 0.
  EXPECT_EQ(groupInfo_.heard, (std::vector<std::string>{"start 0", "changed 0", "tab 0/0"}));
  EXPECT_TRUE(view_->TickRunning());
  view_->OnTick();
  EXPECT_EQ(groupInfo_.ticks, 1);
}

TEST_F(TabViewTest, TabsByModeAndNodeLevel) {
  struct Case {
    int mode;
    std::uint32_t level;
    std::vector<bool> enabled;
  };
  const Case cases[] = {
      {kModeDisplay, kLevelUps, {true, true, true, true, true}},
      {kModeDisplay, kLevelSegment, {true, false, false, false, false}},
      {kModeDisplay, kLevelUpsGroup, {true, false, false, true, false}},
      {kModeSetting, kLevelSegment, {true, false, false, false, false, false}},
      {kModeSetting, kLevelMemberDevice, {true, false, false, false, true, false}},
      {kModeControl, kLevelSegment, {false, false}},
      {kModeControl, kLevelUps, {true, true}},
  };
  for (const Case& c : cases) {
    // Set before SetMode, because the view can ask the host for the selection while it changes
    // mode.
    host_.selection = KeyOf(c.level);
    view_->SetMode(c.mode);
    Select(c.level);
    EXPECT_EQ(Enabled(c.mode), c.enabled) << c.mode << " level " << c.level;
  }
}

TEST_F(TabViewTest, AUpsWithoutACommandInterfaceHasNoControlOrSchedulePages) {
  // With the fixture's type 2 a UPS enables both control tabs. Types 1 and 4 lose those and the
  // third setting tab, so control mode falls back to the selection page.
  for (std::uint8_t type : {1, 4}) {
    SetInterfaceType(type);
    host_.selection = KeyOf(kLevelUps);
    view_->SetMode(kModeControl);
    Select(kLevelUps);
    EXPECT_EQ(Enabled(kModeControl), (std::vector<bool>{false, false})) << int{type};
    EXPECT_EQ(view_->CurrentPage(), &selection_);
    view_->SetMode(kModeSetting);
    Select(kLevelUps);
    EXPECT_EQ(Enabled(kModeSetting), (std::vector<bool>{true, true, false, true, true, false})) << int{type};
  }
}

TEST_F(TabViewTest, TheSamePageForANewNodeIsStartedAgainWithoutANewWindow) {
  Select(kLevelSegment);
  QWidget* window = segmentInfo_.Window();
  ASSERT_NE(window, nullptr);
  segmentInfo_.heard.clear();
  Select(kLevelWholeSegment);
  EXPECT_EQ(segmentInfo_.Window(), window);
  // No tab message this time: the page stays on screen and only its node changes.
  EXPECT_EQ(segmentInfo_.heard, (std::vector<std::string>{"start 6", "changed " + std::to_string(KeyOf(6).Value())}));
  // Leaving it destroys its window; the object stays for the next showing.
  Select(kLevelUps);
  EXPECT_EQ(segmentInfo_.Window(), nullptr);
  EXPECT_EQ(view_->CurrentPage(), &upsInfo_);
}

TEST_F(TabViewTest, TabChoicesTheirRefusalsAndTheResourceCheck) {
  Select(kLevelUps);
  // Selecting the UPS ran checks of its own; without this the count below would include them.
  checks_.clear();
  view_->ChooseTab(1);
  Settle();
  EXPECT_EQ(view_->CurrentPage(), &diagram_);
  EXPECT_EQ(host_.forgotten, 1);
  ASSERT_EQ(checks_.size(), 2u);
  EXPECT_EQ(checks_[0].mode, 1);
  EXPECT_EQ(checks_[0].from, kPageUpsInfo);
  EXPECT_EQ(checks_[0].to, kPageDiagram);
  EXPECT_EQ(diagram_.heard.back(), "tab 0/1");

  diagram_.refuseTab = true;
  view_->ChooseTab(0);
  EXPECT_EQ(view_->CurrentTab(), 1);
  // The tab control may already have moved to the clicked tab, so it has to be set back along with
  // the view's own value.
  EXPECT_EQ(view_->CurrentTabControl().currentIndex(), 1);
  diagram_.refuseTab = false;

  // Here the page agrees and the resource check refuses, with the same outcome for the tab.
  refusedPage_ = kPageUpsInfo;
  view_->ChooseTab(0);
  EXPECT_EQ(view_->CurrentTab(), 1);
  EXPECT_EQ(view_->CurrentPage(), &diagram_);
}

TEST_F(TabViewTest, AChoiceOfADisabledTabMovesOnToTheNextEnabledOneOrStays) {
  Select(kLevelUpsGroup);  // display: tabs 0 and 3
  // Tabs 1 and 2 are disabled, so the search goes upward and stops at 3.
  view_->ChooseTab(1);
  EXPECT_EQ(view_->CurrentTab(), 3);
  // No enabled tab follows 4, and the search does not wrap round to 0, so tab 3 stays.
  view_->ChooseTab(4);
  EXPECT_EQ(view_->CurrentTab(), 3);
  EXPECT_EQ(view_->CurrentTabControl().currentIndex(), 3);
}

TEST_F(TabViewTest, NodeAndModeQueriesAskThePageAndTheResources) {
  Select(kLevelUps);
  upsInfo_.refuseNode = true;
  EXPECT_TRUE(view_->QueryNodeChange(KeyOf(kLevelSegment)));
  host_.skipQuery = true;
  // The page still refuses, but with skipQuery on it has no say.
  EXPECT_FALSE(view_->QueryNodeChange(KeyOf(kLevelSegment)));
  host_.skipQuery = false;
  upsInfo_.refuseNode = false;

  refusedPage_ = kPageSegmentInfo;
  EXPECT_TRUE(view_->QueryNodeChange(KeyOf(kLevelSegment)));
  // A resource refusal also tells the host, through both flags; the page's own refusal is seen
  // only in the return value.
  EXPECT_FALSE(host_.nodePermitted);
  EXPECT_TRUE(host_.resourceRefused);
  refusedPage_ = -1;
  EXPECT_FALSE(view_->QueryNodeChange(KeyOf(kLevelSegment)));
  EXPECT_TRUE(host_.nodePermitted);

  upsInfo_.refuseMode = true;
  EXPECT_TRUE(view_->QueryModeChange(kModeSetting));
  upsInfo_.refuseMode = false;
  refusedPage_ = kPageConfigMng;
  // Unlike the node query, a resource refusal returns false here and reaches the host through
  // RefuseModeChange, so a caller cannot rely on the result alone.
  EXPECT_FALSE(view_->QueryModeChange(kModeSetting));
  EXPECT_TRUE(host_.modeRefused);
}

TEST_F(TabViewTest, ReloadsReachThePageWithItsKeyAndTheConfigurationPageWithTheCode) {
  Select(kLevelUps);
  upsInfo_.heard.clear();
  view_->ConfigReloaded(143);
  Settle();
  EXPECT_EQ(upsInfo_.heard, (std::vector<std::string>{"changed " + std::to_string(KeyOf(kLevelUps).Value())}));
  view_->SetMode(kModeSetting);
  Settle();
  configMng_.heard.clear();
  view_->ConfigReloaded(143);
  Settle();
  // The configuration page gets the reload code itself, where the UPS page above got its node's
  // key.
  EXPECT_EQ(configMng_.heard, (std::vector<std::string>{"changed 143"}));
}

TEST_F(TabViewTest, APageThatCannotBeMadeGivesWayToTheSelectionPage) {
  diagram_.failCreate = true;
  Select(kLevelUps);
  view_->ChooseTab(1);
  EXPECT_EQ(view_->CurrentPage(), &selection_);
  // A page that refuses to go stays.
  selection_.refuseDestroy = true;
  view_->ChooseTab(0);
  EXPECT_EQ(view_->CurrentPage(), &selection_);
  // Lifted again so that the page lets its window go when the fixture is torn down.
  selection_.refuseDestroy = false;
}

TEST_F(TabViewTest, UnregisteredPagesShowAPlaceholderOfTheirId) {
  Select(kLevelUps);
  view_->ChooseTab(2);  // the measurement page is not part of this build
  ASSERT_NE(view_->CurrentPage(), nullptr);
  EXPECT_EQ(view_->CurrentPage()->DialogId(), kPageMeasurement);
  // The placeholder's window is named after the page id, which lets a test tell which page it
  // stands for.
  EXPECT_EQ(view_->CurrentPage()->Window()->objectName(), "3013");
}

// The library's answer on the page switch from the measurement page to the
// diagram: asked with their needs, and a refusal keeps the tab.
class MemoryLibrary : public IResourceLibrary {
 public:
  int ResourceCheck(int mode, long fromKb, long toKb, bool noPages) override {
    calls.push_back({mode, fromKb, toKb, noPages});
    // Only mode 1 takes the scripted answer; calls in other modes are granted with 1, so a test
    // refuses the question without disturbing the rest.
    return mode == 1 ? answer : 1;
  }
  struct Call {
    int mode;
    long fromKb, toKb;
    bool noPages;
  };
  std::vector<Call> calls;
  int answer = 1;
};

TEST(TabViewResourceTest, TheSwitchFromTheMeasurementsToTheDiagramAsksForItsMemory) {
  CMngData live;
  std::vector<std::uint8_t> group(wire::kGroupRecordSize, 0);
  group[mng_group::kValid] = 1;
  live.SetGroupRecord(group, 0);
  FakeHost host;
  MemoryLibrary library;
  // Pages outlive the view, as the run's pages do.
  RecordingPage measurement(kPageMeasurement), diagram(kPageDiagram);
  // The real CheckResources runs here with only the library replaced, so the page ids are turned
  // into memory needs by the code under test.
  CHXQTTabView view(live, host, host,
                    [&library](int mode, int from, int to) { return CheckResources(mode, from, to, library); });
  view.RegisterPage(measurement);
  view.RegisterPage(diagram);
  view.Start();
  host.selection = KeyOf(kLevelUps);
  view.PageStart(KeyOf(kLevelUps));
  view.ChooseTab(2);
  ASSERT_EQ(view.CurrentPage(), &measurement);

  // Reaching the measurement page made calls too; these are dropped so the next one stands alone.
  library.calls.clear();
  library.answer = 0;
  view.ChooseTab(1);
  // A refused switch stops after one question, with 0 KB for the page being left and 3072 KB for
  // the diagram.
  ASSERT_EQ(library.calls.size(), 1u);
  EXPECT_EQ(library.calls[0].mode, 1);
  EXPECT_EQ(library.calls[0].fromKb, 0);
  EXPECT_EQ(library.calls[0].toKb, 3072);
  EXPECT_FALSE(library.calls[0].noPages);
  EXPECT_EQ(view.CurrentTab(), 2) << "refused: the tab stays";
  EXPECT_EQ(view.CurrentPage(), &measurement);

  library.answer = 1;
  view.ChooseTab(1);
  // The refusal leaves nothing behind: the same choice succeeds as soon as the library agrees.
  EXPECT_EQ(view.CurrentPage(), &diagram);
}

}  // namespace
