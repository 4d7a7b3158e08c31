// The bar meter: where values and limits fall on the bar, which zone a
// value or a column belongs to, where the marker band sits, what colours
// the face shows in each mode (read back from the painted image), where
// the owner's texts go, and a scale without width that must not divide by
// zero. A sheet of meters per zone and mode goes to the renderings folder.
#include "console/pages/status/bar_meter.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "console/pages/status/qt_bar_meter.h"
#include "support/qt/qt_test_app.h"

namespace {

using namespace hx5console;
namespace colour = meter_colour;

// The background handed to Render, kept in two types: QColor for the painter and MeterRgb for
// comparing pixels read back. Both must hold the same numbers, or the tests for an empty bar fail.
const QColor kFace(212, 208, 200);
const MeterRgb kFaceRgb{212, 208, 200};

// 100 pixels for 0-200: limits 10, 190 (alarm) and 20, 180 (warning)
// fall on columns 5, 95, 10 and 90.
CBarMeter HundredPixelMeter(int value, int bandWidth = 4) {
  // Create takes left, top, right and bottom. SetScale takes minimum, maximum, the alarm pair, the
  // warning pair and then the band width, so the alarm limits come before the warning limits.
  CBarMeter meter;
  meter.Create({0, 0, 100, 10});
  meter.SetScale(0, 200, 10, 190, 20, 180, bandWidth);
  meter.SetValue(value);
  meter.SetHasValue(true);
  return meter;
}

// x and y must lie inside the image, since QImage returns an invalid colour otherwise. The casts
// lose nothing because QColor's channels run from 0 to 255, and the braces would reject an
// implicit narrowing from int.
MeterRgb PixelAt(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  return {static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()), static_cast<std::uint8_t>(c.blue())};
}

