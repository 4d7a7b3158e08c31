/*
 * Builds the console's main window and ties its tree, tab pages, log and status bar to the request
 * channel and the frame's commands. Menu and toolbar actions enter through OnCommand. What the
 * service answers comes back through the view calls, which set mode_ and authorised_ and post the
 * pane updates to the event loop, so that panes do not change in the middle of a reply. Requests
 * are blocked on a mode change or an error and released again by SelectionChanged. Closing may
 * take two passes: OnClose can start the end notice and leave the window open until
 * CloseMainWindow is called.
 */
#include "console/shell/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QSocketNotifier>
#include <QToolBar>

#include <cstring>

#include "alertlib_ui/qt_text.h"
#include "console/data/mng_holders.h"
#include "console/dialogs/captions.h"
#include "console/dialogs/icons.h"
#include "console/dialogs/qt_progress.h"
#include "console/dialogs/resource_check.h"
#include "console/shell/error_texts.h"
#include "console/shell/progress_view.h"
#include "console/shell/qt_channel_parts.h"
#include "console/shell/qt_frame_dialogs.h"
#include "console/views/clock_bar.h"
#include "console/views/lock_splitter.h"
#include "console/views/log_view.h"
#include "console/views/status_bar.h"
#include "console/wire/telegram_ids.h"
#include "platform/diag_log.h"
#include "platform/ipv4_route.h"
#include "platform/ipv4_subnet.h"
#include "platform/wipe.h"

namespace hx5console {

namespace {

namespace tg = hx5::telegram;

constexpr int kTabPaneHeight = 448;
constexpr int kRightColumnWidth = 540;

// A packet too short to hold the byte gives id 0, so the error paths can be called with an empty
// packet.
int IdOf(std::span<const std::uint8_t> packet) { return packet.size() > tg::kIdOffset ? packet[tg::kIdOffset] : 0; }
// A missing status also reads as 0, so the caller cannot tell it from a status byte that is 0.
std::uint8_t StatusOf(std::span<const std::uint8_t> packet) {
  return packet.size() > tg::kResultOffset ? packet[tg::kResultOffset] : 0;
}

}  // namespace

// The channel's own boxes go through the frame's dialog service.
class CMainFrame::MessageAdapter : public channel::IMessageService {
 public:
  explicit MessageAdapter(IFrameDialogs& dialogs) : dialogs_(dialogs) {}
  // The caption is dropped here: the dialog service puts the product name on its boxes itself.
  void ShowMessage(const std::string& text, const std::string&, unsigned style) override {
    dialogs_.ShowMessage(text, style);
  }
  void CloseProductDialogs() override { dialogs_.CloseDialogs(); }

