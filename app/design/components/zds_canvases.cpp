/*
 * Paints a rounded surface with layered shadows, and a status dot with a halo. Both items repaint
 * wholly from their few properties; a setter that changes one schedules the repaint and emits the
 * item's single change signal. Painting goes from back to front, so the surface covers its shadows
 * and the dot covers its halo.
 */
#include "app/design/components/zds_canvases.h"

#include <QPainter>
#include <QPainterPath>

#include "app/design/zds_colors.h"

namespace zelvane {

ZdsSurfaceCanvas::ZdsSurfaceCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void ZdsSurfaceCanvas::setElevation(int elevation) {
  // Clamped before the cast, so that any integer from QML gives an elevation from 0 to 4; 9
  // becomes 4.
  const auto next = static_cast<ZdsElevation>(std::clamp(elevation, 0, 4));
  if (next == elevation_) return;
  elevation_ = next;
  update();
  emit changed();
}

void ZdsSurfaceCanvas::setRadius(double radius) {
  if (radius == radius_) return;
  radius_ = radius;
  update();
  emit changed();
}

// Each shadow is the box moved by its offset and grown by its spread; its blur
// is approximated by layering the shape grown from −blur/2 to +blur/2 at a
// fraction of the colour's alpha each, which needs no shader.
void ZdsSurfaceCanvas::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing, true);
  // The box is smaller than the item by the overhang on each side, leaving room for shadows: an
  // item 148 px wide holds a 100 px box.
  const QRectF box = QRectF(0, 0, width(), height()).adjusted(overhangPx, overhangPx, -overhangPx, -overhangPx);
  const auto rounded = [](const QRectF& rect, double radius) {
    QPainterPath path;
    // Layers that shrink the shape can push the radius below zero, so it stops at square corners.
    path.addRoundedRect(rect, std::max(0.0, radius), std::max(0.0, radius));
    return path;
  };
  for (const ZdsBoxShadow& shadow : ZdsShadows::of(elevation_)) {
    const QRectF base =
        box.translated(shadow.offset)
            .adjusted(-shadow.spreadRadius, -shadow.spreadRadius, shadow.spreadRadius, shadow.spreadRadius);
    const QColor colour = QColor::fromRgba(shadow.color);
    if (shadow.blurRadius <= 0) {
      painter->fillPath(rounded(base, radius_ + shadow.spreadRadius), colour);
      continue;
    }
    constexpr int layers = 8;
    QColor layer = colour;
    // Each of the eight layers gets a fifth of the shadow's alpha (1.6 / 8). Where they all
    // overlap they add up to somewhat more than that alpha: 0.1 gives 0.02 a layer and about 0.15
    // together.
    layer.setAlphaF(colour.alphaF() / layers * 1.6);
    for (int k = 0; k < layers; ++k) {
      // Spreads the layers evenly: a blur of 14 gives -7, -5 and so on up to +7. The cast to
      // double keeps k / 7 from being an integer division.
      const double grow = shadow.blurRadius * (k / double(layers - 1) - 0.5);
      painter->fillPath(rounded(base.adjusted(-grow, -grow, grow, grow), radius_ + shadow.spreadRadius + grow), layer);
    }
  }
  painter->fillPath(rounded(box, radius_), QColor::fromRgba(ZdsColors::surface));
}

ZdsHaloCanvas::ZdsHaloCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void ZdsHaloCanvas::setColor(const QColor& colour) {
  if (colour == color_) return;
  color_ = colour;
  update();
  emit changed();
}

void ZdsHaloCanvas::setProgress(double progress) {
  if (progress == progress_) return;
  progress_ = progress;
  update();
  emit changed();
}

void ZdsHaloCanvas::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setPen(Qt::NoPen);
  const QPointF centre(width() / 2, height() / 2);
  // At progress 0 the halo would be as large as the dot, so it is left out. At 0.5 it has radius
  // 4.5 and alpha 0.15, which replaces the colour's own alpha.
  if (progress_ > 0) {
    QColor halo = color_;
    halo.setAlphaF((1 - progress_) * 0.3);
    painter->setBrush(halo);
    painter->drawEllipse(centre, 3 + 3 * progress_, 3 + 3 * progress_);
  }
  painter->setBrush(color_);
  painter->drawEllipse(centre, 3.0, 3.0);
}

}  // namespace zelvane
