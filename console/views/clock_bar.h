// The clock in the frame's tool bar row: the local time, repainted ten
// times a second. The time source can be replaced so a test can draw a
// fixed time.
#pragma once

#include <QFont>
#include <QTimer>
#include <QWidget>

#include <ctime>
#include <functional>
#include <string>

namespace hx5console {

class CClockBar : public QWidget {
 public:
  using TimeSource = std::function<std::time_t()>;
  static constexpr int kRepaintMs = 100;

  explicit CClockBar(QWidget* parent = nullptr, TimeSource now = [] { return std::time(nullptr); });

  // "hh:mm:ss" of t in local time.
  static std::string ClockText(std::time_t t);
  // "ＭＳ Ｐゴシック" at 9 points.
  static QFont ClockFont();

  const QTimer& RepaintTimer() const { return timer_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TimeSource now_;
  QTimer timer_;
};

}  // namespace hx5console