 private:
  IFrameDialogs& dialogs_;
};

// ---- creation

std::unique_ptr<CMainFrame> CMainFrame::Create(const ServiceLocation& location) {
  // The address must be a dotted IPv4 number. Any text the parser refuses gives a null frame
  // before a socket is opened.
  const std::optional<std::uint32_t> service = hx5::ParseDottedIpv4(location.address);
  if (!service) return nullptr;
  // The address the system sends from towards the service: a socket bound
  // to the loopback address could not reach a service on another PC.
  const std::uint32_t local = hx5::SourceAddressTowards(*service, location.port).value_or(0x7F000001);
  auto port = std::make_unique<channel::UdpDatagramPort>();
  // Open answers 0 or an error number that strerror can turn into text; on failure the port is
  // freed with its unique_ptr and the caller gets null.
  if (const int error = port->Open(local); error != 0) {
    hx5::DiagLogf(hx5::Severity::kError, "Console: no socket on %s: %s", hx5::DottedIpv4(local).c_str(),
                  std::strerror(error));
    return nullptr;
  }
  FrameParts parts;
  parts.addresses.serviceText = location.address;
  parts.addresses.service = *service;
  parts.addresses.servicePort = location.port;
  parts.addresses.localText = hx5::DottedIpv4(local);
  // Open was given an address but no port number, so the port in use can be asked for only now.
  parts.addresses.localPort = port->LocalPort();
  parts.port = port.get();
  auto dialogs = std::make_unique<QtFrameDialogs>();
  parts.dialogs = dialogs.get();
  hx5::DiagLogf(hx5::Severity::kInfo, "Console: talks from %s:%u to the service at %s:%u",
                parts.addresses.localText.c_str(), static_cast<unsigned>(parts.addresses.localPort),
                location.address.c_str(), static_cast<unsigned>(location.port));
  // The frame gets raw pointers while the two locals still own the objects. Moving the unique_ptrs
  // into the frame afterwards leaves the objects where they are, so those pointers stay valid for
  // the frame's life.
  auto frame = std::make_unique<CMainFrame>(parts);
  // The dialogs must exist before the frame and the frame before they can know it, so the link
  // back is set here; during the constructor the dialogs have no frame.
  dialogs->SetFrame(frame.get());
  frame->ownedDialogs_ = std::move(dialogs);
  frame->ownedPort_ = std::move(port);
  return frame;
}

// Timers and progress view that the caller leaves null are replaced by the frame's own; a null
// port means that no socket is watched. The commands come before the channel, which takes a
// pointer to them.
CMainFrame::CMainFrame(const FrameParts& parts)
    : port_(parts.port), dialogs_(parts.dialogs), infoPages_(LiveMngData()), meterPage_(LiveMngData()) {
  setWindowTitle(hx5ui::QtText(console_caption::kProductName));
  setObjectName("HX5Console");
  setWindowIcon(console_icons::ProgramIcon());
  setMinimumSize(kMinWidth, kMinHeight);
  resize(kMinWidth, kMinHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect work = screen->availableGeometry();
    move(work.left() + (work.width() - kMinWidth) / 2, work.top() + (work.height() - kMinHeight) / 2);
  }

  messages_ = std::make_unique<MessageAdapter>(*dialogs_);
  channel::ITimerHost* timers = parts.timers;
  if (!timers) {
    // channel_ is still null here. The lambda reads it when a timer fires, so no timer may start
    // before the channel is made further down.
    ownTimers_ = std::make_unique<QtTimerHost>(this, [this](int id) { channel_->OnTimer(id); });
    timers = ownTimers_.get();
  }
  channel::IProgressView* progress = parts.progress;
  if (!progress) {
    progressDialog_ = std::make_unique<CProgressDlg>();
    // These two callbacks also look channel_ up when they are called, so the view may be built
    // before the channel.
    ownProgress_ = std::make_unique<ProgressView>(
        *progressDialog_, this, [this] { channel_->CancelProgress(); }, [this] { return channel_->Exiting(); });
    progress = ownProgress_.get();
  }
  commands_ = std::make_unique<CFrameCommands>(LiveMngData(), static_cast<IFrameView&>(*this), *progress);
  channel::ChannelParts channelParts;
  channelParts.port = port_;
  channelParts.timers = timers;
  channelParts.progress = progress;
  channelParts.messages = messages_.get();
  channelParts.frame = commands_.get();
  channelParts.observer = parts.observer;
  channelParts.post = [this](std::function<void()> call) { PostToSelf(std::move(call)); };
  channel_ = std::make_unique<channel::CRequestChannel>(parts.addresses, channelParts);
  // Closes the ring: the channel already holds the commands, and now the commands can queue
  // requests on the channel.
  commands_->Attach(*channel_);

  // The order counts: the menus and the toolbar must exist before UpdateCommands sets their state,
  // and the pages need both the channel and tabView_. The tab view starts once its pages are
  // registered.
  BuildPanes();
  BuildMenus();
  BuildToolBar();
  RegisterPages();
  tabView_->Start();
  statusBar_->SetMode(mode_);
  timers->StartTimer(channel::kSecondTimerId, 1000);
  if (port_) {
    // Waiting datagrams are read in the window's own thread when the event loop sees the socket
    // readable, so replies and operator input do not run at the same time.
    notifier_ = new QSocketNotifier(port_->Descriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { port_->ReadWaiting(*channel_); });
  }
  UpdateCommands();
}

CMainFrame::~CMainFrame() {
  // The panes and the progress window call back into the frame's members
  // as they go: they go first, while those members still exist.
  if (commands_) commands_->SetPageOnScreen(nullptr);
  // takeCentralWidget gives up the window's ownership, so the delete is ours. It takes the outer
  // splitter and with it the tree, the tabs and the log; the pointers are then cleared so that a
  // late TreeSelection finds null instead of a dead view.
  delete takeCentralWidget();
  tree_ = nullptr;
  tabView_ = nullptr;
  log_ = nullptr;
  if (ownProgress_) delete &ownProgress_->Widget();
}

void CMainFrame::BuildPanes() {
  // Each pane is created with its splitter as parent, so deleting the outer one deletes them all,
  // as the destructor relies on. The tree stands left, the tabs above the log on the right.
  outer_ = new CLockSplitterWnd(Qt::Horizontal, this);
  tree_ = new CHXQTLeftView(LiveMngData(), static_cast<ITreeHost&>(*this), outer_);
  inner_ = new CLockSplitterWnd(Qt::Vertical, outer_);
  tabView_ = new CHXQTTabView(
      LiveMngData(), static_cast<ITabViewHost&>(*this), static_cast<IPageServices&>(*this),
      [](int mode, int from, int to) { return CheckResources(mode, from, to); }, inner_);
  log_ = new CHXQTLogView(inner_);
  inner_->addWidget(tabView_);
  inner_->addWidget(log_);
  outer_->addWidget(tree_);
  outer_->addWidget(inner_);
  outer_->SetLocked(true);
  inner_->SetLocked(true);
  setCentralWidget(outer_);
  statusBar_ = new CConsoleStatusBar(LiveMngData(), this);
  setStatusBar(statusBar_);
}

QAction* CMainFrame::CommandAction(int id) const {
  // An id without an action gives null, so callers must test the result.
  const auto found = actions_.find(id);
  return found == actions_.end() ? nullptr : found->second;
}

void CMainFrame::BuildMenus() {
  auto add = [this](QMenu* menu, int id, const char* text, bool checkable = false) {
    QAction* action = menu->addAction(hx5ui::QtText(text));
    // The number as object name lets an action be found by its command id, as UpdateCommands does
    // on the toolbar.
    action->setObjectName(QString::number(id));
    action->setCheckable(checkable);
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    actions_[id] = action;
    return action;
  };
  QMenu* file = menuBar()->addMenu(hx5ui::QtText("ﾌｧｲﾙ(&F)"));
  add(file, kCmdAccessCode, "ｱｸｾｽｺｰﾄﾞ入力(&A)...");
  add(file, kCmdReconnect, "再接続(&R)");
  file->addSeparator();
  add(file, kCmdProperty, "ﾌﾟﾛﾊﾟﾃｨ(&P)...");
  file->addSeparator();
  add(file, kCmdExit, "終了(&X)");
  QMenu* mode = menuBar()->addMenu(hx5ui::QtText("ﾓｰﾄﾞ(&M)"));
  add(mode, kCmdMenuModeDisplay, "表示ﾓｰﾄﾞ(&D)", true);
  add(mode, kCmdMenuModeSetting, "設定ﾓｰﾄﾞ(&S)", true);
  add(mode, kCmdMenuModeControl, "制御ﾓｰﾄﾞ(&C)", true);
  QMenu* help = menuBar()->addMenu(hx5ui::QtText("ﾍﾙﾌﾟ(&H)"));
  add(help, kCmdHelpIndex, "目次(&C)");
  help->addSeparator();
  add(help, kCmdAbout, "ﾊﾞｰｼﾞｮﾝ情報(&A)...");
  // The states are worked out again while the menus are in use, because the tree's content or the
  // authorisation may have changed since the last command.
  connect(menuBar(), &QMenuBar::hovered, this, [this](QAction*) { UpdateCommands(); });
  // Ctrl+1/2/3 anywhere in the window: the tree, the tab control, the log.
  for (const char pane : {'1', '2', '3'}) {
    // The digit keys follow one another in Qt's key codes: for '3' the sum is Key_1 + 2, which is
    // Key_3.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + (pane - '1'))), this);
    connect(shortcut, &QShortcut::activated, this, [this, pane] { FocusPane(pane); });
  }
  for (QMenu* menu : {file, mode, help}) connect(menu, &QMenu::aboutToShow, this, [this] { UpdateCommands(); });
}

void CMainFrame::BuildToolBar() {
  toolBar_ = addToolBar(QStringLiteral("toolbar"));
  toolBar_->setObjectName(QString::number(0xE800));
  toolBar_->setMovable(false);
  toolBar_->setFloatable(false);
  toolBar_->setIconSize(QSize(16, 16));
  struct Button {
    int id;
    const char* tip;
    bool checkable;
  };
  // An entry with id 0 stands for a separator. Ids that a menu also uses, such as kCmdHelpIndex,
  // get a second action here.
  const Button buttons[] = {
      {kCmdModeDisplay, "表示ﾓｰﾄﾞ", true},     {kCmdModeSetting, "設定ﾓｰﾄﾞ", true},
      {kCmdModeControl, "制御ﾓｰﾄﾞ", true},     {0, nullptr, false},
      {kCmdToolReconnect, "再接続", false},    {kCmdToolAccessCode, "ｱｸｾｽｺｰﾄﾞ入力", false},
      {kCmdToolProperty, "ﾌﾟﾛﾊﾟﾃｨ", false},    {0, nullptr, false},
      {kCmdHelpIndex, "ﾍﾙﾌﾟ", false},          {kCmdToolExit, "終了", false},
  };
  for (const Button& button : buttons) {
    if (button.id == 0) {
      toolBar_->addSeparator();
      continue;
    }
    QAction* action = toolBar_->addAction(QIcon(console_icons::ToolbarImage(button.id)), hx5ui::QtText(button.tip));
    action->setObjectName(QString::number(button.id));
    action->setCheckable(button.checkable);
    // Copied because the lambda outlives the table, which ends with this method.
    const int id = button.id;
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    // The access code has its menu item; its button stays hidden.
    if (id == kCmdToolAccessCode) action->setVisible(false);
    // The menus are built first and keep their entry, so for kCmdHelpIndex actions_ holds the menu
    // item and the button is reachable by its object name.
    if (!actions_.count(id)) actions_[id] = action;
  }
  // The empty widget takes the spare width and so pushes the clock to the right end.
  auto* spacer = new QWidget(toolBar_);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolBar_->addWidget(spacer);
  clock_ = new CClockBar(toolBar_);
  clock_->setObjectName(QString::number(0xE805));
  toolBar_->addWidget(clock_);
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // A resize can come before BuildPanes has made the splitters, and a minimised window has no size
  // worth sharing out.
  if (isMinimized() || !outer_) return;
  // The right column and the tab pane keep their size while the tree and the log take the rest. A
  // window 1000 wide asks for 460 for the tree and 540 for the column; an inner height of 700
  // leaves 252 for the log. The max keeps a small window from giving a negative size.
  outer_->setSizes({std::max(0, width() - kRightColumnWidth), kRightColumnWidth});
  inner_->setSizes({kTabPaneHeight, std::max(0, inner_->height() - kTabPaneHeight)});
}

// ---- commands

bool CMainFrame::ModeCommandEnabled(int mode) const {
  // Display mode is open to everyone. The other two need a filled tree and an access code that was
  // accepted.
  return mode == kModeDisplay || (tree_->HasItems() && authorised_);
}

void CMainFrame::UpdateCommands() {
  const std::pair<int, int> modes[] = {{kCmdModeDisplay, kModeDisplay},     {kCmdMenuModeDisplay, kModeDisplay},
                                       {kCmdModeSetting, kModeSetting},     {kCmdMenuModeSetting, kModeSetting},
                                       {kCmdModeControl, kModeControl},     {kCmdMenuModeControl, kModeControl}};
  for (const auto& [id, mode] : modes) {
    // A toolbar id may find the same action twice, which does no harm; a menu id finds nothing on
    // the toolbar.
    for (QAction* action : {CommandAction(id), toolBar_ ? toolBar_->findChild<QAction*>(QString::number(id)) : nullptr}) {
      if (!action) continue;
      action->setEnabled(ModeCommandEnabled(mode));
      // setChecked does not emit triggered, so this cannot lead back into OnCommand. It also puts
      // right the mark that Qt flips by itself when a checkable action is clicked.
      action->setChecked(mode_ == mode);
    }
  }
}

void CMainFrame::OnCommand(int id) {
  switch (id) {
    case kCmdModeDisplay:
    case kCmdMenuModeDisplay:
      OnSetMode(kModeDisplay);
      break;
    case kCmdModeSetting:
    case kCmdMenuModeSetting:
      // Tested again, since the action may still be enabled from an update made before the tree or
      // the authorisation changed.
      if (ModeCommandEnabled(kModeSetting)) OnSetMode(kModeSetting);
      break;
    case kCmdModeControl:
    case kCmdMenuModeControl:
      if (ModeCommandEnabled(kModeControl)) OnSetMode(kModeControl);
      break;
    case kCmdAccessCode:
    case kCmdToolAccessCode:
      PromptAccessCode();
      break;
    case kCmdReconnect:
    case kCmdToolReconnect:
      Reconnect(true);
      break;
    case kCmdReconnectUnchecked:
      // Unlike the two commands above, this one goes ahead even while a self test is busy.
      Reconnect(false);
      break;
    case kCmdProperty:
    case kCmdToolProperty:
      ShowProperty();
      break;
    case kCmdHelpIndex:
      dialogs_->ShowHelp(kHelpFinderData, kHelpFinder);
      break;
    case kCmdAbout:
      dialogs_->ShowAbout();
      break;
    case kCmdExit:
    case kCmdToolExit:
      // Goes through closeEvent, where the exit can still be refused.
      close();
      break;
    default:
      break;
  }
  UpdateCommands();
}

void CMainFrame::OnSetMode(int mode) {
  // A mode change can be stopped in two ways: by the answer of QueryModeChange, or by this flag
  // being cleared while the query runs. It is therefore set before the call and set again after a
  // refusal. Both refusals update the commands, so that the mark returns to the old mode.
  modeChangePermitted_ = true;
  const bool vetoed = tabView_->QueryModeChange(mode);
  if (!modeChangePermitted_) {
    modeChangePermitted_ = true;
    UpdateCommands();
    return;
  }
  if (vetoed) {
    UpdateCommands();
    return;
  }
  // Requests of the old page are held back from here until a selection in the tree opens the
  // channel again.
  channel_->SetRequestBlocking(true);
  channel_->ClearWaitingPage();
  // mode_ changes at once and the panes follow in the posted call, so for a moment the tab view
  // still reports the old mode.
  mode_ = mode;
  PostSetMode(mode);
}

void CMainFrame::PostSetMode(int mode) {
  // Posted because callers such as AccessResult may be inside the handling of a reply. The mode is
  // captured by value, so two changes in a row are carried out in order, each with its own mode.
  PostToSelf([this, mode] {
    statusBar_->SetMode(mode);
    tabView_->SetMode(mode);
    UpdateCommands();
    // After the new page's own hand-over to the tabs.
    PostToSelf([this] { FocusPane('1'); });
  });
}

bool CMainFrame::SelfTestTabBusy() {
  // The self test is asked about only while its tab, number 1 of the control mode, is showing.
  // True makes the access-code prompt and the checked reconnect return without doing anything.
  return tabView_->Mode() == kModeControl && tabView_->CurrentTab() == 1 && !tabView_->IsSelfTestIdle();
}

void CMainFrame::PromptAccessCode() {
  if (SelfTestTabBusy()) return;
  std::string code;
  const bool entered = dialogs_->AskAccessCode(code);
  if (entered) {
    // Read before Authenticate, which may start a sequence and so change the answer. When it
    // holds, the failure count is set to 1 and a refusal gets the text for that count; otherwise
    // the count stays as it is.
    const bool failuresCount = commands_->DataReceivedOnce() &&
                               commands_->SequenceState() == CFrameCommands::Sequence::kIdle;
    commands_->Authenticate(code);
    if (failuresCount) commands_->SetAuthenticationFailures(1);
  } else if (!commands_->DataReceivedOnce() || commands_->SequenceState() != CFrameCommands::Sequence::kIdle) {
    // Without a code the service still learns that this console asked.
    commands_->Authenticate(std::string());
  }
  // Both branches end here, so the typed code is wiped from this buffer whether the operator chose
  // OK or Cancel.
  hx5::WipeString(code);
}

void CMainFrame::Reconnect(bool askSelfTest) {
  if (askSelfTest && SelfTestTabBusy()) return;
  commands_->Reconnect();
  // The window falls back to display mode without asking the page on screen. authorised_ is not
  // touched here; it changes when AccessResult reports on the code.
  mode_ = kModeDisplay;
  PostSetMode(kModeDisplay);
}

void CMainFrame::ShowProperty() {
  GroupInfoText info;
  CNodeKey key;
  // The group's texts come from the live copy, so no request is sent; they are as old as the last
  // load. The console's version is its own and not the service's.
  key.SetLevel(kLevelUpsGroup);
  LiveMngData().GetGroupInfo(info, key);
  PropertyTexts texts;
  texts.computerName = info.computerName;
  texts.ipAddress = info.address;
  texts.osName = info.osName;
  texts.softwareInfo = info.software;
  texts.consoleVersion = CPropertyDlg::ConsoleVersionText();
  dialogs_->ShowProperty(texts);
}

void CMainFrame::ForceExit() {
  // Set before OnClose, which then skips both the exit question and the message about an invalid
  // configuration.
  forcedExit_ = true;
  dialogs_->CloseDialogs();
  OnClose();
}

void CMainFrame::CloseAsAsked() {
  // Skips the exit question only: an invalid configuration is still reported, unlike with
  // ForceExit.
  askExit_ = false;
  OnClose();
}

// ---- start and exit

void CMainFrame::OnFrameStart() { commands_->Start(); }

void CMainFrame::BringToFront() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  // Raising the frame would cover an open modal dialog, which alone takes input, so the dialog is
  // brought up after it.
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->raise();
    modal->activateWindow();
  }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // OnClose decides; a close it starts from here is the one under way.
  if (!closing_) OnClose();
  // Still false when the operator stayed or the end notice is under way. The event is then
  // ignored, and the close that CloseMainWindow starts later is let through.
  if (!closing_) {
    event->ignore();
    return;
  }
  event->accept();
  // The program ends with its window, hidden as it may be while the end
  // notice went out.
  QCoreApplication::quit();
}

