/*
 * Stamps prepared images onto a painter: first the glow, scaled by the field's intensity, then the
 * dots of each non-empty bucket. The glow image and the dot sprites are kept in the field, so they
 * outlive a painter that is built for a single paint. The field must therefore outlive the
 * painter, which holds only a pointer to it.
 */
#include "app/design/effects/zds_particle_painter.h"

#include <cmath>

namespace zelvane {

ZdsParticlePainter::ZdsParticlePainter(ZdsParticleField* field, ZdsParticleStyle style)
    : field_(field), style_(std::move(style)) {}

QImage ZdsParticlePainter::dotSprite(const QColor& colour, double diameter) {
  QImage sprite(spriteSide, spriteSide, QImage::Format_ARGB32_Premultiplied);
  sprite.fill(Qt::transparent);
  QPainter painter(&sprite);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  // The largest disc, 3.2 across, leaves 1.4 clear pixels on each side of the sprite for its soft
  // edge.
  painter.drawEllipse(QPointF(spriteSide / 2.0, spriteSide / 2.0), diameter / 2, diameter / 2);
  return sprite;
}

void ZdsParticlePainter::paint(QPainter& painter) {
  drawCalls_ = 0;
  paintGlow(painter);
  paintParticles(painter);
}

void ZdsParticlePainter::paintGlow(QPainter& painter) {
  ZdsParticleField& field = *field_;
  if (!style_.glow || !field.markRect) return;
  const QRectF square = *field.markRect;
  const double radius = 0.6 * square.width();
  // The image holds the glow's circle about its centre, with a pixel to spare.
  const int side = static_cast<int>(std::ceil(2 * radius)) + 2;
  // The side follows from the square's width, so an image kept for the same square also has the
  // side used to place it below.
  if (field.glowImage.isNull() || field.glowRect != square || field.glowColour != *style_.glow) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QPointF c(side / 2.0, side / 2.0);
    QRadialGradient gradient(c, radius);
    QColor inner = QColor::fromRgba(*style_.glow);
    QColor outer = inner;
    // The rim keeps the glow's hue and loses only its opacity.
    outer.setAlphaF(0);
    gradient.setColorAt(0, inner);
    gradient.setColorAt(1, outer);
    QPainter glow(&image);
    glow.setRenderHint(QPainter::Antialiasing, true);
    glow.setPen(Qt::NoPen);
    glow.setBrush(gradient);
    glow.drawEllipse(c, radius, radius);
    glow.end();
    field.glowImage = image;
    field.glowRect = square;
    field.glowColour = *style_.glow;
  }
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // The intensity scales the glow's opacity.
  painter.setOpacity(painter.opacity() * std::clamp(field.intensity, 0.0, 1.0));
  painter.drawImage(square.center() - QPointF(side / 2.0, side / 2.0), field.glowImage);
  painter.restore();
}

void ZdsParticlePainter::paintParticles(QPainter& painter) {
  ZdsParticleField& field = *field_;
  if (field.count == 0) return;
  // This fills the counts, starts and points read below, so it has to come first.
  field.bucketize();
  const int total = field.bucketTotal();
  if (static_cast<int>(field.dotSprites.size()) != total) {
    field.dotSprites.clear();
    // Two buckets share a colour entry, the small dot before the large: bucket 7 is colour entry
    // 3, large.
    for (int b = 0; b < total; ++b)
      field.dotSprites.push_back(dotSprite(field.colours[b / 2], b % 2 ? largeDot : smallDot));
  }
  painter.save();
  // Smooth stamping keeps the dots' sub-pixel places.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.setCompositionMode(QPainter::CompositionMode_Plus);
  const QPointF half(spriteSide / 2.0, spriteSide / 2.0);
  for (int b = 0; b < total; ++b) {
    const int n = field.bucketCounts[b];
    if (n == 0) continue;
    const QImage& sprite = field.dotSprites[b];
    // A bucket's points lie side by side from its start; each is a dot's centre, hence the shift
    // by half a sprite.
    const QPointF* points = field.points.data() + field.bucketStarts[b];
    for (int k = 0; k < n; ++k) painter.drawImage(points[k] - half, sprite);
    ++drawCalls_;
  }
  painter.restore();
}

}  // namespace zelvane
