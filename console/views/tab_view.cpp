/*
 * Shows one page at a time under the tab bar of the current mode. Mode, tab and node level select
 * a page id in the page table; ShowPage then swaps the page window and posts the page its start
 * and reload calls. The Query methods come before a change and return true to veto it; SetMode,
 * PageStart and ChooseTab carry changes out. They share mode_, level_, currentTab_ and key_, which
 * have to be up to date before ShowPage reads them. An id without a registered page gets a
 * placeholder.
 */
#include "console/views/tab_view.h"

#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "alertlib_ui/qt_text.h"
#include "console/channel/message_service.h"

namespace hx5console {

namespace {

constexpr int kInterfaceContactSignals = 1;
constexpr int kInterfaceUnknown = 4;

bool IsDisplayPage(int id) { return id >= kPageDomainInfo && id <= kPageMeasureGraph; }

}  // namespace

CHXQTTabView::CHXQTTabView(const CMngData& live, ITabViewHost& host, IPageServices& services, ResourceCheck check,
                           QWidget* parent)
    : QWidget(parent), live_(live), host_(host), services_(services), check_(std::move(check)) {
  setObjectName("102");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(0);
  constexpr const char* kControlIds[kModeCount] = {"2001", "2002", "2003"};
  for (int mode = 0; mode < kModeCount; ++mode) {
    auto* control = new CStateTabCtrl(this);
    control->setObjectName(kControlIds[mode]);
    const char* const* captions = TabCaptions(mode);
    for (int tab = 0; tab < kTabCounts[static_cast<std::size_t>(mode)]; ++tab) {
      control->AddDisabledTab(hx5ui::QtText(captions[tab]));
    }
    // Connected only after the tabs were added, so the selection QTabBar makes while filling does
    // not count as a choice; a bar of another mode is ignored too.
    connect(control, &QTabBar::currentChanged, this, [this, control](int index) {
      if (!quiet_ && control == tabs_[static_cast<std::size_t>(mode_)]) ChooseTab(index);
    });
    layout->addWidget(control);
    tabs_[static_cast<std::size_t>(mode)] = control;
  }
  pageArea_ = new QWidget(this);
  pageArea_->setObjectName("pageArea");
  pageArea_->setAutoFillBackground(true);
  pageArea_->setBackgroundRole(QPalette::Button);
  pageLayout_ = new QVBoxLayout(pageArea_);
  pageLayout_->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pageArea_, 1);
  tick_ = new QTimer(this);
  tick_->setInterval(kTickMs);
  connect(tick_, &QTimer::timeout, this, [this] { OnTick(); });
}

CHXQTTabView::~CHXQTTabView() {
  // Page objects outlive their windows: leave them without one.
  if (current_) current_->DestroyPageWindow();
}

// Only the pointer is kept: the page has to outlive its use here. A second page with the same id
// replaces the first in the map.
void CHXQTTabView::RegisterPage(CConsolePage& page) {
  page.AttachServices(&services_);
  pages_[page.DialogId()] = &page;
}

void CHXQTTabView::Start() {
  StartTimer();
  for (int mode = 1; mode < kModeCount; ++mode) {
    tabs_[static_cast<std::size_t>(mode)]->hide();
    tabs_[static_cast<std::size_t>(mode)]->setEnabled(false);
  }
  SetMode(kModeDisplay);
}

// ---- lookup and showing

bool CHXQTTabView::LacksControllableUps(int level) const {
  if (level != kLevelUpsGroup && level != kLevelUps) return false;
  // Asks with key 0 whatever node is selected; a missing type counts as uncontrollable, like types
  // 1 and 4.
  const std::optional<int> type = live_.GetUpsInterfaceType(CNodeKey(0));
  return !type || *type == kInterfaceContactSignals || *type == kInterfaceUnknown;
}

bool CHXQTTabView::ControlledOnly(int mode, int tab) const {
  return mode == kModeControl || (mode == kModeSetting && tab == 2);
}

CConsolePage* CHXQTTabView::LookupPage(int mode, int level, int tab) {
  tab = std::min(tab, 5);
  level = std::min(level, 12);
  mode = std::min(mode, 2);
  int id = PageTable(mode, tab, level);
  // Tests the node selected in the tree, which need not have the level passed in. If its UPS
  // cannot be controlled, the fall-back page 3000 replaces the table's page.
  if (ControlledOnly(mode, tab)) {
    const std::optional<CNodeKey> shown = host_.TreeSelection();
    if (shown && LacksControllableUps(static_cast<int>(shown->Level()))) id = kPageCurrentSelection;
  }
  return id == kNoPage ? nullptr : PageById(id);
}

