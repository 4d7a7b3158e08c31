/*
 * Paints a meter as the filled rectangles its Face function returns for a given background colour,
 * on screen or into an image by the same routine. The window holds the meter by reference and asks
 * for the face at each paint, so the meter must outlive it and a changed meter needs only an
 * update().
 */
#include "console/pages/status/qt_bar_meter.h"

#include <QPainter>

namespace hx5console {

namespace {

void PaintFace(QPainter& painter, const CBarMeter& meter, QColor face) {
  const MeterRgb faceRgb{static_cast<std::uint8_t>(face.red()), static_cast<std::uint8_t>(face.green()),
                         static_cast<std::uint8_t>(face.blue())};
  for (const MeterSpan& span : meter.Face(faceRgb)) {
    painter.fillRect(QRect(span.rect.left, span.rect.top, span.rect.Width(), span.rect.Height()),
                     QColor(span.colour.r, span.colour.g, span.colour.b));
  }
}

}  // namespace

CBarMeterWnd::CBarMeterWnd(const CBarMeter& meter, QWidget* parent) : QWidget(parent), meter_(meter) {
  const MeterRect placement = meter.Placement();
  setGeometry(placement.left, placement.top, placement.Width(), placement.Height());
  // Qt then does not erase the background first, so the spans alone supply the window's pixels.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QImage CBarMeterWnd::Render(const CBarMeter& meter, QColor face) {
  const MeterRect client = meter.Client();
  // At least one pixel each way, because a QPainter cannot work on an empty image.
  QImage image(std::max(client.Width(), 1), std::max(client.Height(), 1), QImage::Format_RGB32);
  image.fill(face);
  QPainter painter(&image);
  PaintFace(painter, meter, face);
  return image;
}

void CBarMeterWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintFace(painter, meter_, palette().color(QPalette::Button));
}

}  // namespace hx5console
