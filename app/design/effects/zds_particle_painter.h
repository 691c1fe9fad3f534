// Draws a particle field: a soft radial glow behind the mark, then every
// started particle as a round dot, bucket by bucket (colour, brightness
// level, size), blended additively. QPainter's wide round-capped points go
// through its stroker and cost about ten times more than stamping a small
// antialiased disc, so each bucket has one disc sprite that its points are
// stamped from; the glow is rendered once into an image for its square and
// colour.
#pragma once

#include <QPainter>

#include "app/design/effects/zds_particle_field.h"

namespace zelvane {

class ZdsParticlePainter {
 public:
  static constexpr double largeDot = 3.2;
  static constexpr double smallDot = 2.1;
  // The side of a dot sprite; the disc is centred on it.
  static constexpr int spriteSide = 6;

  ZdsParticlePainter(ZdsParticleField* field, ZdsParticleStyle style);

  void paint(QPainter& painter);
  // A replacing painter repaints when it draws another field or another style.
  bool shouldRepaint(const ZdsParticlePainter& old) const { return old.field_ != field_ || !(old.style_ == style_); }
  // Buckets drawn by the last paint (the non-empty ones).
  int lastDrawCalls() const { return drawCalls_; }
  // The disc of a bucket's colour and size on a transparent sprite.
  static QImage dotSprite(const QColor& colour, double diameter);

 private:
  void paintGlow(QPainter& painter);
  void paintParticles(QPainter& painter);

  ZdsParticleField* field_;
  ZdsParticleStyle style_;
  int drawCalls_ = 0;
};

}  // namespace zelvane
