#include "console/views/clock_bar.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>

#include <cstdio>

#include "alertlib_ui/qt_text.h"
#include "console/dialogs/qt_font.h"

namespace hx5console {

namespace {

constexpr char kClockFace[] = "ＭＳ Ｐゴシック";
constexpr int kClockPoints = 9;
// The drawing lands three pixels below the top of the bar.
constexpr int kDrawTop = 3;

}  // namespace

CClockBar::CClockBar(QWidget* parent, TimeSource now) : QWidget(parent), now_(std::move(now)) {
  setFont(ClockFont());
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  // The timer only asks for a repaint; the time is read when painting.
  timer_.setInterval(kRepaintMs);
  connect(&timer_, &QTimer::timeout, this, [this] { update(); });
  timer_.start();
}

std::string CClockBar::ClockText(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

QFont CClockBar::ClockFont() {
  QFont font(console_font::QtFamily(kClockFace));
  font.setPointSize(kClockPoints);
  return font;
}

QSize CClockBar::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(QStringLiteral("00:00:00")) + 16, metrics.height() + 2 * kDrawTop};
}

void CClockBar::paintEvent(QPaintEvent*) {
  // Off screen first, so the ten repaints a second do not flicker.
  QPixmap buffer(size());
  buffer.fill(palette().color(QPalette::Button));
  {
    QPainter painter(&buffer);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(buffer.rect(), Qt::AlignCenter, hx5ui::QtText(ClockText(now_())));
  }
  QPainter screen(this);
  screen.drawPixmap(0, kDrawTop, buffer);
}

}  // namespace hx5console