void CMainFrame::OnClose() {
  // Open boxes go first, so that none is left over the exit question or a closing window.
  dialogs_->CloseDialogs();
  if (!forcedExit_ && askExit_) {
    // The page on screen asks; without one the frame asks itself.
    const bool keepOpen = tabView_->CurrentPage() ? tabView_->QueryExit() : !AskOkCancel(ExitQuestionText());
    // The two questions answer in opposite senses: true from QueryExit means stay, true from
    // AskOkCancel means leave, hence the negation above.
    if (keepOpen) return;
    // The operator has agreed, so a further close while the end notice is out does not ask again.
    askExit_ = false;
  }
  channel_->ClearWaitingPage();
  // With data and a filled tree the end notice goes out and the window waits for it. With data but
  // an empty tree the notice is left out and the window closes at once, as it does when nothing
  // was loaded.
  if (commands_->DataLoaded()) {
    if (tree_->HasItems()) {
      // The window goes when the notice is over (CloseMainWindow).
      commands_->End();
      return;
    }
    if (!forcedExit_) {
      ShowFrameMessage("構成管理情報の内容が不正のため、ﾓﾆﾀへの終了通知は行いません。", channel::kMbIconExclamation);
    }
  }
  // Must be set before close(), or closeEvent would call OnClose again.
  closing_ = true;
  close();
}

