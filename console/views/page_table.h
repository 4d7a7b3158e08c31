// Which page the tab view shows for a mode, a tab and the level of the
// selected tree node, and the tabs of each mode.
#pragma once

#include <array>

namespace hx5console {

enum ConsoleMode : int { kModeDisplay = 0, kModeSetting = 1, kModeControl = 2 };

// The pages by dialog id.
enum PageId : int {
  kNoPage = 0,
  kPageCurrentSelection = 3000,  // the fall-back
  kPageDomainInfo = 3001,
  kPageWorkgroupInfo = 3003,
  kPageGroupInfo = 3005,
  kPageUpsInfo = 3006,
  kPageSegmentInfo = 3008,
  kPageDeviceInfo = 3011,
  kPageDiagram = 3012,
  kPageMeasurement = 3013,
  kPagePowerLog = 3017,
  kPageMeasureGraph = 3018,
  kPageAlertCustom = 3019,
  kPageConfigMng = 3030,
  kPageShutdownTiming = 3041,
  kPageSchedule = 3045,
  kPageLogSetting = 3054,
  kPageSecurity = 3055,
  kPageShutdown = 3058,
  kPageSelfTest = 3062,
};

inline constexpr int kModeCount = 3;
inline constexpr int kMaxTabs = 6;
inline constexpr int kNodeLevels = 13;

// Tabs per mode: 5, 6, 2.
inline constexpr std::array<int, kModeCount> kTabCounts = {5, 6, 2};

// The tab captions of mode (kTabCounts[mode] of them).
const char* const* TabCaptions(int mode);

// The page of the table for mode, tab and level, kNoPage for none. Mode,
// tab and level are clamped to 2, 5 and 12; negative ones give kNoPage.
int PageTable(int mode, int tab, int level);

// Whether id is one of the nineteen pages.
bool IsKnownPage(int id);

}  // namespace hx5console