// Turns a colour into readable numbers, so a failed comparison prints "212,208,200" rather than
// the raw bytes of a struct.
std::string Describe(MeterRgb c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// The mode reaches the picture only through Redraw, as Render has no parameter for it. Redraw must
// therefore come first, and the meter cannot be const.
QImage Painted(CBarMeter& meter, int mode) {
  meter.Redraw(mode);
  return CBarMeterWnd::Render(meter, kFace);
}

TEST(BarMeterScale, ValuesLimitsAndZonesFallOnTheirColumns) {
  const CBarMeter meter = HundredPixelMeter(100);
  // Order: low alarm, high alarm, low warning, high warning. Each is limit * 100 / 200, so 190
  // gives 95.
  EXPECT_EQ(meter.LimitPixels(), (std::array<int, 4>{5, 95, 10, 90}));
  struct PixelCase {
    int value, pixel;
  };
  // Fractions are cut off, not rounded: 3 gives 1.5 and lands on 1, 199 gives 99.5 and lands on
  // 99. Values off the scale are held at its ends. The top value maps to 100, one past the last
  // paintable column.
  for (const PixelCase c : {PixelCase{-5, 0}, {0, 0}, {1, 0}, {3, 1}, {100, 50}, {199, 99}, {200, 100}, {250, 100}}) {
    EXPECT_EQ(meter.ValueToPixel(c.value), c.pixel) << "value " << c.value;
  }
  struct ZoneCase {
    int at, zone;
  };
  // A value on a limit belongs inside; a column on a limit belongs outside.
  for (const ZoneCase c : {ZoneCase{9, kZoneAlarm}, {10, kZoneWarning}, {19, kZoneWarning}, {20, kZoneNormal},
                           {180, kZoneNormal}, {181, kZoneWarning}, {190, kZoneWarning}, {191, kZoneAlarm}}) {
    EXPECT_EQ(meter.ZoneOfValue(c.at), c.zone) << "value " << c.at;
  }
  // Value 10 is in the warning zone, yet its column 5 counts as alarm. The two methods differ on
  // the limit itself and cannot stand in for each other.
  for (const ZoneCase c : {ZoneCase{5, kZoneAlarm}, {6, kZoneWarning}, {10, kZoneWarning}, {11, kZoneNormal},
                           {89, kZoneNormal}, {90, kZoneWarning}, {94, kZoneWarning}, {95, kZoneAlarm}}) {
    EXPECT_EQ(meter.ZoneOfPixel(c.at), c.zone) << "column " << c.at;
  }
}

TEST(BarMeterScale, BandStaysOnTheBarAndCoversBothEnds) {
  struct BandCase {
    int value, bandWidth, left, right;
  };
  // The band is centred on the value's column and pushed back whole when it would leave the bar,
  // never cut. Value 2 with width 6 falls on column 1, so -2 to 4 becomes 0 to 6. Value 200 falls
  // on column 100, so 98 to 102 becomes 96 to 100.
  for (const BandCase c : {BandCase{-50, 4, 0, 4}, {0, 4, 0, 4}, {100, 4, 48, 52}, {200, 4, 96, 100},
                           {400, 4, 96, 100}, {100, 6, 47, 53}, {2, 6, 0, 6}}) {
    const CBarMeter meter = HundredPixelMeter(c.value, c.bandWidth);
    EXPECT_EQ(meter.BandLeft(), c.left) << "value " << c.value << " band " << c.bandWidth;
    EXPECT_EQ(meter.BandRight(), c.right) << "value " << c.value << " band " << c.bandWidth;
  }
}

TEST(BarMeterScale, OwnerTextsSitBelowTheMarkerAndAboveTheScalePoint) {
  CBarMeter meter;
  // This bar is 220 wide and does not start at the origin, so a position that forgets the left or
  // top edge shows up. SetHasValue is not called here: text position and colour come out right
  // without it.
  meter.Create({15, 60, 235, 74});
  meter.SetScale(0, 200, 10, 190, 20, 180, 6);
  struct TextCase {
    int value;
    MeterPoint text;
    MeterRgb colour;
  };
  // Text x is the value's column plus the left edge 15, minus 7; y is one below the bottom edge
  // 74. Value 185 gives 185 * 220 / 200 = 203.5, cut to 203, hence 211. Value 20 sits on its limit
  // and so keeps the normal colour.
  for (const TextCase c : {TextCase{100, {110 + 15 - 7, 75}, colour::kNormal}, {5, {5 + 15 - 7, 75}, colour::kAlarm},
                           {185, {203 + 15 - 7, 75}, colour::kWarning}, {20, {22 + 15 - 7, 75}, colour::kNormal}}) {
    meter.SetValue(c.value);
    MeterRgb got;
    EXPECT_EQ(meter.GetValueTextPos(&got), c.text) << "value " << c.value;
    EXPECT_EQ(got, c.colour) << "value " << c.value;
  }
  // A scale label starts 4 left of its point and 12 above the top edge 60.
  EXPECT_EQ(meter.GetScaleLabelPos(100), (MeterPoint{110 + 15 - 4, 48}));
  EXPECT_EQ(meter.GetScaleLabelPos(0), (MeterPoint{15 - 4, 48}));
}

TEST(BarMeterFace, ZonesAndBandTakeTheirModesColours) {
  struct ColourCase {
    const char* what;
    int value, mode, x;
    MeterRgb expected;
  };
  // The band is coloured column by column, not by the value's zone. Value 20 is normal, but its
  // band covers columns 8 to 12, so column 10 is bright warning and column 11 bright normal. The
  // right edge is painted too: for value 100, column 52 still belongs to the band and 53 does not.
  // Dimmed mode gives the band the plain colours.
  const std::vector<ColourCase> cases = {
      {"low alarm area", 100, kMeterNormal, 3, colour::kAlarm},
      {"low warning area", 100, kMeterNormal, 7, colour::kWarning},
      {"normal area", 100, kMeterNormal, 30, colour::kNormal},
      {"high warning area", 100, kMeterNormal, 92, colour::kWarning},
      {"high alarm area", 100, kMeterNormal, 96, colour::kAlarm},
      {"band in normal", 100, kMeterNormal, 50, colour::kBrightNormal},
      {"band edge in normal", 100, kMeterNormal, 52, colour::kBrightNormal},
      {"beside the band", 100, kMeterNormal, 53, colour::kNormal},
      {"band in warning", 185, kMeterNormal, 92, colour::kBrightWarning},
      {"band in alarm", 196, kMeterNormal, 97, colour::kBrightAlarm},
      {"band on the low warning limit", 20, kMeterNormal, 10, colour::kBrightWarning},
      {"band past the low warning limit", 20, kMeterNormal, 11, colour::kBrightNormal},
      {"dimmed alarm", 100, kMeterDimmed, 3, colour::kDimAlarm},
      {"dimmed warning", 100, kMeterDimmed, 7, colour::kDimWarning},
      {"dimmed normal", 100, kMeterDimmed, 30, colour::kDimNormal},
      {"dimmed band", 100, kMeterDimmed, 50, colour::kNormal},
      {"dimmed band in alarm", 196, kMeterDimmed, 97, colour::kAlarm},
      {"inactive ignores the value", 100, kMeterInactive, 50, colour::kInactive},
      {"inactive ignores the zones", 100, kMeterInactive, 3, colour::kInactive},
  };
  for (const ColourCase& c : cases) {
    CBarMeter meter = HundredPixelMeter(c.value);
    const QImage image = Painted(meter, c.mode);
    // Row 5 is halfway down the ten rows, clear of the frame's two lines at top and bottom.
    EXPECT_EQ(Describe(PixelAt(image, c.x, 5)), Describe(c.expected)) << c.what;
  }
}

TEST(BarMeterFace, LimitsAtOrPastTheScaleDrawNoOuterZone) {
  struct LimitCase {
    const char* what;
    int lowAlarm, highAlarm, lowWarning, highWarning, x;
    MeterRgb expected;
  };
  // A limit at the end of the scale leaves no column for its zone. Where alarm and warning
  // overlap, alarm wins: a low warning of 4 falls on column 2 and the low alarm on 5, so column 3
  // is alarm. Column 97 is the last one inside the frame.
  const std::vector<LimitCase> cases = {
      {"low alarm on the scale's minimum", 0, 190, 20, 180, 2, colour::kWarning},
      {"low alarm below the scale (load meter)", -100, 101, 0, 91, 2, colour::kNormal},
      {"high alarm on the scale's maximum", 10, 200, 20, 180, 98 - 1, colour::kWarning},
      {"low warning at the low alarm", 10, 190, 10, 180, 7, colour::kNormal},
      {"low warning below the low alarm", 10, 190, 4, 180, 3, colour::kAlarm},
      {"high warning at the high alarm", 10, 190, 20, 190, 92, colour::kNormal},
  };
  for (const LimitCase& c : cases) {
    CBarMeter meter;
    meter.Create({0, 0, 100, 10});
    meter.SetScale(0, 200, c.lowAlarm, c.highAlarm, c.lowWarning, c.highWarning, 4);
    // Value 100 puts the band on columns 48 to 52, away from every column sampled in the table.
    meter.SetValue(100);
    meter.SetHasValue(true);
    EXPECT_EQ(Describe(PixelAt(Painted(meter, kMeterNormal), c.x, 5)), Describe(c.expected)) << c.what;
  }
}

TEST(BarMeterFace, WithoutValueTheBarIsEmptyInsideItsSunkenFrame) {
  for (const int mode : {kMeterNormal, kMeterDimmed}) {
    CBarMeter meter = HundredPixelMeter(100);
    // The value 100 stays set, so an empty bar here proves that the flag alone suppresses zones
    // and band.
    meter.SetHasValue(false);
    const QImage image = Painted(meter, mode);
    // These columns would show low alarm, low warning, normal, band and high alarm if a value were
    // present.
    for (const int x : {3, 7, 30, 50, 96}) EXPECT_EQ(PixelAt(image, x, 5), kFaceRgb) << "mode " << mode << " x " << x;
    // The frame is two rings. The outer one is shadow at top and left and highlight at bottom and
    // right; the inner one is dark and light in the same way. The corner pixels fix the drawing
    // order and line ends: the top right belongs to the shadow, the bottom left to the highlight.
    EXPECT_EQ(PixelAt(image, 0, 0), colour::kFrameShadow);
    EXPECT_EQ(PixelAt(image, 99, 0), colour::kFrameShadow);  // the highlight's line stops short of its end
    EXPECT_EQ(PixelAt(image, 0, 5), colour::kFrameShadow);
    EXPECT_EQ(PixelAt(image, 1, 1), colour::kFrameDark);
    EXPECT_EQ(PixelAt(image, 1, 5), colour::kFrameDark);
    EXPECT_EQ(PixelAt(image, 98, 8), colour::kFrameLight);
    EXPECT_EQ(PixelAt(image, 98, 5), colour::kFrameLight);
    EXPECT_EQ(PixelAt(image, 99, 9), colour::kFrameHighlight);
    EXPECT_EQ(PixelAt(image, 0, 9), colour::kFrameHighlight);
    EXPECT_EQ(PixelAt(image, 99, 1), colour::kFrameHighlight);
  }
}

TEST(BarMeterFace, ScaleWithoutWidthPutsLimitsLeftAndDrawsEmpty) {
  CBarMeter meter;
  meter.Create({0, 0, 100, 10});
  // Minimum equals maximum, so the usual division by the scale's width would be by zero. The
  // warning limits 0 and 140 lie on either side and must still land on column 0.
  meter.SetScale(50, 50, 50, 50, 0, 140, 6);
  EXPECT_EQ(meter.LimitPixels(), (std::array<int, 4>{0, 0, 0, 0}));
  // Below, on and above the single scale point, as each could take a different branch.
  for (const int value : {49, 50, 51}) {
    meter.SetValue(value);
    meter.SetHasValue(true);
    EXPECT_GE(meter.BandLeft(), 0);
    EXPECT_LE(meter.BandRight(), 100);
    const QImage image = Painted(meter, kMeterNormal);
    EXPECT_EQ(PixelAt(image, 50, 5), kFaceRgb) << "value " << value;
    // Two columns into the band is past the frame even when the band starts at 0, so this pixel
    // would show the band if one were drawn.
    EXPECT_EQ(PixelAt(image, meter.BandLeft() + 2, 5), kFaceRgb) << "value " << value;
  }
}

TEST(BarMeterFace, ExtremeLimitsStayWithinTheBar) {
  CBarMeter meter;
  meter.Create({0, 0, 100, 10});
  // The span from INT_MIN to INT_MAX does not fit an int, so the arithmetic has to be done in a
  // wider type.
  meter.SetScale(INT_MIN, INT_MAX, INT_MIN, INT_MAX, -1, 1, 6);
  meter.SetValue(0);
  meter.SetHasValue(true);
  EXPECT_EQ(meter.ValueToPixel(0), 50);
  const QImage image = Painted(meter, kMeterNormal);
  // Limit -1 falls just short of the middle and is cut to column 49, limit 1 lands on 50. A column
  // on a limit counts as outside, so column 50 is warning although value 0 lies between the
  // limits.
  EXPECT_EQ(PixelAt(image, 50, 5), colour::kBrightWarning);
}

// For review: each zone in each mode, the empty bar, and the flat scale.
TEST(BarMeterFace, WritesASheetOfMetersPerZoneAndMode) {
  const QString dir = hx5test::RenderingsDir();
  // Without an output folder there is nothing to write, so the test is skipped rather than failed.
  if (dir.isEmpty()) GTEST_SKIP() << "neither HX5_RENDERINGS_DIR nor HX5_BIN_DIR is set";
  ASSERT_TRUE(QDir().mkpath(dir));
  struct Row {
    const char* label;
    int value;
    bool hasValue;
  };
  const std::vector<Row> rows = {{"normal 100", 100, true},   {"warning 15", 15, true}, {"alarm 195", 195, true},
                                 {"on a limit 20", 20, true}, {"empty", 100, false}};
  const int modes[] = {kMeterNormal, kMeterDimmed, kMeterInactive};
  const int cellWidth = 240, cellHeight = 40;
  // 90 pixels for labels plus three cells gives 810 wide. Two extra rows hold the mode headings
  // and the flat scale, so five entries make 7 * 40 = 280 high.
  QImage sheet(90 + cellWidth * 3, cellHeight * static_cast<int>(rows.size() + 2), QImage::Format_RGB32);
  // A new QImage has undefined contents, so the gaps between the cells need filling.
  sheet.fill(kFace);
  QPainter painter(&sheet);
  painter.setPen(Qt::black);
  for (int m = 0; m < 3; ++m) {
    painter.drawText(90 + cellWidth * m + 4, 16, QStringLiteral("mode %1").arg(modes[m]));
  }
  // Row 0 starts below the headings, hence row + 1: its first face is drawn at x 94, y 48. The
  // label is written once per row, with the first mode.
  auto cell = [&](int row, int m, CBarMeter& meter, const QString& label) {
    const QImage face = Painted(meter, modes[m]);
    if (m == 0) painter.drawText(4, cellHeight * (row + 1) + 16, label);
    painter.drawImage(90 + cellWidth * m + 4, cellHeight * (row + 1) + 8, face);
  };
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    for (int m = 0; m < 3; ++m) {
      CBarMeter meter;
      meter.Create({0, 0, 220, 14});
      meter.SetScale(0, 200, 10, 190, 20, 180, 6);
      meter.SetValue(rows[static_cast<std::size_t>(r)].value);
      meter.SetHasValue(rows[static_cast<std::size_t>(r)].hasValue);
      cell(r, m, meter, QString::fromLatin1(rows[static_cast<std::size_t>(r)].label));
    }
  }
  for (int m = 0; m < 3; ++m) {
    CBarMeter flat;
    flat.Create({0, 0, 220, 14});
    flat.SetScale(50, 50, 50, 50, 0, 140, 6);
    flat.SetValue(50);
    flat.SetHasValue(true);
    cell(static_cast<int>(rows.size()), m, flat, QStringLiteral("flat scale"));
  }
  // Finish painting before the image is saved, so no painter is still active on it.
  painter.end();
  const QString path = dir + "/bar_meters.png";
  EXPECT_TRUE(sheet.save(path)) << path.toStdString();
}

}  // namespace