void CMainFrame::CloseMainWindow() {
  closing_ = true;
  close();
}

// ---- what the frame's commands report

void CMainFrame::ConfigReloaded(int why) {
  // The tree reloads before the commands are updated, because ModeCommandEnabled asks whether it
  // has items.
  PostToSelf([this, why] {
    tree_->ConfigReloaded(why);
    tabView_->ConfigReloaded(why);
    statusBar_->ConfigReloaded();
    UpdateCommands();
  });
}

void CMainFrame::AddLogLine(int level, const std::string& text) { log_->AddLine(level, text); }

void CMainFrame::AccessResult(bool accepted) {
  // Accepted or refused, the window returns to display mode. authorised_ is set before the posted
  // update runs, so the mode commands then show the new right.
  mode_ = kModeDisplay;
  authorised_ = accepted;
  PostSetMode(kModeDisplay);
}

void CMainFrame::CommError(int error, std::span<const std::uint8_t> packet) {
  channel_->CloseProgress();
  // After a fatal error the count is no longer 0 and further errors stay silent, apart from
  // closing the progress window. A timeout is handled like a failed reply.
  if (channel_->CommErrorCount() != 0) return;
  if (error == channel::kCommTimeout) {
    OnReplyErrorText(error, packet);
    return;
  }
  const int id = IdOf(packet);
  hx5::DiagLogf(hx5::Severity::kWarning, "Console: telegram %d ended with communication error %d", id, error);
  // The traffic is stopped before the operator is told: new requests are blocked, the waiting page
  // and the frame's queued requests are dropped, and the page on screen is to be disabled.
  channel_->SetRequestBlocking(true);
  channel_->ClearWaitingPage();
  channel_->ClearOwnQueue();
  channel_->PostPageDisable(tabView_->CurrentPage());
  if (CommErrorIsFatal(id)) {
    // Raised before the box is shown, so that an error arriving after this one does not add a
    // second box.
    channel_->SetCommErrorCount(channel_->CommErrorCount() + 1);
    ShowFrameMessage(CommErrorMessage(id), channel::kMbIconHand);
  } else {
    ShowFrameMessage(CommErrorMessage(id), channel::kMbIconExclamation);
  }
}

