/*
 * Computes the geometry and colours of a horizontal bar meter as a list of coloured rectangles,
 * without painting anything. Create stores the placement, SetScale turns the limits into pixel
 * columns within it, and SetValue places the marker band using those columns, so they must be
 * called in that order and repeated from the changed step onward. Redraw only selects the mode;
 * Face then combines zones, band and frame in painting order.
 */
#include "console/pages/status/bar_meter.h"

#include <algorithm>
#include <cmath>

namespace hx5console {

namespace {

// (v - min) / (max - min) * width, truncated toward zero; kept within a
// range that any later sum stays inside, whatever the limits are.
int ScalePixel(int v, int scaleMin, int scaleMax, int width) {
  // Worked in double so that the differences cannot overflow int. On a scale of 0 to 200 and a
  // width of 100, the value 190 gives 95. Callers must keep a flat scale away, as it would divide
  // by zero.
  const double pixel =
      (static_cast<double>(v) - scaleMin) / (static_cast<double>(scaleMax) - scaleMin) * static_cast<double>(width);
  constexpr double kFar = 1 << 24;
  // The clamp comes before the cast because converting a double outside the range of int is
  // undefined.
  return static_cast<int>(std::clamp(std::trunc(pixel), -kFar, kFar));
}

// A line from a to b as the window system draws it: b itself left out.
MeterSpan LineSpan(MeterPoint a, MeterPoint b, MeterRgb colour) {
  if (a.y == b.y) {
    // Drawn leftward from x 10 to x 4, the line covers 10 down to 5, so the span is [5, 11).
    return a.x <= b.x ? MeterSpan{{a.x, a.y, b.x, a.y + 1}, colour} : MeterSpan{{b.x + 1, a.y, a.x + 1, a.y + 1}, colour};
  }
  return a.y <= b.y ? MeterSpan{{a.x, a.y, a.x + 1, b.y}, colour} : MeterSpan{{a.x, b.y + 1, a.x + 1, a.y + 1}, colour};
}

}  // namespace

void CBarMeter::Create(MeterRect placement) { placement_ = placement; }

bool CBarMeter::SetScale(int scaleMin, int scaleMax, int lowAlarm, int highAlarm, int lowWarning, int highWarning,
                         int bandWidth) {
  scaleMin_ = scaleMin;
  scaleMax_ = scaleMax;
  lowAlarm_ = lowAlarm;
  highAlarm_ = highAlarm;
  lowWarning_ = lowWarning;
  highWarning_ = highWarning;
  bandWidth_ = bandWidth;
  LayoutScale();
  return true;
}

void CBarMeter::LayoutScale() {
  const MeterRect client = Client();
  pixelLeft_ = client.left;
  pixelRight_ = client.right;
  const int width = client.Width();
  // A flat scale puts all four limits at the left edge and avoids the division.
  auto pixel = [&](int limit) { return FlatScale() ? pixelLeft_ : ScalePixel(limit, scaleMin_, scaleMax_, width); };
  pixelLowAlarm_ = pixel(lowAlarm_);
  pixelHighAlarm_ = pixel(highAlarm_);
  pixelLowWarning_ = pixel(lowWarning_);
  pixelHighWarning_ = pixel(highWarning_);
}

int CBarMeter::ValueToPixel(int v) const {
  // Values off the scale stick to its ends. On a flat scale one of these two tests holds for any
  // value, so ScalePixel is not reached.
  if (v <= scaleMin_) return pixelLeft_;
  if (v >= scaleMax_) return pixelRight_;
  return ScalePixel(v, scaleMin_, scaleMax_, pixelRight_ - pixelLeft_);
}

int CBarMeter::ZoneOfValue(int v) const {
  // A value equal to a limit belongs to the inner zone. With limits 10, 20, 180 and 190, 9 is
  // alarm, 10 warning, 20 and 180 normal, 190 warning and 191 alarm.
  if (v < lowAlarm_ || v > highAlarm_) return kZoneAlarm;
  if (v < lowWarning_) return kZoneWarning;
  if (v <= highWarning_) return kZoneNormal;
  return kZoneWarning;
}

int CBarMeter::ZoneOfPixel(int x) const {
  // Here a column equal to a limit belongs to the outer zone, the opposite of ZoneOfValue.
  if (x <= pixelLowAlarm_ || x >= pixelHighAlarm_) return kZoneAlarm;
  if (x <= pixelLowWarning_) return kZoneWarning;
  if (x < pixelHighWarning_) return kZoneNormal;
  return kZoneWarning;
}

void CBarMeter::SetValue(int value) {
  value_ = value;
  const int x = ValueToPixel(value);
  const int half = bandWidth_ / 2;
  const MeterRect client = Client();
  // The band is pushed back inside the client area at either end. In a client 200 wide with a band
  // width of 4, x 100 gives edges 98 and 102, x 1 gives 0 and 4, and x 199 gives 196 and 200.
  if (x - half < client.left) {
    bandLeft_ = client.left;
    bandRight_ = client.left + bandWidth_;
  } else if (x + half > client.right) {
    bandLeft_ = client.right - bandWidth_;
    bandRight_ = client.right;
  } else {
    bandLeft_ = x - half;
    bandRight_ = x + half;
  }
}

void CBarMeter::Redraw(int mode) {
  mode_ = mode;
  // The band colours can stay as they are, since an inactive face draws no band.
  if (mode == kMeterInactive) return;
  using namespace meter_colour;
  if (mode == kMeterNormal) {
    // Indexed by MeterZone, so the order must be normal, alarm, warning.
    bandColour_ = {kBrightNormal, kBrightAlarm, kBrightWarning};
  } else {
    bandColour_ = {kNormal, kAlarm, kWarning};
  }
}

std::vector<MeterSpan> CBarMeter::Face(MeterRgb face) const {
  using namespace meter_colour;
  const MeterRect r = Client();
  std::vector<MeterSpan> spans;
  auto columns = [&](int left, int right, MeterRgb colour) {
    spans.push_back({{left, r.top, right, r.bottom}, colour});
  };
  if (mode_ == kMeterInactive) {
    columns(r.left, r.right, kInactive);
  } else if (!hasValue_ || FlatScale()) {
    columns(r.left, r.right, face);
  } else {
    const bool normalMode = mode_ == kMeterNormal;
    const MeterRgb normal = normalMode ? kNormal : kDimNormal;
    const MeterRgb warning = normalMode ? kWarning : kDimWarning;
    const MeterRgb alarm = normalMode ? kAlarm : kDimAlarm;
    // The normal colour fills the whole width first; warning, alarm and band spans are then laid
    // over it, so their order matters.
    columns(r.left, r.right, normal);
    if (pixelLowWarning_ > pixelLowAlarm_ && pixelLowWarning_ > r.left) {
      columns(pixelLowAlarm_, pixelLowWarning_, warning);
    }
    if (pixelHighWarning_ < pixelHighAlarm_ && pixelHighWarning_ < r.right) {
      columns(pixelHighWarning_, pixelHighAlarm_, warning);
    }
    if (pixelLowAlarm_ > r.left && lowAlarm_ > scaleMin_) columns(r.left, pixelLowAlarm_, alarm);
    if (pixelHighAlarm_ < r.right && highAlarm_ < scaleMax_) columns(pixelHighAlarm_, r.right, alarm);
    // Both edges are included: 98 to 102 paints five columns. Each column takes its own zone's
    // colour, so a band across a limit shows two colours.
    for (int x = bandLeft_; x <= bandRight_; ++x) {
      columns(x, x + 1, bandColour_[static_cast<std::size_t>(ZoneOfPixel(x))]);
    }
  }
  const auto frame = SunkenFrame(r);
  spans.insert(spans.end(), frame.begin(), frame.end());
  // Nothing outside the meter's own window.
  for (MeterSpan& span : spans) {
    span.rect.left = std::max(span.rect.left, r.left);
    span.rect.right = std::min(span.rect.right, r.right);
    span.rect.top = std::max(span.rect.top, r.top);
    span.rect.bottom = std::min(span.rect.bottom, r.bottom);
  }
  // A span wholly outside the window is left with no width or a negative one by the clipping, and
  // is dropped here.
  std::erase_if(spans, [](const MeterSpan& span) { return span.rect.Width() <= 0 || span.rect.Height() <= 0; });
  return spans;
}

std::vector<MeterSpan> CBarMeter::SunkenFrame(MeterRect rect) {
  using namespace meter_colour;
  const int l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
  auto polyline = [](std::vector<MeterSpan>& out, MeterPoint a, MeterPoint m, MeterPoint z, MeterRgb colour) {
    // The first leg leaves out the corner m and the second starts on it, so the corner is painted
    // once.
    out.push_back(LineSpan(a, m, colour));
    out.push_back(LineSpan(m, z, colour));
  };
  std::vector<MeterSpan> spans;
  polyline(spans, {r, t}, {l, t}, {l, b}, kFrameShadow);
  polyline(spans, {r - 1, t + 1}, {l + 1, t + 1}, {l + 1, b - 1}, kFrameDark);
  polyline(spans, {l + 1, b - 2}, {r - 2, b - 2}, {r - 2, t + 1}, kFrameLight);
  polyline(spans, {l, b - 1}, {r - 1, b - 1}, {r - 1, t}, kFrameHighlight);
  return spans;
}

MeterPoint CBarMeter::GetValueTextPos(MeterRgb* colour) const {
  // colour may be null when only the position is wanted. The zone comes from the value itself, not
  // from its pixel.
  if (colour) *colour = zoneColour_[static_cast<std::size_t>(ZoneOfValue(value_))];
  // Adding the placement converts from the meter's coordinates to the owner's.
  return {ValueToPixel(value_) + placement_.left - 7, placement_.bottom + 1};
}

MeterPoint CBarMeter::GetScaleLabelPos(int v) const {
  return {ValueToPixel(v) + placement_.left - 4, placement_.top - 12};
}

}  // namespace hx5console
