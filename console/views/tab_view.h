// The tab view: the upper right pane. It keeps one tab control per mode
// (display, setting, control), enables the tabs that have a page for the
// selected node, shows one page at a time by mode, tab and node level,
// ticks it every 100 ms and passes the frame's notices and questions on
// to it. Page switches are guarded by the page's consent and by the
// free-resource check.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "console/data/mng_data.h"
#include "console/data/node_key.h"
#include "console/views/console_page.h"
#include "console/views/page_table.h"
#include "console/views/placeholder_page.h"
#include "console/views/state_tab_ctrl.h"

class QTimer;
class QVBoxLayout;

namespace hx5console {

// What the tab view asks of the frame.
class ITabViewHost {
 public:
  virtual ~ITabViewHost() = default;
  // A tab change goes ahead: the request the page waits for is dropped.
  virtual void ForgetWaitingPage() = 0;
  virtual void SetNodeChangePermitted(bool on) = 0;
  // The last node change was refused for lack of free resources.
  virtual void SetResourceRefused(bool on) = 0;
  // The resource check refused the new mode.
  virtual void RefuseModeChange() = 0;
  // The service cancelled the operation: node changes are not asked.
  virtual bool SkipQuery() const = 0;
  // Ctrl+1/2/3: the focus to the tree, the tab control or the log.
  virtual void FocusPane(char which) = 0;
  // A message box of the product (caption "UPSTrellan").
  virtual void ShowMessage(const std::string& text, unsigned style) = 0;
  // The node the tree shows selected; none when the tree is empty.
  virtual std::optional<CNodeKey> TreeSelection() const = 0;
  // The page on screen changed (null: none).
  virtual void PageOnScreenChanged(CConsolePage* page) = 0;
};

class CHXQTTabView : public QWidget {
 public:
  static constexpr int kTickMs = 100;
  // mode 1 refuses, mode 0 only warns; page ids 0 when there is none.
  using ResourceCheck = std::function<bool(int mode, int currentPage, int newPage)>;

  CHXQTTabView(const CMngData& live, ITabViewHost& host, IPageServices& services, ResourceCheck check,
               QWidget* parent = nullptr);
  ~CHXQTTabView() override;

  // A page object of the run, by its dialog id; ids without one show an
  // empty placeholder.
  void RegisterPage(CConsolePage& page);
  // The first showing: display mode, every tab disabled, the group page
  // with key 0, the tick running.
  void Start();

  // --- what the frame sends
  void SetMode(int mode);
  void PageStart(CNodeKey key);
  void ConfigReloaded(int reloadCode);
  // true: refused (by the page, or for lack of free resources).
  bool QueryNodeChange(CNodeKey newKey);
  bool QueryModeChange(int mode);
  // true: the page (the operator) keeps the console open.
  bool QueryExit();
  void StopTimer();
  void StartTimer();
  void FocusTabControl();
  // Only while control mode's self-test tab shows: false (with a box) when
  // a self-test runs.
  bool IsSelfTestIdle();

  // --- the user's tab choice (a click, the arrow keys)
  void ChooseTab(int index);

  // --- state
  CConsolePage* LookupPage(int mode, int level, int tab);
  bool ShowPage();
  int Mode() const { return mode_; }
  int CurrentTab() const { return currentTab_; }
  int Level() const { return level_; }
  CNodeKey Key() const { return key_; }
  CConsolePage* CurrentPage() const { return current_; }
  int LastShownPage() const { return lastShown_; }
  CStateTabCtrl& TabControl(int mode) { return *tabs_[static_cast<std::size_t>(mode)]; }
  CStateTabCtrl& CurrentTabControl() { return *tabs_[static_cast<std::size_t>(mode_)]; }
  bool TickRunning() const;
  // One tick of the 100-ms timer.
  void OnTick();
  // The current page when it is the one with that id, else null.
  CConsolePage* CurrentPageIf(int dialogId) const;

 private:
  // The registered page of id, else its placeholder.
  CConsolePage* PageById(int id);
  void EnableTabs(std::optional<CNodeKey> key);
  // Level 4 and 5 nodes of a UPS whose interface cannot be controlled
  // (contact signals, unknown type) have no control or schedule page.
  bool LacksControllableUps(int level) const;
  bool ControlledOnly(int mode, int tab) const;
  bool ResourcesAllow(CConsolePage* target);
  void SelectQuietly(CStateTabCtrl& control, int index);
  void PostPageTab();
  void Post(std::function<void()> call);

  const CMngData& live_;
  ITabViewHost& host_;
  IPageServices& services_;
  ResourceCheck check_;
  std::array<CStateTabCtrl*, kModeCount> tabs_{};
  QWidget* pageArea_ = nullptr;
  QVBoxLayout* pageLayout_ = nullptr;
  QTimer* tick_ = nullptr;
  std::map<int, CConsolePage*> pages_;
  std::map<int, std::unique_ptr<PlaceholderPage>> placeholders_;
  CConsolePage* current_ = nullptr;
  int mode_ = kModeDisplay;
  int level_ = kLevelUpsGroup;
  int currentTab_ = 0;
  CNodeKey key_;
  int lastShown_ = 0;
  bool quiet_ = false;  // the tab controls are set by the view, not the user
};

}  // namespace hx5console
