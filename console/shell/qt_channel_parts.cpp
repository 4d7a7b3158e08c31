/*
 * Maps the channel's timer ids and message styles onto Qt objects. Timers are made on first use
 * and kept for reuse; message boxes open without blocking and free themselves on close.
 */
#include "console/shell/qt_channel_parts.h"

#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include "alertlib_ui/qt_text.h"
#include "console/dialogs/captions.h"

namespace hx5console {

QtTimerHost::QtTimerHost(QObject* owner, std::function<void(int)> tick) : owner_(owner), tick_(std::move(tick)) {}

void QtTimerHost::StartTimer(int id, int intervalMs) {
  // A new id gets a null entry that is filled in place through the reference. The connection is
  // made only then, so restarting a timer restarts its interval without doubling its ticks.
  QTimer*& timer = timers_[id];
  if (!timer) {
    timer = new QTimer(owner_);
    QObject::connect(timer, &QTimer::timeout, owner_, [this, id] { tick_(id); });
  }
  timer->start(intervalMs);
}

void QtTimerHost::KillTimer(int id) {
  if (const auto found = timers_.find(id); found != timers_.end()) found->second->stop();
}

void QtMessageService::ShowMessage(const std::string& text, const std::string& caption, unsigned style) {
  // Keeps only bits 4 to 7: a style of 0x31 gives 0x30. An unmatched value shows the information
  // icon.
  const unsigned icon = style & 0xF0;
  const QMessageBox::Icon shown = icon == channel::kMbIconHand          ? QMessageBox::Critical
                                  : icon == channel::kMbIconExclamation ? QMessageBox::Warning
                                  : icon == channel::kMbIconQuestion    ? QMessageBox::Question
                                                                        : QMessageBox::Information;
  auto* box = new QMessageBox(shown, hx5ui::QtText(caption), hx5ui::QtText(text), QMessageBox::Ok, frame_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void QtMessageService::CloseProductDialogs() {
  const QString product = hx5ui::QtText(console_caption::kProductName);
  for (QMessageBox* box : frame_->findChildren<QMessageBox*>()) {
    if (box->windowTitle() == product) box->close();
  }
}

}  // namespace hx5console
