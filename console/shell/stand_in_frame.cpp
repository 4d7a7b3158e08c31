/*
 * Wires the request channel to its Qt parts and shows what the frame's commands report, as log
 * lines, boxes or diagnostic entries. Create builds the window and OpenSocket fills in the
 * members, so a frame that a caller receives has its channel and commands ready. Datagrams arrive
 * through the socket notifier and timer ticks through the timer host; both are passed to the
 * channel. Closing takes two passes: the first starts the end notice, and CloseMainWindow later
 * closes the window for good.
 */
#include "console/shell/stand_in_frame.h"

#include <QApplication>
#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSocketNotifier>

#include <cstring>

#include "alertlib_ui/qt_text.h"
#include "common/telegram_header.h"
#include "console/data/mng_holders.h"
#include "console/dialogs/captions.h"
#include "console/dialogs/qt_font.h"
#include "console/shell/qt_about_box.h"
#include "console/shell/qt_channel_parts.h"
#include "platform/diag_log.h"
#include "platform/ipv4_subnet.h"
#include "platform/ipv4_route.h"

namespace hx5console {

// ---- the window

StandInFrame::StandInFrame() {
  setWindowTitle(hx5ui::QtText(console_caption::kProductName));
  setObjectName("HX5Console");
  log_ = new QPlainTextEdit(this);
  log_->setReadOnly(true);
  log_->setFont(console_font::ConsoleFont());
  setCentralWidget(log_);
  // The application's about command, until the frame's menus come.
  QMenu* help = menuBar()->addMenu(hx5ui::QtText("ﾍﾙﾌﾟ(&H)"));
  QAction* about = help->addAction(hx5ui::QtText("ﾊﾞｰｼﾞｮﾝ情報(&A)..."));
  about->setObjectName("57664");
  connect(about, &QAction::triggered, this, [this] { ShowAboutBox(this, LiveMngData()); });
  resize(640, 400);
}

StandInFrame::~StandInFrame() = default;

std::unique_ptr<StandInFrame> StandInFrame::Create(const ServiceLocation& location) {
  // The constructor is private, so std::make_unique could not call it. On failure the unique_ptr
  // deletes the half-built frame.
  std::unique_ptr<StandInFrame> frame(new StandInFrame());
  if (!frame->OpenSocket(location)) return nullptr;
  return frame;
}

bool StandInFrame::OpenSocket(const ServiceLocation& location) {
  const std::optional<std::uint32_t> service = hx5::ParseDottedIpv4(location.address);
  if (!service) return false;
  // The address the system sends from towards the service: a socket bound
  // to the loopback address could not reach a service on another PC.
  const std::uint32_t local = hx5::SourceAddressTowards(*service, location.port).value_or(0x7F000001);
  // Open comes before the address block is filled, because the local port read there belongs to
  // the opened socket.
  if (const int error = port_.Open(local); error != 0) {
    hx5::DiagLogf(hx5::Severity::kError, "Console: no socket on %s: %s", hx5::DottedIpv4(local).c_str(),
                  std::strerror(error));
    return false;
  }

  channel::ChannelAddresses addresses;
  addresses.serviceText = location.address;
  addresses.service = *service;
  addresses.servicePort = location.port;
  addresses.localText = hx5::DottedIpv4(local);
  addresses.localPort = port_.LocalPort();

  // The callbacks here and below look up channel_ when they run, not when they are made. They may
  // be built before the channel, but none may fire until it exists, so the timer is started and
  // the notifier made after it.
  timers_ = std::make_unique<QtTimerHost>(this, [this](int id) { channel_->OnTimer(id); });
  messages_ = std::make_unique<QtMessageService>(this);
  progress_ = std::make_unique<ProgressView>(
      progressDialog_, this, [this] { channel_->CancelProgress(); }, [this] { return channel_->Exiting(); });
  // Commands and channel need each other: the commands are made first, handed to the channel as
  // its frame part, and then get the channel through Attach.
  commands_ = std::make_unique<CFrameCommands>(LiveMngData(), static_cast<IFrameView&>(*this), *progress_);
  channel::ChannelParts parts;
  // The parts are plain pointers to members of this window. channel_ is declared after those
  // members, so it is destroyed before them; keep that order in the header.
  parts.port = &port_;
  parts.timers = timers_.get();
  parts.progress = progress_.get();
  parts.messages = messages_.get();
  parts.frame = commands_.get();
  // A queued call runs from the event loop after the current handler has returned, even when
  // posted from the same thread, and Qt drops it if this window is destroyed first.
  parts.post = [this](std::function<void()> call) { QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection); };
  channel_ = std::make_unique<channel::CRequestChannel>(addresses, parts);
  commands_->Attach(*channel_);
  timers_->StartTimer(channel::kSecondTimerId, 1000);

