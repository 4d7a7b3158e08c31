/*
 * Answers which page belongs to a mode, a tab and a node level from one constant table, and
 * supplies the tab captions for a mode. PageTable rejects negative arguments and clamps large ones
 * before indexing, so an index cannot leave the table. IsKnownPage checks an id against a separate
 * list, which has to be extended together with the table when a page is added.
 */
#include "console/views/page_table.h"

#include <algorithm>

namespace hx5console {

namespace {

// The three caption lists hold 5, 6 and 2 entries, in line with kTabCounts; a caller that loops to
// that count relies on it.
constexpr const char* kDisplayTabs[] = {"管理情報", "ﾁｬｰﾄ", "ｸﾞﾗﾌ", "電源ﾛｸﾞ", "計測ﾛｸﾞ"};
constexpr const char* kSettingTabs[] = {"構成管理", "ｼｬｯﾄﾀﾞｳﾝﾀｲﾐﾝｸﾞ", "ｽｹｼﾞｭｰﾙ", "ﾛｸﾞ設定", "警告ｶｽﾀﾏｲｽﾞ", "ｾｷｭﾘﾃｨ"};
constexpr const char* kControlTabs[] = {"UPSｼｬｯﾄﾀﾞｳﾝ/ﾘﾌﾞｰﾄ", "UPSｾﾙﾌﾃｽﾄ"};

// X means no page at all and appears only in the sixth display row, as that mode has five tabs; S
// is the fall-back page 3000.
constexpr int X = kNoPage;
constexpr int S = kPageCurrentSelection;

// [mode][tab][level]; levels 0 domain .. 12 device of kind 18.
constexpr int kTable[kModeCount][kMaxTabs][kNodeLevels] = {
    {
        {3001, 3011, 3003, 3011, 3005, 3006, 3008, 3008, 3011, 3011, 3011, 3011, 3011},
        {S, S, S, S, S, 3012, S, S, S, S, S, S, S},
        {S, S, S, S, S, 3013, S, S, S, S, S, S, S},
        {S, 3017, S, 3017, 3017, 3017, S, S, S, S, S, S, S},
        {S, S, S, S, S, 3018, S, S, S, S, S, S, S},
        {X, X, X, X, X, X, X, X, X, X, X, X, X},
    },
    {
        {3030, 3030, 3030, 3030, 3030, 3030, 3030, 3030, 3030, 3030, 3030, 3030, 3030},
        {3041, S, 3041, S, 3041, 3041, S, S, S, S, S, S, S},
        {3045, S, 3045, S, 3045, 3045, S, S, S, S, S, S, S},
        {3054, 3054, S, 3054, 3054, 3054, S, S, S, S, S, S, S},
        {3019, 3019, 3019, 3019, 3019, 3019, S, S, 3019, 3019, S, S, S},
        {S, 3055, S, 3055, S, S, S, S, 3055, S, S, 3055, 3055},
    },
    {
        {3058, S, 3058, S, 3058, 3058, S, S, S, S, S, S, S},
        {3062, S, 3062, S, S, 3062, S, S, S, S, S, S, S},
        {S, S, S, S, S, S, S, S, S, S, S, S, S},
        {S, S, S, S, S, S, S, S, S, S, S, S, S},
        {S, S, S, S, S, S, S, S, S, S, S, S, S},
        {S, S, S, S, S, S, S, S, S, S, S, S, S},
    },
};

constexpr int kKnownPages[] = {3000, 3001, 3003, 3005, 3006, 3008, 3011, 3012, 3013, 3017,
                               3018, 3019, 3030, 3041, 3045, 3054, 3055, 3058, 3062};

}  // namespace

const char* const* TabCaptions(int mode) {
  switch (mode) {
    case kModeSetting:
      return kSettingTabs;
    case kModeControl:
      return kControlTabs;
    default:
      return kDisplayTabs;
  }
}

int PageTable(int mode, int tab, int level) {
  if (mode < 0 || tab < 0 || level < 0) return kNoPage;
  // Mode 1, tab 2, level 4 gives 3045; mode 7, tab 9, level 20 is clamped to [2][5][12], which
  // holds 3000.
  return kTable[std::min(mode, 2)][std::min(tab, 5)][std::min(level, 12)];
}

bool IsKnownPage(int id) { return std::find(std::begin(kKnownPages), std::end(kKnownPages), id) != std::end(kKnownPages); }

}  // namespace hx5console