CConsolePage* CHXQTTabView::PageById(int id) {
  if (auto registered = pages_.find(id); registered != pages_.end()) return registered->second;
  auto& placeholder = placeholders_[id];
  if (!placeholder) {
    placeholder = std::make_unique<PlaceholderPage>(id);
    placeholder->AttachServices(&services_);
  }
  return placeholder.get();
}

bool CHXQTTabView::ShowPage() {
  CConsolePage* page = LookupPage(mode_, level_, currentTab_);
  if (!page || !IsKnownPage(page->DialogId())) return false;
  if (current_ && current_ != page) {
    CConsolePage* leaving = current_;
    // Nothing counts as current while the old window is being destroyed; if the page refuses, it
    // is put back and the change is given up.
    current_ = nullptr;
    host_.PageOnScreenChanged(nullptr);
    if (!leaving->DestroyPageWindow()) {
      current_ = leaving;
      host_.PageOnScreenChanged(leaving);
      return false;
    }
  }
  if (current_ != page) {
    if (!page->CreatePageWindow(pageArea_)) {
      // When the wanted page cannot build its window, page 3000 is tried. If that fails as well,
      // current_ stays null.
      page = PageById(kPageCurrentSelection);
      if (!page->CreatePageWindow(pageArea_)) return false;
    }
    pageLayout_->addWidget(page->Window());
  } else if (IsDisplayPage(page->DialogId()) && page->Window()) {
    page->Window()->hide();
    page->Window()->setEnabled(false);
  }
  current_ = page;
  host_.PageOnScreenChanged(page);
  const std::uint32_t key = key_.Value();
  // Posted in this order, so OnPageStart runs before OnConfigChanged and both run after ShowPage
  // has finished. The key is copied, and a later node change does not alter it.
  Post([page, key] { page->OnPageStart(key); });
  Post([page, key] { page->OnConfigChanged(key); });
  if (QWidget* window = page->Window()) {
    window->show();
    window->setEnabled(true);
  }
  FocusTabControl();
  lastShown_ = page->DialogId();
  return true;
}

void CHXQTTabView::EnableTabs(std::optional<CNodeKey> key) {
  CStateTabCtrl& control = CurrentTabControl();
  for (int tab = 0; tab < control.count(); ++tab) {
    bool enabled = false;
    if (key) {
      const int level = static_cast<int>(key->Level());
      const int id = PageTable(mode_, tab, level);
      // In display mode at level 0 the table gives 3001 for the first tab and 3000 for the other
      // four, so only the first is enabled; at level 5 all five are.
      enabled = id != kPageCurrentSelection && id != kNoPage;
      if (enabled && ControlledOnly(mode_, tab) && LacksControllableUps(level)) enabled = false;
    }
    control.SetTabEnabled(tab, enabled);
  }
}

// ---- modes, nodes and tabs

void CHXQTTabView::SetMode(int mode) {
  if (mode < 0 || mode > 2) mode = kModeDisplay;
  CStateTabCtrl& leaving = CurrentTabControl();
  leaving.hide();
  leaving.setEnabled(false);
  mode_ = mode;
  CStateTabCtrl& control = CurrentTabControl();
  control.show();
  control.setEnabled(true);
  SelectQuietly(control, 0);
  currentTab_ = 0;
  ShowPage();
  // After ShowPage, so that OnPageTab arrives behind the start call posted there.
  PostPageTab();
  EnableTabs(host_.TreeSelection());
}

void CHXQTTabView::PageStart(CNodeKey key) {
  key_ = key;
  level_ = static_cast<int>(key.Level());
  EnableTabs(key);
  ShowPage();
  // Posted, so that it comes after a new page's own hand-over to the tabs.
  Post([this] { host_.FocusPane('1'); });
}

void CHXQTTabView::ConfigReloaded(int reloadCode) {
  CConsolePage* page = current_;
  if (!page) return;
  // Page 3030 receives the reload code, for instance 113; other pages receive the node key.
  const std::uint32_t argument =
      page->DialogId() == kPageConfigMng ? static_cast<std::uint32_t>(reloadCode) : key_.Value();
  Post([page, argument] { page->OnConfigChanged(argument); });
}

