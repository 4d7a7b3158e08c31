// Shapes are laid out on a 16 x 16 grid and scaled for larger sizes. Fills
// sit on whole pixels and 1-pixel outlines on half pixels, so the 16-pixel
// pictures stay crisp with antialiasing on.
#include "console/dialogs/icon_painting.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <numbers>

namespace console_icons {

namespace {

// Colours shared by the pictures.
const QColor kOutline(40, 44, 52);
const QColor kCasing(58, 64, 74);       // UPS and hub casings
const QColor kServerGrey(196, 200, 206);
const QColor kScreenBlue(52, 120, 200);
const QColor kPowerGreen(40, 170, 60);
const QColor kAlarmRed(214, 40, 40);
const QColor kCautionYellow(250, 200, 30);
const QColor kBeige(226, 214, 182);
const QColor kPlateWhite(246, 246, 240);

// The fill is needed because a new QImage holds uninitialised pixels. What the painters leave
// untouched then stays transparent. The premultiplied format suits QPainter's blending, but Greyed
// and Darkened must convert it before they change colours.
QImage Canvas(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// After this call coordinates and pen widths are grid units, not pixels: at size 48 the scale is
// 3, so a 1-unit outline comes out 3 pixels wide. The settings belong to the painter, so a second
// painter on the same image needs its own call.
void Prepare(QPainter& p, int size) {
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 16.0, size / 16.0);
}

// A filled rectangle with a 1-pixel outline inside its bounds.
void Box(QPainter& p, const QRectF& r, const QColor& fill, const QColor& edge = kOutline, qreal radius = 0) {
  p.setPen(QPen(edge, 1));
  p.setBrush(fill);
  // A pen is centred on its path, so the path is moved in by half a unit to keep the stroke within
  // r. For QRectF(4, 0, 8, 6) the path runs from 4.5 to 11.5 across and the outline covers 4-5 and
  // 11-12. Pen and brush stay set for whatever the caller draws next.
  const QRectF inner = r.adjusted(0.5, 0.5, -0.5, -0.5);
  if (radius > 0) {
    p.drawRoundedRect(inner, radius, radius);
  } else {
    p.drawRect(inner);
  }
}

// fillRect uses neither the painter's pen nor its brush and leaves both as they were, so a Fill
// may stand between shapes that share a pen.
void Fill(QPainter& p, const QRectF& r, const QColor& colour) { p.fillRect(r, colour); }

void Bolt(QPainter& p, qreal x, qreal y, qreal scale, const QColor& colour) {
  // A lightning bolt in a 4 x 6 box at (x, y).
  QPolygonF bolt;
  for (const QPointF& point : {QPointF(2.5, 0), QPointF(0, 3.4), QPointF(1.8, 3.4), QPointF(1.2, 6), QPointF(4, 2.4),
                               QPointF(2.2, 2.4), QPointF(3, 0)}) {
    // The scale works from the top left corner, not the middle, so a caller that wants the bolt
    // centred subtracts half its width: at scale 1.1 it is 4.4 wide and 6.6 high, hence an offset
    // of 2.2.
    bolt << QPointF(x + point.x() * scale, y + point.y() * scale);
  }
  // NoPen remains in force after the call, so a caller that wants an outline on its next shape
  // must set a pen again.
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawPolygon(bolt);
}

// The IEC power symbol: an open ring with a bar through its gap.
void PowerSymbol(QPainter& p, const QPointF& centre, qreal radius, const QColor& colour, qreal width) {
  p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  const QRectF ring(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  p.drawArc(ring, 120 * 16, -240 * 16);
  p.drawLine(QPointF(centre.x(), centre.y() - radius - width * 0.3), QPointF(centre.x(), centre.y() - radius * 0.1));
}

void Globe(QPainter& p, const QRectF& r) {
  // The gradient's centre lies a fifth of the width up and left of the middle, which makes the
  // ball look lit from there. For the 14-unit globe at (1, 1) that is (5.2, 5.2) with radius 9.8;
  // beyond the radius the end colour simply continues.
  QRadialGradient sea(r.center() - QPointF(r.width() / 5, r.height() / 5), r.width() * 0.7);
  sea.setColorAt(0, QColor(120, 190, 250));
  sea.setColorAt(1, QColor(30, 100, 190));
  p.setPen(QPen(QColor(20, 60, 120), 1));
  p.setBrush(sea);
  p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
  p.setPen(QPen(QColor(220, 240, 255), 0.8));
  p.setBrush(Qt::NoBrush);
  const QPointF c = r.center();
  // This meridian is two fifths of the globe's width and is kept 0.8 inside at top and bottom, so
  // that its light line does not run over the dark rim.
  p.drawEllipse(QRectF(c.x() - r.width() / 5, r.top() + 0.8, 2 * r.width() / 5, r.height() - 1.6));
  p.drawLine(QPointF(r.left() + 1, c.y()), QPointF(r.right() - 1, c.y()));
}

// A monitor whose screen is `screen`; the caller draws on the screen.
QRectF Monitor(QPainter& p, const QRectF& r, const QColor& screen, bool stand = true) {
  // The stand takes its 3 units from the bottom of r, so the screen gets lower while the whole
  // still fits r.
  const qreal standHeight = stand ? 3 : 0;
  Box(p, QRectF(r.left(), r.top(), r.width(), r.height() - standHeight), QColor(70, 76, 86), kOutline, 1);
  // The frame is 1.5 units on every side. With r = (1, 1, 14, 14) and a stand, the case is 14 x 11
  // and the glass (2.5, 2.5, 11, 8). This rectangle is returned so that callers can place their
  // details relative to it.
  const QRectF glass(r.left() + 1.5, r.top() + 1.5, r.width() - 3, r.height() - standHeight - 3);
  QLinearGradient shine(glass.topLeft(), glass.bottomRight());
  shine.setColorAt(0, screen.lighter(135));
  shine.setColorAt(1, screen);
  p.fillRect(glass, shine);
  if (stand) {
    const qreal mid = r.center().x();
    // The neck fills the two rows below the case and the foot the last row of r; for r.bottom() =
    // 15 these are 12-14 and 14-15.
    Fill(p, QRectF(mid - 1, r.bottom() - 3, 2, 2), QColor(90, 96, 106));
    Fill(p, QRectF(mid - 3, r.bottom() - 1, 6, 1), QColor(70, 76, 86));
  }
  return glass;
}

// A tower case with drive bays and a power LED.
void Tower(QPainter& p, const QRectF& r, const QColor& body) {
  Box(p, r, body, kOutline, 1);
  const qreal left = r.left() + 2;
  const qreal width = r.width() - 4;
  // The bays are placed by fixed distances from the top and the LED from the bottom, so a
  // different height changes only the empty front between them. The controller tower puts its bolt
  // in that space.
  Fill(p, QRectF(left, r.top() + 2, width, 1), QColor(90, 96, 106));
  Fill(p, QRectF(left, r.top() + 4, width, 1), QColor(90, 96, 106));
  Fill(p, QRectF(left, r.top() + 6, width, 1), QColor(130, 136, 146));
  Fill(p, QRectF(r.left() + 2, r.bottom() - 3, 2, 1), kPowerGreen);
}

// A UPS front: dark casing, green LED, battery mark and vents.
void UpsBox(QPainter& p, const QRectF& r) {
  QLinearGradient casing(r.topLeft(), r.topRight());
  casing.setColorAt(0, kCasing.lighter(130));
  casing.setColorAt(1, kCasing);
  p.setPen(QPen(QColor(20, 22, 26), 1));
  p.setBrush(casing);
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 1, 1);
  const qreal x = r.left();
  const qreal y = r.top();
  const qreal w = r.width();
  Fill(p, QRectF(x + 2, y + 2, 2, 2), QColor(90, 230, 90));
  // The battery needs height. The single UPS (10 x 16) takes this branch; the 7 x 10 boxes of the
  // group picture take the other one, with just the LED and one vent.
  if (r.height() >= 11) {
    // battery: body and cap, two thirds charged
    const QRectF battery(x + 2, y + r.height() / 2 - 2, w - 5, 4);
    Box(p, battery, QColor(30, 34, 40), QColor(235, 235, 235));
    Fill(p, QRectF(battery.right(), battery.top() + 1, 1, 2), QColor(235, 235, 235));
    Fill(p, QRectF(battery.left() + 1, battery.top() + 1, (battery.width() - 2) * 2 / 3, 2), kPowerGreen);
    // The upper bound leaves the bottom row to the outline. With height 16 the vents lie at y = 12
    // and 14.
    for (qreal vent = y + r.height() - 4; vent < y + r.height() - 1; vent += 2) {
      Fill(p, QRectF(x + 2, vent, w - 4, 1), QColor(30, 34, 40));
    }
  } else {
    Fill(p, QRectF(x + 2, y + r.height() - 4, w - 4, 1), QColor(30, 34, 40));
  }
}

void Outlet(QPainter& p, const QPointF& centre, qreal radius) {
  p.setPen(QPen(QColor(120, 120, 112), 0.8));
  p.setBrush(QColor(225, 225, 215));
  p.drawEllipse(centre, radius, radius);
  // The slots' distance from the centre follows the radius, but their width stays 1 so that they
  // remain visible on small outlets. At radius 1.8 they are 0.81 from the centre to either side,
  // which leaves a gap of about 0.6 between them.
  const qreal slot = radius * 0.45;
  Fill(p, QRectF(centre.x() - slot - 0.5, centre.y() - radius * 0.45, 1, radius * 0.8), QColor(30, 30, 30));
  Fill(p, QRectF(centre.x() + slot - 0.5, centre.y() - radius * 0.45, 1, radius * 0.8), QColor(30, 30, 30));
}

void PaintKind(QPainter& p, NodeKind kind) {
  // Within a case the later shape covers the earlier one, so the order of calls is part of the
  // picture. The switch has no default: a new kind without a case here would give an empty canvas,
  // and compilers can warn about it. Details in the lower right quarter may end up under the badge
  // of PaintMark.
  switch (kind) {
    case NodeKind::kDomain:
      Globe(p, QRectF(1, 1, 14, 14));
      break;
    case NodeKind::kWorkgroup: {
      // The links come before the screens, which hide their ends. Of the two slanting lines the
      // strip between y = 7 and y = 8 stays in sight, where no screen lies.
      p.setPen(QPen(QColor(60, 60, 60), 1));
      p.drawLine(QPointF(4, 9), QPointF(8, 4));
      p.drawLine(QPointF(8, 4), QPointF(12, 9));
      p.drawLine(QPointF(4, 11), QPointF(12, 11));
      Monitor(p, QRectF(4, 0, 8, 7), kScreenBlue, false);
      Monitor(p, QRectF(0, 8, 8, 7), kScreenBlue, false);
      Monitor(p, QRectF(8, 8, 8, 7), kScreenBlue, false);
      break;
    }
    case NodeKind::kDomainController:
      Tower(p, QRectF(1, 1, 8, 15), kServerGrey);
      Globe(p, QRectF(8, 0, 8, 8));
      break;
    case NodeKind::kWorkgroupController: {
      Tower(p, QRectF(1, 1, 8, 15), kServerGrey);
      // The lines are drawn before the dots so that the dots cover the joints.
      p.setPen(QPen(QColor(30, 110, 60), 1));
      p.drawLine(QPointF(12, 1.5), QPointF(10, 5.5));
      p.drawLine(QPointF(12, 1.5), QPointF(14.5, 5.5));
      p.drawLine(QPointF(10, 5.5), QPointF(14.5, 5.5));
      p.setPen(QPen(QColor(20, 80, 40), 0.8));
      p.setBrush(QColor(70, 200, 110));
      for (const QPointF& dot : {QPointF(12, 2), QPointF(10, 6), QPointF(14, 6)}) p.drawEllipse(dot, 1.7, 1.7);
      break;
    }
    case NodeKind::kUpsGroup:
      // The boxes go from back to front. A step of 4 units to the right is just enough to keep the
      // LED of the box behind visible: the first one's covers x = 2-4 and the second box begins at
      // x = 4.
      UpsBox(p, QRectF(0, 0, 7, 10));
      UpsBox(p, QRectF(4, 3, 7, 10));
      UpsBox(p, QRectF(8, 6, 7, 10));
      break;
    case NodeKind::kUps:
      UpsBox(p, QRectF(3, 0, 10, 16));
      break;
    case NodeKind::kWholeSegment: {
      p.setPen(QPen(QColor(60, 60, 60), 1.2));
      p.setBrush(Qt::NoBrush);
      // The cord ends at (2, 8), inside the strip that is painted next, so it seems to come out
      // from behind the strip's upper edge at y = 5.
      QPainterPath cord(QPointF(0.5, 2));
      cord.cubicTo(QPointF(0.5, 5), QPointF(2, 6), QPointF(2, 8));
      p.drawPath(cord);
      Box(p, QRectF(1, 5, 15, 7), kPlateWhite, QColor(110, 110, 100), 1.5);
      for (const qreal x : {5.0, 9.0, 13.0}) Outlet(p, QPointF(x, 8.5), 1.8);
      Fill(p, QRectF(2, 7, 1, 3), kAlarmRed.lighter(120));  // the strip's switch lamp
      break;
    }
    case NodeKind::kLoadSegment: {
      Box(p, QRectF(2, 1, 12, 14), kPlateWhite, QColor(110, 110, 100), 2);
      Outlet(p, QPointF(8, 8), 4.2);
      break;
    }
    case NodeKind::kControllerPc: {
      const QRectF glass = Monitor(p, QRectF(1, 1, 14, 14), QColor(30, 90, 60));
      // The bolt is centred on the glass across: 2.2 is half its width at scale 1.1. It reaches
      // from y = 3 to 9.6 on a glass that spans 2.5 to 10.5.
      Bolt(p, glass.center().x() - 2.2, glass.top() + 0.5, 1.1, QColor(120, 255, 120));
      break;
    }
    case NodeKind::kMemberPc: {
      const QRectF glass = Monitor(p, QRectF(1, 1, 14, 14), kScreenBlue);
      Fill(p, QRectF(glass.left() + 1, glass.top() + 1, 5, 4), QColor(240, 240, 240));
      Fill(p, QRectF(glass.left() + 1, glass.top() + 1, 5, 1), QColor(20, 50, 140));
      // The second window overlaps the first by one column and two rows and is drawn later, so it
      // appears in front.
      Fill(p, QRectF(glass.left() + 5, glass.top() + 3, 5, 4), QColor(240, 240, 240));
      Fill(p, QRectF(glass.left() + 5, glass.top() + 3, 5, 1), QColor(20, 50, 140));
      break;
    }
    case NodeKind::kControllerTower:
      Tower(p, QRectF(3, 0, 10, 16), kServerGrey);
      Bolt(p, 6, 8, 1.1, kPowerGreen);
      break;
    case NodeKind::kControllerRack: {
      // The units are 4 high and 4 apart, so they join without gaps from y = 3 to 15. Their green
      // lamps at x = 2 lie left of the upright plate drawn next, which starts at x = 4 and would
      // cover them otherwise.
      for (const qreal y : {3.0, 7.0, 11.0}) {
        Box(p, QRectF(0, y, 16, 4), kServerGrey.darker(105));
        Fill(p, QRectF(2, y + 1.5, 1, 1), kPowerGreen);
        Fill(p, QRectF(9, y + 1.5, 5, 1), QColor(90, 96, 106));
      }
      Box(p, QRectF(4, 0, 7, 16), QColor(30, 90, 60), QColor(20, 50, 30), 1);
      // The plate spans x = 4-11 with its middle at 7.5; the 4.4-unit bolt starts at 5.3 to be
      // centred there.
      Bolt(p, 5.3, 4.5, 1.1, QColor(120, 255, 120));
      break;
    }
    case NodeKind::kComputer: {
      const QRectF glass = Monitor(p, QRectF(3, 0, 10, 9), QColor(40, 150, 160), false);
      Fill(p, QRectF(glass.left() + 1, glass.bottom() - 2, 2, 1), QColor(240, 240, 240));
      Fill(p, QRectF(6, 9, 4, 1), QColor(90, 96, 106));
      Box(p, QRectF(0, 10, 16, 6), kBeige, QColor(110, 100, 80), 1);
      Fill(p, QRectF(2, 12, 6, 1), QColor(150, 140, 110));
      Fill(p, QRectF(12, 12, 2, 2), kPowerGreen);
      break;
    }
    case NodeKind::kPeripheral: {
      // The order makes the paper pass through the printer: the body covers the lower edge of the
      // upper sheet, and the lower sheet is painted over the body's bottom edge.
      Box(p, QRectF(4, 0, 8, 6), Qt::white, QColor(140, 140, 140));
      Box(p, QRectF(0, 5, 16, 7), QColor(210, 212, 216), kOutline, 1);
      Fill(p, QRectF(2, 7, 12, 1), QColor(120, 124, 130));
      Fill(p, QRectF(12, 9, 2, 1), kPowerGreen);
      Box(p, QRectF(3, 11, 10, 5), Qt::white, QColor(140, 140, 140));
      Fill(p, QRectF(5, 13, 6, 1), QColor(60, 60, 60));
      break;
    }
    case NodeKind::kNetwork: {
      p.setPen(QPen(QColor(50, 110, 200), 1.2));
      // The cables run one unit into the hub, whose box starts at y = 5 and is painted after them,
      // so no gap shows at the joint.
      for (const qreal x : {3.0, 8.0, 13.0}) p.drawLine(QPointF(x, 0), QPointF(x, 6));
      Box(p, QRectF(0, 5, 16, 8), kCasing, QColor(20, 22, 26), 1);
      for (const qreal x : {1.5, 4.5, 7.5, 10.5}) {
        Fill(p, QRectF(x, 9, 2, 2), QColor(20, 22, 26));
        Fill(p, QRectF(x, 7, 2, 1), QColor(90, 230, 90));
      }
      Fill(p, QRectF(13, 9, 2, 2), QColor(250, 180, 40));
      break;
    }
    case NodeKind::kElectric: {
      p.setPen(QPen(QColor(50, 50, 50), 1.4));
      p.setBrush(Qt::NoBrush);
      // The cord starts at (8, 11) and the prongs end at y = 4, both within the plug's body (y =
      // 3-12). The body is painted after them and hides the joints.
      QPainterPath cord(QPointF(8, 11));
      cord.cubicTo(QPointF(8, 15), QPointF(3, 13), QPointF(1, 16));
      p.drawPath(cord);
      Fill(p, QRectF(4.5, 0, 1.5, 4), QColor(200, 160, 60));
      Fill(p, QRectF(10, 0, 1.5, 4), QColor(200, 160, 60));
      Box(p, QRectF(3, 3, 10, 9), QColor(236, 236, 236), QColor(90, 90, 90), 2);
      Bolt(p, 6, 4.5, 1.0, QColor(240, 170, 0));
      break;
    }
    case NodeKind::kOther: {
      // a carton seen from above the corner
      p.setPen(QPen(QColor(110, 80, 40), 1));
      p.setBrush(QColor(220, 180, 120));
      // The three faces share the corner (8, 8) and their edges meet exactly, so a moved point
      // must be moved in each face that uses it. The brushes darken from the top to the left and
      // the right face; one pen serves all three.
      p.drawPolygon(QPolygonF({QPointF(8, 1), QPointF(15, 4.5), QPointF(8, 8), QPointF(1, 4.5)}));
      p.setBrush(QColor(200, 155, 90));
      p.drawPolygon(QPolygonF({QPointF(1, 4.5), QPointF(8, 8), QPointF(8, 15.5), QPointF(1, 12)}));
      p.setBrush(QColor(175, 130, 70));
      p.drawPolygon(QPolygonF({QPointF(8, 8), QPointF(15, 4.5), QPointF(15, 12), QPointF(8, 15.5)}));
      break;
    }
    case NodeKind::kWorkstation: {
      Tower(p, QRectF(0, 3, 6, 13), kBeige);
      const QRectF glass = Monitor(p, QRectF(5, 1, 11, 12), kScreenBlue);
      Fill(p, QRectF(glass.left() + 1, glass.top() + 1, 4, 1), QColor(240, 240, 240));
      Fill(p, QRectF(glass.left() + 1, glass.top() + 3, 6, 1), QColor(240, 240, 240));
      break;
    }
    case NodeKind::kLaptop: {
      const QRectF lid(2, 1, 12, 10);
      Box(p, lid, QColor(70, 76, 86), kOutline, 1);
      Fill(p, lid.adjusted(1.5, 1.5, -1.5, -1), kScreenBlue.lighter(115));
      p.setPen(QPen(kOutline, 1));
      p.setBrush(QColor(190, 194, 200));
      p.drawPolygon(QPolygonF({QPointF(2, 11), QPointF(14, 11), QPointF(15.5, 15.5), QPointF(0.5, 15.5)}));
      Fill(p, QRectF(4, 13, 8, 1), QColor(110, 114, 120));
      break;
    }
    case NodeKind::kRackCabinet: {
      Box(p, QRectF(2, 0, 12, 16), QColor(34, 36, 40), QColor(10, 10, 12), 1);
      for (const qreal y : {2.0, 6.0, 10.0}) {
        Fill(p, QRectF(3.5, y, 9, 3), QColor(150, 156, 166));
        Fill(p, QRectF(4.5, y + 1, 1, 1), kPowerGreen);
        Fill(p, QRectF(7, y + 1, 5, 1), QColor(80, 86, 96));
      }
      Fill(p, QRectF(3.5, 14, 9, 1), QColor(80, 86, 96));
      break;
    }
    case NodeKind::kStorage: {
      // From the lowest disk to the highest, because neighbours overlap and the upper one has to
      // cover the rim of the one below.
      for (const qreal y : {9.0, 5.0, 1.0}) {
        p.setPen(QPen(QColor(60, 70, 90), 1));
        p.setBrush(QColor(150, 170, 200));
        p.drawRect(QRectF(1.5, y + 1.5, 13, 3));
        p.setBrush(QColor(190, 205, 230));
        p.drawEllipse(QRectF(1.5, y, 13, 3));
        p.drawEllipse(QRectF(1.5, y + 3, 13, 3));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(150, 170, 200));
        // This borderless rectangle wipes out the lines inside the cylinder: the straight edges at
        // top and bottom and the upper half of the lower ellipse. It also damages the top ellipse,
        // which is why that one is drawn again below. It starts at x = 2, not 1.5, to spare the
        // side lines.
        p.drawRect(QRectF(2, y + 1.5, 12, 3));
        p.setPen(QPen(QColor(60, 70, 90), 1));
        p.setBrush(QColor(190, 205, 230));
        p.drawEllipse(QRectF(1.5, y, 13, 3));
      }
      break;
    }
  }
}

// Grey for a node that the operation has stopped: lighter and without colour.
void Greyed(QImage& image) {
  // In the premultiplied format a colour value may not exceed its alpha, so raising colours to 110
  // or more would give invalid pixels at soft edges and in the transparent background. Plain
  // ARGB32 keeps colour and alpha apart, and its 32-bit pixels can be read as QRgb.
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // Halving the brightness and adding 110 squeezes it into 110-237: black becomes 110 and
      // white 110 + 127 = 237. No clamping is needed, and the alpha is kept so that the shape does
      // not change.
      const int grey = 110 + qGray(line[x]) / 2;
      line[x] = qRgba(grey, grey, grey, qAlpha(line[x]));
    }
  }
}

