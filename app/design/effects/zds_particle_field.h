// The living particle field: a few hundred dots that fly in along a clockwise
// sweep, settle onto a mark, twinkle, give way to the pointer, scatter on a
// press and gather then bloom on a celebration. A pure simulation on fixed
// 1/60 s steps, deterministic for a seed; the view that schedules it is
// ZdsParticles, the painter ZdsParticlePainter.
#pragma once

#include <QColor>
#include <QImage>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/design/effects/zds_particle_mark.h"

namespace zelvane {

class ZdsEffects {
 public:
  // The number of particles a field aims for.
  static constexpr int particleBudget = 640;
};

// A multiply-with-carry generator (multiplier 0xFFFFDA61, 64-bit state).
class ZdsParticleRandom {
 public:
  explicit ZdsParticleRandom(std::int64_t seed);
  // Uniform below n (n ≥ 1).
  std::uint32_t nextInt(std::uint32_t n);
  // Uniform in [0, 1) from 53 random bits.
  double nextDouble();

 private:
  std::uint32_t next32();
  std::uint64_t state_;
};

class ZdsParticleField {
 public:
  static constexpr int bucketsPerColour = 12;

  ZdsParticleField() = default;

  // The mark square for a view size and reading direction.
  static std::optional<QRectF> computeMarkRect(QSizeF size, const ZdsParticleMark& mark, bool rightToLeft);
  // The target points of a mark laid over `rect`, in emission order.
  static std::vector<QPointF> sample(const ZdsParticleMark& mark, const QRectF& rect, ZdsParticleRandom& random,
                                     int budget);

  void configure(int budget, bool rightToLeft, bool keepPositions, const ZdsParticleMark& mark, QSizeF size, bool still,
                 const ZdsParticleStyle& style, std::int64_t seed);
  void step();
  void settle();
  void celebrate();
  void cancelCelebration() { celebration = 0; }
  void burst(QPointF point);
  bool isOnMark(QPointF point) const;
  bool isNearMark(QPointF point) const;
  int lockedCount() const;
  const std::vector<QRgb>& palette() const { return style.palette; }
  // Sorts the started, visible particles into the painter's buckets (by
  // colour, brightness level and size) and fills `points` bucket by bucket.
  void bucketize();
  int bucketTotal() const { return bucketsPerColour * static_cast<int>(style.palette.size()); }

  // Particles, in clockwise order of their targets from 12 o'clock.
  int count = 0;
  std::vector<float> x, y, vx, vy, tx, ty, gain, delay, phase, speed, orbitRadius;
  std::vector<std::uint8_t> large, paletteIndex;
  // The painter's buffers: points in bucket order, each particle's bucket
  // (−1 when not drawn), and each bucket's count and first point.
  std::vector<QPointF> points;
  std::vector<std::int32_t> bucketOf, bucketCounts, bucketStarts;

  ZdsParticleStyle style;
  ZdsParticleShape shape = ZdsParticleShape::shield;
  QSizeF size;
  std::optional<QRectF> markRect;
  double markWidth = 0;
  std::int64_t tick = 0;
  bool settled = false;
  std::optional<QPointF> pointer;
  int pointerAge = 0;
  double coverage = 1;
  double intensity = 1;
  double snap = 0;
  double energy = 1;
  double energyTarget = 1;
  double rotation = 0;
  double wander = 0;
  int celebration = 0;
  QPointF centre;
  // Each palette colour at opacity 0, 0.2, … 1.0.
  std::vector<QColor> colours;
  // The painter's glow, rendered once for the square and colour it was
  // built for, and its dot sprites (one per bucket, made at the first paint
  // after a configuration).
  QImage glowImage;
  QRectF glowRect;
  QRgb glowColour = 0;
  std::vector<QImage> dotSprites;

 private:
  void bloom();
  QPointF freeOrbitPoint(int i, double wanderAngle) const;
};

}  // namespace zelvane