void CMainFrame::ReplyError(std::span<const std::uint8_t> packet) { OnReplyErrorText(0, packet); }

void CMainFrame::OnReplyErrorText(int error, std::span<const std::uint8_t> packet) {
  const int id = IdOf(packet);
  const std::uint8_t status = StatusOf(packet);
  hx5::DiagLogf(hx5::Severity::kWarning, "Console: telegram %d failed (error %d, status %u)", id, error,
                static_cast<unsigned>(status));
  channel_->CloseProgress();
  // Everything is stopped first and the chosen text then decides what is undone: unblock opens the
  // channel again.
  channel_->SetRequestBlocking(true);
  channel_->ClearWaitingPage();
  channel_->ClearOwnQueue();
  channel_->PostPageDisable(tabView_->CurrentPage());
  ReplyErrorContext where;
  where.mode = tabView_->Mode();
  where.tab = tabView_->CurrentTab();
  where.authFailures = commands_->AuthenticationFailures();
  where.cancelled = commands_->SequenceState() == CFrameCommands::Sequence::kCancelled;
  where.timeout = error == channel::kCommTimeout;
  const ReplyErrorText text = ReplyErrorMessage(id, status, where);
  if (text.unblock) channel_->SetRequestBlocking(false);
  // A negative number means that this reply leaves the failure count alone.
  if (text.authFailuresAfter >= 0) commands_->SetAuthenticationFailures(text.authFailuresAfter);
  // An empty text means no box, and the focus then stays where it is.
  if (!text.text.empty()) ShowFrameMessage(text.text, channel::kMbIconExclamation);
}

