#include "app/design/components/zds_brand_mark.h"

#include <QPainter>
#include <QPen>

namespace zelvane {

QPainterPath ZdsBrandMarkPainter::outerPath(double u) {
  QPainterPath p;
  p.moveTo(16 * u, 2 * u);
  p.lineTo(28 * u, 7.5 * u);
  p.lineTo(28 * u, 17.5 * u);
  p.cubicTo(28 * u, 23.6 * u, 22.8 * u, 28.2 * u, 16 * u, 30 * u);
  p.cubicTo(9.2 * u, 28.2 * u, 4 * u, 23.6 * u, 4 * u, 17.5 * u);
  p.lineTo(4 * u, 7.5 * u);
  p.closeSubpath();
  return p;
}

QPainterPath ZdsBrandMarkPainter::innerPath(double u) {
  QPainterPath p;
  p.moveTo(16 * u, 8 * u);
  p.lineTo(22 * u, 10.8 * u);
  p.lineTo(22 * u, 17.6 * u);
  p.cubicTo(22 * u, 20.8 * u, 19.4 * u, 23.2 * u, 16 * u, 24 * u);
  p.cubicTo(12.6 * u, 23.2 * u, 10 * u, 20.8 * u, 10 * u, 17.6 * u);
  p.lineTo(10 * u, 10.8 * u);
  p.closeSubpath();
  return p;
}

void ZdsBrandMarkPainter::paint(QPainter& painter, const QSizeF& canvas, const QColor& colour) {
  const double u = std::min(canvas.width(), canvas.height()) / 32;
  if (u <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPen outer(colour, 1.6 * u, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
  painter.strokePath(outerPath(u), outer);
  QColor faded = colour;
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
  const QColor next = colour.isValid() ? colour : QColor::fromRgba(ZdsColors::gold);
  if (next == color_) return;
  color_ = next;
  update();
  emit colorChanged();
}

void ZdsBrandMarkCanvas::paint(QPainter* painter) { ZdsBrandMarkPainter::paint(*painter, size(), color_); }

}  // namespace zelvane