bool CHXQTTabView::ResourcesAllow(CConsolePage* target) {
  if (!target) return false;
  // Before the first page was shown, the target stands in for the page being left. The check has
  // to pass with 1; it is then called with 0, and that result is ignored. Without a check function
  // an existing target passes.
  const int from = lastShown_ != 0 ? lastShown_ : target->DialogId();
  if (check_ && !check_(1, from, target->DialogId())) return false;
  if (check_) check_(0, from, target->DialogId());
  return true;
}

void CHXQTTabView::ChooseTab(int index) {
  CStateTabCtrl& control = CurrentTabControl();
  const int old = currentTab_;
  if (index == old) return;
  if (current_) {
    if (current_->QueryTabChange()) {
      // The bar has already moved when its signal arrives, so a refusal has to set the old tab
      // again.
      SelectQuietly(control, old);
      return;
    }
    host_.ForgetWaitingPage();
  }
  // The nearest enabled tab in the direction of the choice.
  int target = index;
  // With tab 0 shown, 1 and 2 disabled and 3 enabled, choosing 1 lands on 3. Running off either
  // end leaves the old tab.
  const int step = index < old ? -1 : 1;
  while (target >= 0 && target < control.count() && !control.IsTabEnabled(target)) target += step;
  if (target < 0 || target >= control.count()) {
    SelectQuietly(control, old);
    return;
  }
  if (!ResourcesAllow(LookupPage(mode_, level_, target))) {
    SelectQuietly(control, old);
    return;
  }
  SelectQuietly(control, target);
  currentTab_ = target;
  ShowPage();
  PostPageTab();
}

bool CHXQTTabView::QueryNodeChange(CNodeKey newKey) {
  if (!current_) return false;
  const int id = PageTable(mode_, currentTab_, static_cast<int>(newKey.Level()));
  if (id != kNoPage && id != kPageCurrentSelection &&
      !ResourcesAllow(LookupPage(mode_, static_cast<int>(newKey.Level()), currentTab_))) {
    host_.SetNodeChangePermitted(false);
    host_.SetResourceRefused(true);
    return true;
  }
  // Both flags are written on success as well, so an earlier refusal does not linger. SkipQuery
  // bypasses the page's question only, not the resource check.
  host_.SetNodeChangePermitted(true);
  host_.SetResourceRefused(false);
  if (host_.SkipQuery()) return false;
  return current_->QueryNodeChange(newKey.Value());
}

bool CHXQTTabView::QueryModeChange(int mode) {
  if (mode != kModeSetting && mode != kModeControl) mode = kModeDisplay;
  // The new mode opens on its first tab: that page must find its resources.
  if (!ResourcesAllow(LookupPage(mode, level_, 0))) host_.RefuseModeChange();
  if (!current_) return false;
  return current_->QueryModeChange(mode);
}

bool CHXQTTabView::QueryExit() { return current_ && current_->QueryExit(); }

void CHXQTTabView::StopTimer() {
  tick_->stop();
  if (current_) current_->OnStopTimer();
}

void CHXQTTabView::StartTimer() { tick_->start(); }

bool CHXQTTabView::TickRunning() const { return tick_->isActive(); }

void CHXQTTabView::OnTick() {
  if (current_) current_->OnPageTick();
}

void CHXQTTabView::FocusTabControl() { CurrentTabControl().setFocus(); }

bool CHXQTTabView::IsSelfTestIdle() {
  if (current_ && current_->SelfTestRunning()) {
    host_.ShowMessage("ｾﾙﾌﾃｽﾄ中です。", channel::kMbIconAsterisk);
    return false;
  }
  return true;
}

CConsolePage* CHXQTTabView::CurrentPageIf(int dialogId) const {
  return current_ && current_->DialogId() == dialogId ? current_ : nullptr;
}

void CHXQTTabView::SelectQuietly(CStateTabCtrl& control, int index) {
  // setCurrentIndex emits currentChanged before it returns; the flag keeps that from re-entering
  // ChooseTab, so callers update currentTab_ themselves.
  quiet_ = true;
  control.setCurrentIndex(index);
  quiet_ = false;
}

void CHXQTTabView::PostPageTab() {
  if (CConsolePage* page = current_) {
    // Setting mode on its third tab gives (1 << 16) | 2 = 65538.
    const int modeAndTab = (mode_ << 16) | currentTab_;
    Post([page, modeAndTab] { page->OnPageTab(modeAndTab); });
  }
}

// Runs the call from the event loop, in posting order; Qt drops calls still pending when this view
// is destroyed.
void CHXQTTabView::Post(std::function<void()> call) { QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection); }

}  // namespace hx5console