void CMainFrame::CancelNotice(int id) {
  // The text is chosen while the tab view still stands on the page that was cancelled; the return
  // to display mode comes after it.
  const CancelNoticeText text = CancelNoticeMessage(id, !tree_->HasItems(), tabView_->Mode(), tabView_->CurrentTab());
  if (text.returnsToDisplay) {
    mode_ = kModeDisplay;
    PostSetMode(kModeDisplay);
  }
  ShowFrameMessage(text.text, channel::kMbIconExclamation);
}

void CMainFrame::MonitoringEnded() { ShowFrameMessage("ZEDudeが終了しました。", channel::kMbIconExclamation); }

int CMainFrame::CancelNoticeKind() const {
  // The result is the service's number and not the tab's: tab 0 answers 3 and tab 4 answers 2,
  // while tab 3 has nothing to cancel.
  if (tabView_->Mode() != kModeSetting) return -1;
  switch (tabView_->CurrentTab()) {
    case 0:
      return 3;  // configuration management
    case 1:
      return 0;  // shutdown timing
    case 2:
      return 1;  // annual schedule
    case 4:
      return 2;  // alert customisation
    default:
      return -1;
  }
}

void CMainFrame::StopScreenSaver() { dialogs_->StopScreenSaver(); }

void CMainFrame::MissingChangeNotice() {
  ShowFrameMessage(MissingChangeNoticeMessage(), channel::kMbIconExclamation);
}