// Dark for a node that a power failure has stopped: as with the lights out.
void Darkened(QImage& image) {
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = line[x];
      // Multiplying before dividing matters, as 2 / 5 alone is 0 in integers. White becomes (102,
      // 102, 122) and black (0, 0, 20): the extra 20 gives the bluish tint, and no value can pass
      // 255.
      line[x] = qRgba(qRed(c) * 2 / 5, qGreen(c) * 2 / 5, 20 + qBlue(c) * 2 / 5, qAlpha(c));
    }
  }
}

// "!" as a bar and a dot in a 2-unit wide column centred on x.
void Exclamation(QPainter& p, qreal x, qreal top, qreal height, const QColor& colour) {
  // The bar takes 60 percent of the height, the gap 15 and the dot 25. For top 5 and height 8 the
  // bar covers y = 5-9.8 and the dot 11-13.
  Fill(p, QRectF(x - 0.75, top, 1.5, height * 0.6), colour);
  Fill(p, QRectF(x - 0.75, top + height * 0.75, 1.5, height * 0.25), colour);
}

void PaintMark(QPainter& p, NodeMark mark) {
  const QRectF badge(8.5, 8.5, 7.5, 7.5);
  // Badges stay in the lower right quarter so that the kind remains recognisable. A normal node
  // gets nothing.
  switch (mark) {
    case NodeMark::kNormal:
      break;
    case NodeMark::kAlarm:
      // on whole pixels: at 16 x 16 a blurred "!" reads as a blot
      p.setPen(QPen(kAlarmRed.darker(160), 0.8));
      p.setBrush(kAlarmRed);
      // With half of the 0.8 pen outside the path, the disc covers exactly 8-16 both ways. Its
      // centre is 12, so a bar from 11 to 13 sits in the middle and still on whole pixels.
      p.drawEllipse(QRectF(8.4, 8.4, 7.2, 7.2));
      Fill(p, QRectF(11, 9, 2, 4), Qt::white);
      Fill(p, QRectF(11, 14, 2, 1), Qt::white);
      break;
    case NodeMark::kCaution:
      p.setPen(QPen(QColor(90, 60, 0), 1, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
      p.setBrush(kCautionYellow);
      p.drawPolygon(QPolygonF({QPointF(12, 7.8), QPointF(15.6, 15.5), QPointF(8.4, 15.5)}));
      Exclamation(p, 12, 10.3, 4.4, Qt::black);
      break;
    case NodeMark::kPowerFailureStop:
      p.setPen(QPen(QColor(230, 230, 230), 1));
      p.setBrush(QColor(20, 20, 28));
      p.drawEllipse(badge.adjusted(-0.5, -0.5, 0, 0));
      PowerSymbol(p, QPointF(12.1, 12.4), 2.2, QColor(250, 180, 40), 1.1);
      break;
    case NodeMark::kOperationStop:
      p.setPen(QPen(Qt::white, 1));
      p.setBrush(QColor(100, 100, 100));
      p.drawEllipse(badge.adjusted(-0.5, -0.5, 0, 0));
      Fill(p, QRectF(10.3, 10.5, 3.6, 3.6), Qt::white);
      break;
    case NodeMark::kCommunicationStop: {
      // a cable cut in two, with a red gap
      p.setPen(QPen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(8.8, 15.2), QPointF(15.2, 8.8));
      p.setPen(QPen(QColor(30, 80, 170), 1.6, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(9, 15), QPointF(10.9, 13.1));
      p.drawLine(QPointF(13.1, 10.9), QPointF(15, 9));
      p.setPen(QPen(kAlarmRed, 1.3, Qt::SolidLine, Qt::RoundCap));
      // The red stroke crosses the cable's line at right angles, at about (12.2, 11.8), in the
      // middle of the interruption.
      p.drawLine(QPointF(10.6, 10.2), QPointF(13.8, 13.4));
      break;
    }
  }
}

}  // namespace

QImage PaintNode(NodeKind kind, NodeMark mark, int size) {
  QImage image = Canvas(size);
  {
    // The block ends this painter before the image is touched again: Greyed and Darkened assign a
    // new image to the variable, which must not happen while a painter is active on it.
    QPainter p(&image);
    Prepare(p, size);
    PaintKind(p, kind);
  }
  // The recolouring comes after the kind and before the mark, so the badge keeps its full colours
  // on a grey or dark picture. The other marks leave the kind's colours as they are.
  if (mark == NodeMark::kOperationStop) Greyed(image);
  if (mark == NodeMark::kPowerFailureStop) Darkened(image);
  QPainter p(&image);
  Prepare(p, size);
  PaintMark(p, mark);
  return image;
}

QImage PaintLogSymbol(LogSymbol symbol, bool withoutGroup) {
  QColor colour;
  switch (symbol) {
    case LogSymbol::kInformation: colour = QColor(40, 110, 210); break;
    case LogSymbol::kCaution: colour = kCautionYellow; break;
    case LogSymbol::kAlarm: colour = kAlarmRed; break;
    case LogSymbol::kStop: colour = QColor(120, 120, 120); break;
  }
  // Without a group the symbol is hollow: the level's colour on white.
  const QColor face = withoutGroup ? QColor(Qt::white) : colour;
  // Caution is the exception in both variants because yellow contrasts poorly with white: its sign
  // is brown on the hollow face and black on the yellow one. The other levels use their own colour
  // on white, or white on their colour.
  const QColor sign = withoutGroup ? (symbol == LogSymbol::kCaution ? QColor(150, 100, 0) : colour)
                                   : (symbol == LogSymbol::kCaution ? QColor(Qt::black) : QColor(Qt::white));
  const QColor edge = symbol == LogSymbol::kCaution ? QColor(150, 100, 0) : colour.darker(140);
  QImage image = Canvas(16);
  QPainter p(&image);
  Prepare(p, 16);
  // The hollow variant has a thicker outline, since with a white face the edge and the sign are
  // all that carries the level's colour.
  p.setPen(QPen(edge, withoutGroup ? 1.6 : 1, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
  p.setBrush(face);
  switch (symbol) {
    case LogSymbol::kInformation:
      p.drawEllipse(QRectF(1, 1, 14, 14));
      Fill(p, QRectF(7, 3.5, 2, 2), sign);
      Fill(p, QRectF(7, 6.5, 2, 6), sign);
      Fill(p, QRectF(6, 11.5, 4, 1.2), sign);
      break;
    case LogSymbol::kCaution:
      p.drawPolygon(QPolygonF({QPointF(8, 0.8), QPointF(15.3, 14.6), QPointF(0.7, 14.6)}));
      Exclamation(p, 8, 5, 8, sign);
      break;
    case LogSymbol::kAlarm:
      p.drawEllipse(QRectF(1, 1, 14, 14));
      p.setPen(QPen(sign, 2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(5.2, 5.2), QPointF(10.8, 10.8));
      p.drawLine(QPointF(10.8, 5.2), QPointF(5.2, 10.8));
      break;
    case LogSymbol::kStop: {
      QPolygonF octagon;
      for (int i = 0; i < 8; ++i) {
        // The half step of 22.5 degrees turns the octagon so that it rests on a flat side, as a
        // stop sign does. The first corner is at about (14.65, 10.76).
        const double angle = (22.5 + 45 * i) * std::numbers::pi / 180;
        octagon << QPointF(8 + 7.2 * std::cos(angle), 8 + 7.2 * std::sin(angle));
      }
      p.drawPolygon(octagon);
      Fill(p, QRectF(4, 7, 8, 2), sign);
      break;
    }
  }
  return image;
}

QImage PaintTool(ToolSymbol symbol) {
  QImage image = Canvas(16);
  QPainter p(&image);
  Prepare(p, 16);
  // Each case sets the pen and brush it needs, as a new painter starts with a thin black pen and
  // no brush.
  switch (symbol) {
    case ToolSymbol::kDisplayMode: {
      // an eye
      QPainterPath eye(QPointF(0.5, 8));
      // A quadratic curve reaches half way to its control point, so the points at y = -1 and 17
      // give lids at y = 3.5 and 12.5. The iris of radius 3.4 fits between them.
      eye.quadTo(QPointF(8, -1), QPointF(15.5, 8));
      eye.quadTo(QPointF(8, 17), QPointF(0.5, 8));
      p.setPen(QPen(kOutline, 1));
      p.setBrush(Qt::white);
      p.drawPath(eye);
      p.setPen(Qt::NoPen);
      p.setBrush(kScreenBlue);
      p.drawEllipse(QPointF(8, 8), 3.4, 3.4);
      p.setBrush(Qt::black);
      p.drawEllipse(QPointF(8, 8), 1.5, 1.5);
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(7, 7), 0.8, 0.8);
      break;
    }
    case ToolSymbol::kSettingMode: {
      // a gear
      QPainterPath gear;
      for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        tooth.addRect(QRectF(-1.6, -7.5, 3.2, 4));
        // The rotation is applied to the tooth first and the shift second, so the tooth turns
        // about the origin and then moves to the centre (8, 8). In the other order the teeth would
        // leave the wheel.
        gear.addPath(QTransform().translate(8, 8).rotate(45 * i).map(tooth));
      }
      QPainterPath wheel;
      wheel.addEllipse(QPointF(8, 8), 5.4, 5.4);
      QPainterPath hole;
      hole.addEllipse(QPointF(8, 8), 2.2, 2.2);
      // Joining the parts first gives one outline without seams, since the teeth reach inward to
      // 3.5 and the wheel outward to 5.4. Subtracting the hole leaves it transparent instead of
      // painted.
      const QPainterPath shape = gear.united(wheel).subtracted(hole);
      p.setPen(QPen(QColor(50, 56, 66), 1));
      p.setBrush(QColor(150, 158, 170));
      p.drawPath(shape);
      break;
    }
    case ToolSymbol::kControlMode: {
      // three sliders of a control panel
      for (const auto& [x, knob] : {std::pair{3.0, 4.0}, std::pair{8.0, 10.0}, std::pair{13.0, 6.0}}) {
        Fill(p, QRectF(x - 0.5, 1, 1.5, 14), QColor(70, 76, 86));
        Box(p, QRectF(x - 2.25, knob - 1.5, 5, 4), QColor(240, 140, 30), QColor(120, 60, 0), 1);
      }
      break;
    }
    case ToolSymbol::kReconnect: {
      // two arrows chasing each other round
      const QColor green(30, 140, 60);
      p.setPen(QPen(green, 2, Qt::SolidLine, Qt::FlatCap));
      p.setBrush(Qt::NoBrush);
      const QRectF ring(2.5, 2.5, 11, 11);
      // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock. The arcs
      // cover 100-250 and 280-430 degrees, leaving two gaps of 30 degrees; the flat caps keep the
      // 2-unit pen from filling them.
      p.drawArc(ring, 100 * 16, 150 * 16);
      p.drawArc(ring, 280 * 16, 150 * 16);
      p.setPen(Qt::NoPen);
      p.setBrush(green);
      p.drawPolygon(QPolygonF({QPointF(2.2, 8.5), QPointF(0, 6.3), QPointF(5.3, 6.3)}));
      // This arrowhead is the first one turned half round about (8, 8), so (2.2, 8.5) becomes
      // (13.8, 7.5). A change to one has to be mirrored in the other.
      p.drawPolygon(QPolygonF({QPointF(13.8, 7.5), QPointF(16, 9.7), QPointF(10.7, 9.7)}));
      break;
    }
    case ToolSymbol::kAccessCode: {
      // a key
      const QColor brass(220, 170, 40);
      const QColor edge(120, 80, 0);
      p.setPen(QPen(edge, 1));
      p.setBrush(brass);
      QPainterPath bow;
      bow.addEllipse(QPointF(4.5, 8), 4, 4);
      QPainterPath hole;
      hole.addEllipse(QPointF(3.5, 8), 1.3, 1.3);
      QPainterPath blade;
      blade.addRect(QRectF(8, 7, 7.5, 2.5));
      blade.addRect(QRectF(11, 9, 1.5, 3));
      blade.addRect(QRectF(13.5, 9, 1.5, 2.5));
      // The union removes the bow's outline where the blade enters it, and the background shows
      // through the subtracted hole.
      p.drawPath(bow.united(blade).subtracted(hole));
      break;
    }
    case ToolSymbol::kProperty: {
      // a sheet of fields with a pencil
      Box(p, QRectF(1, 0, 11, 15), Qt::white, QColor(110, 110, 110));
      for (const qreal y : {3.0, 6.0, 9.0, 12.0}) {
        Fill(p, QRectF(3, y, 2, 1), kScreenBlue);
        Fill(p, QRectF(6, y, 4, 1), QColor(120, 120, 120));
      }
      p.save();
      // The pencil is drawn upright about its own origin, with the tip at (0, 5). The turn of 35
      // degrees clockwise and the shift bring the tip to about (9.1, 13.1), on the sheet.
      p.translate(12, 9);
      p.rotate(35);
      Box(p, QRectF(-1.5, -6, 3, 8), QColor(250, 190, 40), QColor(120, 80, 0));
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(60, 40, 20));
      p.drawPolygon(QPolygonF({QPointF(-1.5, 2), QPointF(1.5, 2), QPointF(0, 5)}));
      p.restore();
      break;
    }
    case ToolSymbol::kExit: {
      // an open door and an arrow leaving through it
      Box(p, QRectF(1, 0, 9, 16), QColor(150, 100, 60), QColor(80, 50, 20));
      p.setPen(QPen(QColor(80, 50, 20), 1));
      p.setBrush(QColor(120, 75, 40));
      // The leaf's free edge at x = 6 starts two units lower than the hinge side, which makes it
      // look swung open.
      p.drawPolygon(QPolygonF({QPointF(1.5, 0.5), QPointF(6, 2.5), QPointF(6, 15.5), QPointF(1.5, 15.5)}));
      Fill(p, QRectF(4.5, 8, 1, 1.5), QColor(250, 210, 80));
      p.setPen(QPen(kAlarmRed, 2, Qt::SolidLine, Qt::FlatCap));
      p.drawLine(QPointF(8, 8), QPointF(13, 8));
      p.setPen(Qt::NoPen);
      p.setBrush(kAlarmRed);
      // The head begins at x = 12, one unit before the shaft ends, so no seam shows between them.
      p.drawPolygon(QPolygonF({QPointF(12, 4.5), QPointF(16, 8), QPointF(12, 11.5)}));
      break;
    }
    case ToolSymbol::kHelp: {
      p.setPen(QPen(QColor(20, 70, 150), 1));
      p.setBrush(QColor(50, 120, 220));
      p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
      p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::FlatCap));
      p.setBrush(Qt::NoBrush);
      QPainterPath hook;
      // Without this move, arcTo would first draw a line from the path's start at (0, 0). The arc
      // runs clockwise from 160 degrees to -90, the bottom of its box at (8, 8.5), from where the
      // stem goes straight down.
      hook.arcMoveTo(QRectF(5, 3, 6, 5.5), 160);
      hook.arcTo(QRectF(5, 3, 6, 5.5), 160, -250);
      hook.lineTo(8, 10);
      p.drawPath(hook);
      Fill(p, QRectF(7, 11.5, 2, 2), Qt::white);
      break;
    }
  }
  return image;
}

