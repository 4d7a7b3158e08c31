// The console's main window until the frame with its tree, pages and log
// takes its place: titled "UPSTrellan", it owns the request channel, the
// socket, the timers and the progress dialog, runs the frame's start-up,
// fetch and end notice, and lists what the frame logs.
#pragma once

#include <QMainWindow>

#include <map>
#include <memory>

#include "console/channel/request_channel.h"
#include "console/channel/udp_datagram_port.h"
#include "console/dialogs/progress.h"
#include "console/shell/frame_commands.h"
#include "console/shell/progress_view.h"
#include "console/shell/qt_channel_parts.h"
#include "console/shell/service_location.h"

class QPlainTextEdit;
class QSocketNotifier;
class QTimer;

namespace hx5console {

class StandInFrame : public QMainWindow, private IFrameView {
 public:
  // Null (logged) when the socket cannot be made.
  static std::unique_ptr<StandInFrame> Create(const ServiceLocation& location);
  ~StandInFrame() override;

  // The first idle moment after the window shows.
  void OnFrameStart();
  // A second start of the console asked for this one.
  void BringToFront();

  CFrameCommands& Commands() { return *commands_; }
  channel::CRequestChannel& Channel() { return *channel_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  StandInFrame();
  bool OpenSocket(const ServiceLocation& location);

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

  channel::UdpDatagramPort port_;
  QSocketNotifier* notifier_ = nullptr;
  std::unique_ptr<QtTimerHost> timers_;
  std::unique_ptr<QtMessageService> messages_;
  CProgressDlg progressDialog_;
  std::unique_ptr<ProgressView> progress_;
  std::unique_ptr<CFrameCommands> commands_;
  std::unique_ptr<channel::CRequestChannel> channel_;
  QPlainTextEdit* log_ = nullptr;
  bool ended_ = false;
};

}  // namespace hx5console