void CMainFrame::ShowFrameMessage(const std::string& text, unsigned style) {
  // The progress window closes first so that it does not stand in front of the box. The focus goes
  // to the tree afterwards.
  channel_->CloseProgress();
  dialogs_->ShowMessage(text, style);
  RestoreFocus();
}

void CMainFrame::RestoreFocus() {
  // On the way out the focus is left alone.
  if (channel_->Exiting()) return;
  FocusPane('1');
}

// ---- the tree's and the tab view's questions

bool CMainFrame::QueryNodeChange(const CNodeKey& newKey) { return tabView_->QueryNodeChange(newKey); }

void CMainFrame::ForgetWaitingPage() {
  // Requests stay blocked until SelectionChanged opens the channel for the new page.
  channel_->SetRequestBlocking(true);
  channel_->ClearWaitingPage();
}

void CMainFrame::StartPageTick() { tabView_->StartTimer(); }

void CMainFrame::SelectionChanged(const CNodeKey& key) {
  // A refused change starts no page and leaves the blocking as it is; the focus just goes back to
  // the tree.
  if (!nodeChangePermitted_) {
    tree_->FocusHelp();
    return;
  }
  // The page starts from the event loop, after the two channel calls below, so its first requests
  // do not meet the block.
  PostToSelf([this, key] {
    tabView_->PageStart(key);
    statusBar_->PageStart(key);
  });
  channel_->SetRequestBlocking(false);
  channel_->SetCancelPending(false);
}

