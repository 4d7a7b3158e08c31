// The bar meter's window: it paints its meter's face in its own paint
// event, so a meter that was covered shows again by itself.
#pragma once

#include <QImage>
#include <QWidget>

#include "console/pages/status/bar_meter.h"

namespace hx5console {

class CBarMeterWnd : public QWidget {
 public:
  // Placed at the meter's placement inside parent.
  CBarMeterWnd(const CBarMeter& meter, QWidget* parent);

  // The face of meter, as the window paints it (button face from palette).
  static QImage Render(const CBarMeter& meter, QColor face);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const CBarMeter& meter_;
};

}  // namespace hx5console
