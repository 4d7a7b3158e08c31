// The frame's status bar: the prompt and menu help, the mode, the state
// of the node on view and the UPS group. The texts are built by the free
// functions below from the live copy of the mirror.
#pragma once

#include <QStatusBar>

#include <array>
#include <optional>
#include <string>

#include "console/data/node_key.h"

class CMngData;
class QLabel;

namespace hx5console {

// "正常" for every state without a text of its own.
const char* NodeStateText(int state);
// The state the bar shows for a node, by the key's level; none for levels
// above 10 and for records that are missing.
std::optional<int> StatusNodeState(const CMngData& live, CNodeKey key);

// Pane texts, Shift-JIS.
std::string ModePaneText(int mode);
std::string IconInfoPaneText(const CMngData& live, CNodeKey key);
std::string GroupPaneText(const CMngData& live, CNodeKey key);

class CConsoleStatusBar : public QStatusBar {
 public:
  enum Pane { kPanePrompt = 0, kPaneMode = 1, kPaneIconInfo = 2, kPaneGroup = 3, kPaneCount = 4 };
  static constexpr std::array<int, kPaneCount> kPaneWidths = {150, 60, 105, 200};
  // Indicator ids, the panes' object names.
  static constexpr std::array<int, kPaneCount> kPaneIds = {0, 61449, 61450, 61453};

  explicit CConsoleStatusBar(const CMngData& live, QWidget* parent = nullptr);

  void SetMode(int mode);
  // Remembers the node on view and shows its state and group.
  void PageStart(CNodeKey key);
  // Shows the remembered node again with the fresh data.
  void ConfigReloaded();
  // The frame's prompt and menu help texts (Shift-JIS).
  void ShowPrompt(const std::string& cp932Text);

  // Pane text in Shift-JIS.
  std::string PaneText(int pane) const;
  std::optional<CNodeKey> ShownKey() const { return key_; }

 private:
  void SetPane(int pane, const std::string& cp932Text);
  void ShowNode();

  const CMngData& live_;
  std::array<QLabel*, kPaneCount> panes_{};
  std::optional<CNodeKey> key_;
};

}  // namespace hx5console