QImage PaintProgramIcon(int size) {
  QImage image = Canvas(size);
  QPainter p(&image);
  Prepare(p, size);
  QLinearGradient casing(QPointF(2, 0), QPointF(14, 0));
  casing.setColorAt(0, kCasing.lighter(140));
  casing.setColorAt(1, kCasing.darker(110));
  p.setPen(QPen(QColor(20, 22, 26), 0.8));
  p.setBrush(casing);
  // With the 0.8 pen the casing covers exactly x = 2-14 and the full height 0-16, so nothing is
  // cut off at the edge.
  p.drawRoundedRect(QRectF(2.4, 0.4, 11.2, 15.2), 1.5, 1.5);
  Fill(p, QRectF(4, 12.5, 8, 0.8), QColor(30, 34, 40));
  Fill(p, QRectF(4, 14, 8, 0.8), QColor(30, 34, 40));
  // The highlight lies one unit up and left of the lamp's centre at (8, 6.5), which makes the disc
  // look domed.
  QRadialGradient lamp(QPointF(7, 5.5), 5);
  lamp.setColorAt(0, QColor(120, 240, 120));
  lamp.setColorAt(1, kPowerGreen.darker(110));
  p.setPen(QPen(QColor(10, 80, 20), 0.6));
  p.setBrush(lamp);
  p.drawEllipse(QPointF(8, 6.5), 4.4, 4.4);
  // thicker at 16 pixels, where a thin ring blurs into a dot
  PowerSymbol(p, QPointF(8, 6.9), 2.6, Qt::white, size <= 16 ? 1.6 : 1.2);
  return image;
}

}  // namespace console_icons
