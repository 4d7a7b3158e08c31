// The request channel's timers and message boxes on Qt: the frame's
// window timers as QTimers, its message boxes window-modal and opened
// without a loop of their own, so the exchange goes on while they show.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "console/channel/message_service.h"
#include "console/channel/timer_host.h"

class QObject;
class QTimer;
class QWidget;

namespace hx5console {

class QtTimerHost : public channel::ITimerHost {
 public:
  // tick runs on owner's thread with the id of the timer that fired.
  QtTimerHost(QObject* owner, std::function<void(int)> tick);
  void StartTimer(int id, int intervalMs) override;
  void KillTimer(int id) override;

 private:
  QObject* owner_;
  std::function<void(int)> tick_;
  std::map<int, QTimer*> timers_;  // owned by owner_
};

class QtMessageService : public channel::IMessageService {
 public:
  explicit QtMessageService(QWidget* frame) : frame_(frame) {}
  void ShowMessage(const std::string& text, const std::string& caption, unsigned style) override;
  void CloseProductDialogs() override;

 private:
  QWidget* frame_;
};

}  // namespace hx5console