void CMainFrame::FocusPane(char which) {
  switch (which) {
    case '1':
      tree_->FocusHelp();
      break;
    case '2':
      tabView_->FocusTabControl();
      break;
    case '3':
      log_->setFocus();
      break;
    default:
      break;
  }
}

// The tree is null before BuildPanes and during destruction; that counts as no selection.
std::optional<CNodeKey> CMainFrame::TreeSelection() const { return tree_ ? tree_->SelectedKey() : std::nullopt; }

void CMainFrame::PageOnScreenChanged(CConsolePage* page) {
  // The measurement page polls: its replies leave the progress bar alone.
  commands_->SetPageOnScreen(page, page == &meterPage_);
}

void CMainFrame::RegisterPages() {
  infoPages_.RegisterWith(*tabView_);
  // The page gets its channel and its frame before the tab view knows it, so it is complete by its
  // first call.
  meterPage_.AttachChannel(channel_.get());
  meterPage_.AttachFrame(static_cast<IMeterPageFrame*>(this));
  tabView_->RegisterPage(meterPage_);
}

void CMainFrame::ShowMessage(const std::string& text, const std::string&, unsigned style) {
  ShowFrameMessage(text, style);
}

bool CMainFrame::AskOkCancel(const std::string& text) { return dialogs_->AskOkCancel(text); }

void CMainFrame::ShowHelp(unsigned context) { dialogs_->ShowHelp(context, kHelpContext); }

void CMainFrame::PostToSelf(std::function<void()> call) {
  // A queued call waits for the event loop even when posted from the same thread. Qt drops calls
  // still waiting when the frame is destroyed, so the lambdas may capture this.
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

}  // namespace hx5console
