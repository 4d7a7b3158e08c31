// The window of the measurement page: captions, units, scale labels,
// phase selectors, the UPS name and the eight meter windows, placed and
// enabled as the page says; the value texts painted in its paint event.
#pragma once

#include <QWidget>

#include <array>

namespace hx5console {

class CUpsMeterPage;
class CBarMeterWnd;

class UpsMeterWindow : public QWidget {
 public:
  UpsMeterWindow(CUpsMeterPage& page, QWidget* parent);

  // Shows the page's state now.
  void Sync();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CUpsMeterPage& page_;
  std::array<CBarMeterWnd*, 8> meters_{};
  QFont valueFont_;
};

}  // namespace hx5console
