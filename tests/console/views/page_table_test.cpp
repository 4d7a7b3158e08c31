// The page table: which page each mode, tab and node level shows.
#include <gtest/gtest.h>

#include "console/views/page_table.h"

namespace {

using namespace hx5console;

// Checks the lookup from mode, tab and node level to a page id, first with chosen cells and then
// by walking the whole table. The first test pins single results and the handling of indexes
// outside the table; the second asks only that each cell holds either no page or a known one.
TEST(PageTableTest, PagesByModeTabAndLevel) {
  struct Case {
    int mode, tab, level, page;
  };
  // Display tab 0 changes its page with the level (4, 5, 7, 12), while tab 4 shows a graph at
  // level 5 but the selection page at level 4.
  const Case cases[] = {
      {kModeDisplay, 0, 4, kPageGroupInfo},       {kModeDisplay, 0, 5, kPageUpsInfo},
      {kModeDisplay, 0, 7, kPageSegmentInfo},     {kModeDisplay, 0, 12, kPageDeviceInfo},
      {kModeDisplay, 1, 5, kPageDiagram},         {kModeDisplay, 2, 5, kPageMeasurement},
      {kModeDisplay, 3, 4, kPagePowerLog},        {kModeDisplay, 4, 5, kPageMeasureGraph},
      {kModeDisplay, 4, 4, kPageCurrentSelection}, {kModeDisplay, 5, 5, kNoPage},
      {kModeSetting, 0, 9, kPageConfigMng},       {kModeSetting, 4, 9, kPageAlertCustom},
      {kModeSetting, 5, 12, kPageSecurity},       {kModeSetting, 5, 4, kPageCurrentSelection},
      {kModeControl, 0, 5, kPageShutdown},        {kModeControl, 1, 4, kPageCurrentSelection},
      {kModeControl, 1, 5, kPageSelfTest},
      // Out of range: tab above 4 is 5, level above 12 is 12, mode above 2 is 2.
      {kModeDisplay, 9, 5, kNoPage},              {kModeSetting, 0, 40, kPageConfigMng},
      {7, 0, 4, kPageShutdown},                   {-1, 0, 4, kNoPage},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PageTable(c.mode, c.tab, c.level), c.page) << c.mode << "/" << c.tab << "/" << c.level;
  }
}

TEST(PageTableTest, EveryPageOfTheTableIsKnown) {
  for (int mode = 0; mode < kModeCount; ++mode) {
    for (int tab = 0; tab < kMaxTabs; ++tab) {
      for (int level = 0; level < kNodeLevels; ++level) {
        const int page = PageTable(mode, tab, level);
        // kNoPage is accepted separately because an empty cell is legal without being a known
        // page.
        EXPECT_TRUE(page == kNoPage || IsKnownPage(page)) << page;
      }
    }
  }
  // Without a rejected id, an IsKnownPage that accepted everything would pass the loop.
  EXPECT_FALSE(IsKnownPage(3002));
}

}  // namespace
