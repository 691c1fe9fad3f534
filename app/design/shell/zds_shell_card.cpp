#include "app/design/shell/zds_shell_card.h"

#include <QPainter>
#include <QPainterPath>

namespace zelvane {

ZdsShellCard::ZdsShellCard(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void ZdsShellCard::setFront(bool front) {
  if (front_ == front) return;
  front_ = front;
  emit changed();
  update();
}

void ZdsShellCard::setOutside(const QColor& colour) {
  if (outside_ == colour) return;
  outside_ = colour;
  emit changed();
  update();
}

void ZdsShellCard::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  const QRectF card(overhang, overhang, width() - 2 * overhang, height() - 2 * overhang);
  if (card.isEmpty()) return;
  if (!front_) {
    // One shadow, offset (0, 1) with a blur of 2: a few widening rounded
    // rectangles whose alphas add up to the shadow's.
    const QColor base = QColor::fromRgba(shadow);
    for (int step = 2; step >= 0; --step) {
      QColor layer = base;
      layer.setAlphaF(base.alphaF() / 3);
      QPainterPath path;
      const QRectF box = card.translated(0, 1).adjusted(-step * 0.5, -step * 0.5, step * 0.5, step * 0.5);
      path.addRoundedRect(box, radius + step * 0.5, radius + step * 0.5);
      painter->fillPath(path, layer);
    }
    QPainterPath face;
    face.addRoundedRect(card, radius, radius);
    painter->fillPath(face, Qt::white);
    return;
  }
  // Outside the content's rounded clip: the surrounding colour.
  QPainterPath outside;
  outside.addRect(card);
  QPainterPath inner;
  inner.addRoundedRect(card.adjusted(1, 1, -1, -1), clipRadius, clipRadius);
  painter->fillPath(outside.subtracted(inner), outside_);
  // The border on the card's edge.
  QPainterPath edge;
  edge.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
  painter->setPen(QPen(QColor::fromRgba(border), 1));
  painter->setBrush(Qt::NoBrush);
  painter->drawPath(edge);
}

}  // namespace zelvane
