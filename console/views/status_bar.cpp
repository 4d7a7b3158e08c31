/*
 * Turns the node on view into the texts of a four-pane status bar. The node's texts come from free
 * functions that look it up in the live data at the moment of the call. The bar itself keeps the
 * node's key, not its data: PageStart sets the key, and ShowNode rebuilds the icon and group panes
 * from it both then and after a reload. Pane texts are written through SetPane, which also adjusts
 * the width.
 */
#include "console/views/status_bar.h"

#include <QLabel>

#include <algorithm>

#include "alertlib_ui/qt_text.h"
#include "console/data/mng_data.h"
#include "console/dialogs/qt_font.h"

namespace hx5console {

namespace {

struct StateText {
  int state;
  const char* text;
};
constexpr StateText kStateTexts[] = {
    {10, "警報"}, {11, "注意"}, {20, "停電停止"}, {21, "運用停止"}, {31, "通信異常"},
};
constexpr char kNormal[] = "正常";

constexpr const char* kModeTexts[] = {"表示", "設定", "制御"};

// Levels 1 and 3 show the first controller whichever the key names.
CNodeKey FirstController(CNodeKey key) { return CNodeKey(key.Value() & ~(1u << 25)); }

// The summary comes by reference, so its state is read after the lookup in the first argument has
// filled it.
std::optional<int> StateOf(bool found, const NodeSummary& summary) {
  return found ? std::optional<int>(summary.state) : std::nullopt;
}

}  // namespace

const char* NodeStateText(int state) {
  for (const StateText& entry : kStateTexts) {
    if (entry.state == state) return entry.text;
  }
  return kNormal;
}

// Picks the lookup by the key's level, since the record types differ: segments and devices have
// their own summaries, the other levels share NodeSummary. A failed lookup gives no state rather
// than state 0.
std::optional<int> StatusNodeState(const CMngData& live, CNodeKey key) {
  NodeSummary node;
  switch (key.Level()) {
    case kLevelDomain: return StateOf(live.GetDomainSummary(node), node);
    case kLevelDomainController: return StateOf(live.GetDomainControllerSummary(node, FirstController(key)), node);
    case kLevelWorkgroup: return StateOf(live.GetWorkgroupSummary(node, key), node);
    case kLevelWorkgroupController:
      return StateOf(live.GetWorkgroupControllerSummary(node, FirstController(key)), node);
    case kLevelUpsGroup: return StateOf(live.GetGroupSummary(node, key), node);
    case kLevelUps: return StateOf(live.GetGroupUpsSummary(node, key), node);
    case kLevelWholeSegment:
    case kLevelSegment: {
      SegmentSummary segment;
      return live.GetSegmentSummary(segment, key) ? std::optional<int>(segment.state) : std::nullopt;
    }
    case kLevelControllerDevice:
    case kLevelMemberDevice:
    case kLevelOtherDevice: {
      DeviceSummary device;
      return live.GetDeviceSummary(device, key) ? std::optional<int>(device.state) : std::nullopt;
    }
    default: return std::nullopt;
  }
}

std::string ModePaneText(int mode) {
  std::string text = "ﾓｰﾄﾞ：";
  if (mode >= 0 && mode < static_cast<int>(std::size(kModeTexts))) text += kModeTexts[mode];
  return text;
}

std::string IconInfoPaneText(const CMngData& live, CNodeKey key) {
  const std::optional<int> state = StatusNodeState(live, key);
  // A node without a state reads as normal: a key of level 12 and a missing record both show 正常,
  // the same as a state such as 0 that the table does not list.
  return std::string("ｱｲｺﾝ情報：") + (state ? NodeStateText(*state) : kNormal);
}

std::string GroupPaneText(const CMngData& live, CNodeKey key) {
  std::string text = "UPSｸﾞﾙｰﾌﾟ:";
  const MngGroupRecord* group = live.FindGroup(key);
  // The name is appended only when the record exists and its node flag is set; otherwise the pane
  // ends after the colon.
  if (group != nullptr && RecordWord(*group, mng_group::kGroupNodeFlag) != 0) {
    text += RecordText(*group, mng_group::kName, mng_group::kNameSize);
  }
  return text;
}

CConsoleStatusBar::CConsoleStatusBar(const CMngData& live, QWidget* parent) : QStatusBar(parent), live_(live) {
  setFont(console_font::ConsoleFont());
  for (int pane = 0; pane < kPaneCount; ++pane) {
    auto* label = new QLabel(this);
    label->setObjectName(QString::number(kPaneIds[static_cast<std::size_t>(pane)]));
    label->setFixedWidth(kPaneWidths[static_cast<std::size_t>(pane)]);
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    addWidget(label);
    panes_[static_cast<std::size_t>(pane)] = label;
  }
}

void CConsoleStatusBar::SetPane(int pane, const std::string& cp932Text) {
  QLabel* label = panes_[static_cast<std::size_t>(pane)];
  label->setText(hx5ui::QtText(cp932Text));
  // The pane's width, or the text's when this font draws it wider.
  const int needed = label->fontMetrics().horizontalAdvance(label->text()) + 2 * label->frameWidth() + 6;
  // Starts from the pane's own width each time, so a long text does not leave it wide: in the
  // 150-pixel pane, a text of 180 with a frame of 1 needs 180 + 2 + 6 = 188, and the next short
  // text brings it back to 150.
  label->setFixedWidth(std::max(kPaneWidths[static_cast<std::size_t>(pane)], needed));
  // Keeps the exact Shift-JIS bytes for PaneText, which would otherwise have to convert the
  // label's text back.
  label->setProperty("cp932", QByteArray(cp932Text.data(), static_cast<qsizetype>(cp932Text.size())));
}

std::string CConsoleStatusBar::PaneText(int pane) const {
  if (pane < 0 || pane >= kPaneCount) return {};
  return panes_[static_cast<std::size_t>(pane)]->property("cp932").toByteArray().toStdString();
}

void CConsoleStatusBar::SetMode(int mode) { SetPane(kPaneMode, ModePaneText(mode)); }

void CConsoleStatusBar::PageStart(CNodeKey key) {
  key_ = key;
  ShowNode();
}

void CConsoleStatusBar::ConfigReloaded() { ShowNode(); }

void CConsoleStatusBar::ShowPrompt(const std::string& cp932Text) { SetPane(kPanePrompt, cp932Text); }

void CConsoleStatusBar::ShowNode() {
  if (!key_) return;  // no node shown yet
  SetPane(kPaneIconInfo, IconInfoPaneText(live_, *key_));
  SetPane(kPaneGroup, GroupPaneText(live_, *key_));
}

}  // namespace hx5console
