// CBarMeter: one measured quantity on a linear scale split into alarm,
// warning and normal zones, with a narrow marker band at the value. The
// meter lays out its scale, says where its owner writes the scale labels
// and the value text, and says what its face shows; its widget paints
// that (qt_bar_meter.h).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace hx5console {

struct MeterRgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const MeterRgb&) const = default;
};

// Edges as the window system gives them: right and bottom exclusive.
struct MeterRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const MeterRect&) const = default;
};

struct MeterPoint {
  int x = 0, y = 0;
  bool operator==(const MeterPoint&) const = default;
};

// Pixels [left, right) x [top, bottom) in one colour; a face is a list of
// them painted in order.
struct MeterSpan {
  MeterRect rect;
  MeterRgb colour;
};

enum MeterZone : int { kZoneNormal = 0, kZoneAlarm = 1, kZoneWarning = 2 };
enum MeterMode : int { kMeterNormal = 0, kMeterDimmed = 1, kMeterInactive = 9 };

namespace meter_colour {
inline constexpr MeterRgb kNormal{0, 128, 0}, kAlarm{128, 0, 0}, kWarning{247, 148, 29};
inline constexpr MeterRgb kBrightNormal{0, 255, 0}, kBrightAlarm{255, 0, 0}, kBrightWarning{255, 193, 29};
inline constexpr MeterRgb kDimNormal{0, 80, 0}, kDimAlarm{80, 0, 0}, kDimWarning{165, 103, 29};
inline constexpr MeterRgb kInactive{192, 192, 192};
inline constexpr MeterRgb kFrameShadow{128, 128, 128}, kFrameDark{0, 0, 0}, kFrameLight{192, 192, 192},
    kFrameHighlight{255, 255, 255};
}  // namespace meter_colour

class CBarMeter {
 public:
  // placement: where the owner puts the meter, in the owner's coordinates;
  // the meter's own client area starts at 0, 0.
  void Create(MeterRect placement);
  bool SetScale(int scaleMin, int scaleMax, int lowAlarm, int highAlarm, int lowWarning, int highWarning,
                int bandWidth);
  void SetValue(int value);
  void SetHasValue(bool on) { hasValue_ = on; }
  // The mode the face is shown in from now on (the band colours follow).
  void Redraw(int mode);

  // The face in the current mode; face: the button-face colour.
  std::vector<MeterSpan> Face(MeterRgb face) const;
  // Where the owner writes the value text, and in which colour.
  MeterPoint GetValueTextPos(MeterRgb* colour) const;
  MeterPoint GetScaleLabelPos(int v) const;

  int ValueToPixel(int v) const;
  int ZoneOfValue(int v) const;
  int ZoneOfPixel(int x) const;

  // The two-pixel sunken frame around r, as one-pixel spans.
  static std::vector<MeterSpan> SunkenFrame(MeterRect r);

  MeterRect Placement() const { return placement_; }
  MeterRect Client() const { return {0, 0, placement_.Width(), placement_.Height()}; }
  int Mode() const { return mode_; }
  bool HasValue() const { return hasValue_; }
  int Value() const { return value_; }
  int BandLeft() const { return bandLeft_; }
  int BandRight() const { return bandRight_; }
  int ScaleMin() const { return scaleMin_; }
  int ScaleMax() const { return scaleMax_; }
  // The limits' pixel columns: low alarm, high alarm, low warning, high warning.
  std::array<int, 4> LimitPixels() const { return {pixelLowAlarm_, pixelHighAlarm_, pixelLowWarning_, pixelHighWarning_}; }

 private:
  void LayoutScale();
  // A scale without width: everything at the left edge, the bar empty.
  bool FlatScale() const { return scaleMax_ == scaleMin_; }

  bool hasValue_ = false;
  int scaleMin_ = 0, scaleMax_ = 200;
  int lowAlarm_ = 10, highAlarm_ = 190;
  int lowWarning_ = 20, highWarning_ = 180;
  int value_ = 100;
  int pixelLeft_ = 0, pixelRight_ = 0;
  int pixelLowAlarm_ = 0, pixelHighAlarm_ = 0, pixelLowWarning_ = 0, pixelHighWarning_ = 0;
  std::array<MeterRgb, 3> zoneColour_{meter_colour::kNormal, meter_colour::kAlarm, meter_colour::kWarning};
  std::array<MeterRgb, 3> bandColour_{meter_colour::kBrightNormal, meter_colour::kBrightAlarm,
                                      meter_colour::kBrightWarning};
  int bandWidth_ = 4;
  int bandLeft_ = 0, bandRight_ = 0;
  MeterRect placement_;
  int mode_ = kMeterNormal;
};

}  // namespace hx5console
