// The console's main window: the tree on the left, the tab view with its
// page above the log on the right, both splitters locked; the menus, the
// toolbar with the clock, the status bar. It owns the request channel and
// the frame's own talk with the service, switches the display, setting
// and control modes, shows what failed in the operator's words, and ends
// with the end notice.
#pragma once

#include <QMainWindow>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "console/channel/request_channel.h"
#include "console/channel/udp_datagram_port.h"
#include "console/dialogs/progress.h"
#include "console/pages/status/information_pages.h"
#include "console/pages/status/ups_meter_page.h"
#include "console/shell/frame_commands.h"
#include "console/shell/frame_dialogs.h"
#include "console/shell/service_location.h"
#include "console/views/console_page.h"
#include "console/views/left_view.h"
#include "console/views/tab_view.h"

class QAction;
class QSocketNotifier;
class QToolBar;

namespace hx5console {

class CClockBar;
class CConsoleStatusBar;
class CHXQTLogView;
class CLockSplitterWnd;
class ProgressView;
class QtTimerHost;

// The menu and toolbar commands by their ids.
enum FrameCommand : int {
  kCmdModeDisplay = 3100,
  kCmdModeSetting = 3101,
  kCmdModeControl = 3102,
  kCmdMenuModeDisplay = 32801,
  kCmdMenuModeSetting = 32800,
  kCmdMenuModeControl = 32792,
  kCmdAccessCode = 32789,
  kCmdToolAccessCode = 32787,
  kCmdReconnect = 32784,
  kCmdToolReconnect = 32782,
  kCmdReconnectUnchecked = 32791,
  kCmdProperty = 32790,
  kCmdToolProperty = 32788,
  kCmdHelpIndex = 32796,
  kCmdAbout = 57664,
  kCmdExit = 32785,
  kCmdToolExit = 32783,
};

// What the frame is built from.
struct FrameParts {
  channel::ChannelAddresses addresses;
  channel::UdpDatagramPort* port = nullptr;  // open; the frame reads it when it has datagrams
  IFrameDialogs* dialogs = nullptr;
  channel::ITimerHost* timers = nullptr;         // null: the window's own timers
  channel::IProgressView* progress = nullptr;    // null: the progress dialog
  channel::IDatagramObserver* observer = nullptr;  // sees the traffic; may be null
};

class CMainFrame : public QMainWindow,
                   private IFrameView,
                   private ITreeHost,
                   private ITabViewHost,
                   private IPageServices,
                   private IMeterPageFrame {
 public:
  static constexpr int kMinWidth = 800;
  static constexpr int kMinHeight = 600;

  // The product's frame: its socket towards the service at location, the
  // window's timers, the Qt dialogs. Null (logged) without a socket.
  static std::unique_ptr<CMainFrame> Create(const ServiceLocation& location);
  explicit CMainFrame(const FrameParts& parts);
  ~CMainFrame() override;

  // A page object of the run, shown by its dialog id.
  void RegisterPage(CConsolePage& page) { tabView_->RegisterPage(page); }

  // The first idle moment after the window shows.
  void OnFrameStart();
  // A second start of the console asked for this one.
  void BringToFront();
  // A menu or toolbar command.
  void OnCommand(int id);
  // The uninstaller's request: no questions, the end notice when loaded.
  void ForceExit();
  // A close asked by this user's programs or root's: the exit without the
  // question, which nobody may be there to answer.
  void CloseAsAsked();

  int Mode() const { return mode_; }
  bool Authorised() const { return authorised_; }
  bool ModeCommandEnabled(int mode) const;
  QAction* CommandAction(int id) const;

  CFrameCommands& Commands() { return *commands_; }
  channel::CRequestChannel& Channel() { return *channel_; }
  CHXQTLeftView& Tree() { return *tree_; }
  CHXQTTabView& TabView() { return *tabView_; }
  CHXQTLogView& LogView() { return *log_; }
  CConsoleStatusBar& StatusBar() { return *statusBar_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildMenus();
  void BuildToolBar();
  void BuildPanes();
  void UpdateCommands();

  // Modes and the operator's commands.
  void OnSetMode(int mode);
  void PostSetMode(int mode);
  void PromptAccessCode();
  void Reconnect(bool askSelfTest);
  bool SelfTestTabBusy();
  void ShowProperty();
  // Closing: the page's question, then the end notice when data were loaded.
  void OnClose();
  void ShowFrameMessage(const std::string& text, unsigned style);
  void RestoreFocus();
  void OnReplyErrorText(int error, std::span<const std::uint8_t> packet);
  void PostToSelf(std::function<void()> call);

  // IFrameView
  void ConfigReloaded(int why) override;
  void AddLogLine(int level, const std::string& text) override;
  void AccessResult(bool accepted) override;
  void CommError(int error, std::span<const std::uint8_t> packet) override;
  void ReplyError(std::span<const std::uint8_t> packet) override;
  void CancelNotice(int id) override;
  void MonitoringEnded() override;
  void CloseMainWindow() override;
  void HideMainWindow() override { hide(); }
  int CancelNoticeKind() const override;
  void StopScreenSaver() override;
  void MissingChangeNotice() override;

  // ITreeHost
  bool QueryNodeChange(const CNodeKey& newKey) override;
  void ForgetWaitingPage() override;
  void SetSkipQuery(bool on) override { channel_->SetSkipQuery(on); }
  bool ResourceRefused() const override { return resourceRefused_; }
  void StartPageTick() override;
  void SelectionChanged(const CNodeKey& key) override;

  // ITabViewHost
  void SetNodeChangePermitted(bool on) override { nodeChangePermitted_ = on; }
  void SetResourceRefused(bool on) override { resourceRefused_ = on; }
  void RefuseModeChange() override { modeChangePermitted_ = false; }
  bool SkipQuery() const override { return channel_->SkipQuery(); }
  void FocusPane(char which) override;
  void ShowMessage(const std::string& text, unsigned style) override { ShowFrameMessage(text, style); }
  std::optional<CNodeKey> TreeSelection() const override;
  void PageOnScreenChanged(CConsolePage* page) override;

  // IPageServices
  bool AskOkCancel(const std::string& text) override;
  void ShowHelp(unsigned context) override;

  // IMeterPageFrame (CommError and ReplyError are the frame's own)
  void ShowMessage(const std::string& text, const std::string& caption, unsigned style) override;

  // The pages of the run, registered with the tab view.
  void RegisterPages();

  class MessageAdapter;

  channel::UdpDatagramPort* port_;
  IFrameDialogs* dialogs_;
  std::unique_ptr<IFrameDialogs> ownedDialogs_;
  std::unique_ptr<channel::UdpDatagramPort> ownedPort_;
  std::unique_ptr<MessageAdapter> messages_;
  std::unique_ptr<QtTimerHost> ownTimers_;
  std::unique_ptr<CProgressDlg> progressDialog_;
  std::unique_ptr<ProgressView> ownProgress_;
  std::unique_ptr<CFrameCommands> commands_;
  std::unique_ptr<channel::CRequestChannel> channel_;
  QSocketNotifier* notifier_ = nullptr;
  CInformationPages infoPages_;
  CUpsMeterPage meterPage_;

  CLockSplitterWnd* outer_ = nullptr;
  CLockSplitterWnd* inner_ = nullptr;
  CHXQTLeftView* tree_ = nullptr;
  CHXQTTabView* tabView_ = nullptr;
  CHXQTLogView* log_ = nullptr;
  CConsoleStatusBar* statusBar_ = nullptr;
  CClockBar* clock_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  std::map<int, QAction*> actions_;

  int mode_ = 0;
  bool authorised_ = false;
  bool nodeChangePermitted_ = true;
  bool modeChangePermitted_ = true;
  bool resourceRefused_ = false;
  bool forcedExit_ = false;
  bool askExit_ = true;  // once the operator agreed, a later close does not ask again
  bool closing_ = false;
};

}  // namespace hx5console