  notifier_ = new QSocketNotifier(port_.Descriptor(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { port_.ReadWaiting(*channel_); });
  hx5::DiagLogf(hx5::Severity::kInfo, "Console: talks from %s:%u to the service at %s:%u",
                addresses.localText.c_str(), static_cast<unsigned>(addresses.localPort), location.address.c_str(),
                static_cast<unsigned>(location.port));
  return true;
}

// commands_ is set only in OpenSocket, so this relies on the window having come from Create.
void StandInFrame::OnFrameStart() { commands_->Start(); }

void StandInFrame::BringToFront() {
  // showNormal restores a minimized window; show covers one that HideMainWindow has hidden.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  // The last dialog it showed comes before it.
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->raise();
    modal->activateWindow();
  }
}

void StandInFrame::closeEvent(QCloseEvent* event) {
  // Without loaded data there is no end notice, and the window closes at once. Otherwise the first
  // close is ignored and End runs; when CloseMainWindow closes again, ended_ is true and the event
  // is accepted.
  if (ended_ || !commands_->DataLoaded()) {
    event->accept();
    return;
  }
  // The service hears that this console goes; the window closes after
  // the notice's last attempt.
  event->ignore();
  commands_->End();
}

// ---- what the frame's commands show

void StandInFrame::ConfigReloaded(int why) {
  hx5::DiagLogf(hx5::Severity::kInfo, "Console: the configuration was read (%d)", why);
}

void StandInFrame::AddLogLine(int /*level*/, const std::string& text) {
  log_->appendPlainText(hx5ui::QtText(text));
}

void StandInFrame::AccessResult(bool accepted) {
  AddLogLine(1, accepted ? " ｱｸｾｽｺｰﾄﾞが認証されました" : " ｱｸｾｽｺｰﾄﾞが認証されませんでした");
}

void StandInFrame::CommError(int error, std::span<const std::uint8_t> packet) {
  // The packet may be too short to hold an id; telegram 0 is then logged instead of reading past
  // its end.
  const unsigned id = packet.size() > hx5::telegram::kIdOffset ? packet[hx5::telegram::kIdOffset] : 0;
  hx5::DiagLogf(hx5::Severity::kWarning, "Console: telegram %u ended with communication error %d", id, error);
  messages_->ShowMessage("ﾓﾆﾀｻｰﾋﾞｽとの通信に失敗しました。", console_caption::kProductName, channel::kMbIconHand);
}

void StandInFrame::ReplyError(std::span<const std::uint8_t> packet) {
  const unsigned id = packet.size() > hx5::telegram::kIdOffset ? packet[hx5::telegram::kIdOffset] : 0;
  // Each offset has its own length check, so a short packet logs 0 for a field it lacks. This
  // error is only logged, while CommError also opens a box.
  const unsigned status = packet.size() > hx5::telegram::kResultOffset ? packet[hx5::telegram::kResultOffset] : 0;
  hx5::DiagLogf(hx5::Severity::kWarning, "Console: the service answered telegram %u with status %u", id, status);
}

void StandInFrame::CancelNotice(int id) {
  hx5::DiagLogf(hx5::Severity::kInfo, "Console: the exchange was cancelled (%d)", id);
}

void StandInFrame::MonitoringEnded() {
  messages_->ShowMessage("ZEDudeが終了しました。", console_caption::kProductName, channel::kMbIconExclamation);
}

void StandInFrame::CloseMainWindow() {
  // Set before close(), which calls closeEvent directly; the other way round, the close would be
  // ignored and End called again.
  ended_ = true;
  close();
}

}  // namespace hx5console
