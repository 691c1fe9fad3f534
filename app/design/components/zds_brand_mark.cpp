/*
 * Paints a shield mark from two outlines and a centre dot, all computed on a 32-unit grid and
 * scaled by one factor. The item keeps only a colour and hands its size and that colour to the
 * painter on each repaint.
 */
#include "app/design/components/zds_brand_mark.h"

#include <QPainter>
#include <QPen>

namespace zelvane {

namespace {

// A shield symmetric about x = 16 on the 32-unit grid: the top point, the
// shoulders, straight sides and two cubic curves to the bottom point.
struct Shield {
  double top, halfWidth, shoulder, side, control1, control2Offset, control2, bottom;
};

// Runs clockwise from the top point: down the right side, through the bottom point and back up the
// left. The second curve takes the first one's control points mirrored and in reverse order, which
// keeps the halves symmetric.
QPainterPath shieldPath(const Shield& s, double u) {
  const double left = 16 - s.halfWidth, right = 16 + s.halfWidth;
  QPainterPath p;
  p.moveTo(16 * u, s.top * u);
  p.lineTo(right * u, s.shoulder * u);
  p.lineTo(right * u, s.side * u);
  p.cubicTo(right * u, s.control1 * u, (16 + s.control2Offset) * u, s.control2 * u, 16 * u, s.bottom * u);
  p.cubicTo((16 - s.control2Offset) * u, s.control2 * u, left * u, s.control1 * u, left * u, s.side * u);
  p.lineTo(left * u, s.shoulder * u);
  p.closeSubpath();
  return p;
}

}  // namespace

// On the grid this outline spans x 4 to 28 and y 2 to 30; the inner one spans x 10 to 22 and y 8
// to 24.
QPainterPath ZdsBrandMarkPainter::outerPath(double u) { return shieldPath({2, 12, 7.5, 17.5, 23.6, 6.8, 28.2, 30}, u); }

QPainterPath ZdsBrandMarkPainter::innerPath(double u) { return shieldPath({8, 6, 10.8, 17.6, 20.8, 3.4, 23.2, 24}, u); }

void ZdsBrandMarkPainter::paint(QPainter& painter, const QSizeF& canvas, const QColor& colour) {
  // A 64 by 48 canvas gives u = 1.5, so the mark fills the 48 by 48 square at the left. An empty
  // canvas gives 0 and nothing is painted.
  const double u = std::min(canvas.width(), canvas.height()) / 32;
  if (u <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPen outer(colour, 1.6 * u, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
  painter.strokePath(outerPath(u), outer);
  QColor faded = colour;
  // Multiplied rather than set, so a translucent colour stays in proportion: alpha 0.5 becomes
  // 0.3.
  faded.setAlphaF(colour.alphaF() * 0.6);
  QPen inner(faded, 1.3 * u, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
  painter.strokePath(innerPath(u), inner);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawEllipse(QPointF(16 * u, 16 * u), 2.1 * u, 2.1 * u);
  painter.restore();
}

ZdsBrandMarkCanvas::ZdsBrandMarkCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void ZdsBrandMarkCanvas::setColor(const QColor& colour) {
  // Replaced before the comparison, so an invalid colour set on an already gold mark causes no
  // repaint or signal.
  const QColor next = colour.isValid() ? colour : QColor::fromRgba(ZdsColors::gold);
  if (next == color_) return;
  color_ = next;
  update();
  emit colorChanged();
}

void ZdsBrandMarkCanvas::paint(QPainter* painter) { ZdsBrandMarkPainter::paint(*painter, size(), color_); }

}  // namespace zelvane
