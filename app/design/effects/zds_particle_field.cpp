/*
 * Simulates the dots that form a mark. configure() must come first: it samples the mark into
 * targets, sorts them by angle and sizes the parallel arrays in which index i is one dot. step()
 * then moves the dots one tick towards their targets, and bucketize() groups them by colour,
 * opacity and size for drawing without changing their positions. The first lockedCount() dots
 * belong to the mark and the rest circle it. Random values come from the given seed or the tick,
 * so the same calls give the same motion.
 */
#include "app/design/effects/zds_particle_field.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "app/core/errors.h"
#include "app/design/effects/zds_path_metrics.h"

namespace zelvane {
namespace {

constexpr double tau = 2 * std::numbers::pi;
constexpr std::uint64_t multiplier = 0xFFFFDA61ULL;
// Far past every start delay, which stays under 50 ticks, so bucketize() hides no dot of a still
// field as waiting.
constexpr std::int64_t stillTick = 100000;

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// The rectangle grown by `by` on every side contains p, its right and bottom
// edges excluded.
bool containsGrown(const QRectF& rect, double by, QPointF p) {
  return p.x() >= rect.left() - by && p.x() < rect.right() + by && p.y() >= rect.top() - by &&
         p.y() < rect.bottom() + by;
}

}  // namespace

ZdsParticleRandom::ZdsParticleRandom(std::int64_t seed) {
  // splitmix64 spreads small seeds over the whole state; the two states that
  // would stick (all zero bits, and carry = multiplier − 1 with all ones) are
  // avoided.
  std::uint64_t z = static_cast<std::uint64_t>(seed) + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  if ((z >> 32) >= multiplier - 1) z &= 0x7FFFFFFFFFFFFFFFULL;
  if (z == 0) z = 0x5DEECE66DULL;
  state_ = z;
}

// Multiply with carry: the low half of the state is the output, the high half is the carry for the
// next call. The largest product plus carry still fits in 64 bits.
std::uint32_t ZdsParticleRandom::next32() {
  state_ = multiplier * (state_ & 0xFFFFFFFFULL) + (state_ >> 32);
  return static_cast<std::uint32_t>(state_);
}

std::uint32_t ZdsParticleRandom::nextInt(std::uint32_t n) {
  if (n == 0) return 0;
  if ((n & (n - 1)) == 0) return next32() & (n - 1);
  for (;;) {
    const std::uint32_t r = next32();
    const std::uint32_t v = r % n;
    // Draws again when r falls in the last, incomplete run of n values, which would favour small
    // results. For n = 5 that is only r = 4294967295, as 2^32 leaves a remainder of 1.
    if (r - v <= 0xFFFFFFFFU - (n - 1)) return v;
  }
}

// Joins 26 and 27 random bits into a 53-bit fraction in [0, 1). Each call uses two draws, so an
// added or dropped call shifts the values that follow it in a seeded field.
double ZdsParticleRandom::nextDouble() {
  const double high = nextInt(1U << 26);
  const double low = nextInt(1U << 27);
  return (high * 134217728.0 + low) / 9007199254740992.0;
}

std::optional<QRectF> ZdsParticleField::computeMarkRect(QSizeF size, const ZdsParticleMark& mark, bool rightToLeft) {
  if (mark.anchor) {
    // An anchored mark ignores padding and alignment. It is limited to the view's shorter side but
    // not moved, so near an edge it can reach past the view.
    const double s = std::min(mark.extent, std::min(size.width(), size.height()));
    return QRectF(mark.anchor->x() - s / 2, mark.anchor->y() - s / 2, s, s);
  }
  const QRectF area = mark.padding.shrink(QRectF(QPointF(0, 0), size), rightToLeft);
  const double s = std::min(mark.extent, std::min(area.width(), area.height()));
  const QPointF a = mark.alignment.resolve(rightToLeft);
  // Alignment −1 is the left or top end of the free space, 0 its middle and 1 the other end. A 168
  // px mark in a 420 × 216 view padded by 24 has 204 px free across, so x = 1 puts its left edge
  // at 228.
  return QRectF(area.left() + (area.width() - s) * (a.x() + 1) / 2, area.top() + (area.height() - s) * (a.y() + 1) / 2,
                s, s);
}

// Shares the budget, raised to at least 60, between strokes and discs by area. Strokes go first
// and discs divide what is left. Rounding and minimums can miss the budget either way, so the size
// of the result is the real dot count.
std::vector<QPointF> ZdsParticleField::sample(const ZdsParticleMark& mark, const QRectF& rect,
                                              ZdsParticleRandom& random, int budget) {
  const ZdsParticleGeometry geometry = ZdsParticleGeometry::of(mark);
  const double w = rect.width();
  const QPointF origin = rect.topLeft();
  const QTransform onto = QTransform::fromScale(w, w) * QTransform::fromTranslate(origin.x(), origin.y());

  struct Stroke {
    std::vector<ZdsContourMetrics> contours;
    double width;
    double length;
  };
  std::vector<Stroke> strokes;
  double totalLength = 0, strokeArea = 0, dotArea = 0;
  for (const auto& stroke : geometry.strokes) {
    Stroke s{ZdsContourMetrics::of(onto.map(stroke.path)), stroke.width * w, 0};
    for (const auto& contour : s.contours) s.length += contour.length();
    totalLength += s.length;
    strokeArea += s.length * s.width;
    strokes.push_back(std::move(s));
  }
  for (const auto& dot : geometry.dots) dotArea += std::numbers::pi * std::pow(dot.radius * w, 2);
  const double area = std::max(1.0, strokeArea + dotArea);
  const int n = std::max(budget, 60);
  const double strokePoints = std::round(n * strokeArea / area);
  // A station carries three dots, hence the 3: 1000 px of stroke with 600 dots gives one station
  // every 5 px. The floor of 1.2 px gives small marks fewer dots instead of crowding them.
  const double e = std::max(1.2, 3 * totalLength / std::max(strokePoints, 1.0));

  std::vector<QPointF> out;
  out.reserve(static_cast<size_t>(n) + 64);
  for (const Stroke& stroke : strokes) {
    for (const ZdsContourMetrics& contour : stroke.contours) {
      for (int station = 0;; ++station) {
        const double s = station * e;
        if (!(s < contour.length())) break;
        const QPointF p = contour.position(s);
        const QPointF t = contour.tangent(s);
        const QPointF normal(-t.y(), t.x());
        for (int k = 0; k < 3; ++k) {
          // −0.5, 0 and 0.5 of the width: one dot on each edge of the stroke and one on its middle
          // line.
          const double offset = (k / 2.0 - 0.5) * stroke.width;
          // Drawn in separate statements because C++ leaves the evaluation order of function
          // arguments open; inside the call, one seed could give different dots.
          const double u1 = random.nextDouble();
          const double u2 = random.nextDouble();
          out.push_back(p + normal * offset + QPointF((u1 - 0.5) * e * 0.6, (u2 - 0.5) * e * 0.6));
        }
      }
    }
  }
  const double rest = std::max(n - static_cast<double>(out.size()), 0.0);
  for (const auto& dot : geometry.dots) {
    const double rho = dot.radius * w;
    const double a = std::numbers::pi * rho * rho;
    // At most one dot per 7 px², but at least 3 even when the strokes have used up the budget. A
    // disc of radius 10 covers 314 px² and takes up to 45.
    const int count =
        static_cast<int>(std::max(3.0, std::min(std::round(a / 7), std::round(a * rest / std::max(dotArea, 1.0)))));
    const QPointF c = origin + dot.centre * w;
    for (int k = 0; k < count; ++k) {
      const double theta = random.nextDouble() * tau;
      const double u2 = random.nextDouble();
      // The square root spreads the dots evenly over the disc's area; u2 alone would crowd them at
      // the centre.
      out.push_back(c + QPointF(std::cos(theta), std::sin(theta)) * (rho * std::sqrt(u2)));
    }
  }
  return out;
}

// Rebuilds the per-dot state for a new mark, size or style; still wins over keepPositions.
// Coverage, intensity, snap, energy and the pointer keep their values.
void ZdsParticleField::configure(int budget, bool rightToLeft, bool keepPositions, const ZdsParticleMark& mark,
                                 QSizeF viewSize, bool still, const ZdsParticleStyle& newStyle, std::int64_t seed) {
  // Checked before anything changes, so a refused style leaves the field as it was.
  if (newStyle.palette.empty()) throw ArgumentError("style", "the palette needs at least one colour");
  ZdsParticleRandom random(seed);
  size = viewSize;
  style = newStyle;
  shape = mark.shape;
  markRect = computeMarkRect(viewSize, mark, rightToLeft);
  markWidth = markRect->width();
  const QPointF c = markRect->center();

  std::vector<QPointF> targets = sample(mark, *markRect, random, budget);
  // Clockwise from 12 o'clock with y pointing down; equal angles keep their
  // emission order, so a mark always yields the same field.
  std::vector<double> angles(targets.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    // With x first and −y second, a target straight above the centre gets 0, one to the right π/2,
    // and one to the left −π/2, which becomes 3π/2.
    double a = std::atan2(targets[i].x() - c.x(), -(targets[i].y() - c.y()));
    if (a < 0) a += tau;
    angles[i] = a;
  }
  std::vector<int> order(targets.size());
  std::iota(order.begin(), order.end(), 0);
  // Since the lowest indexes are the locked ones, this order makes a partly covered mark fill
  // clockwise from the top.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return angles[a] < angles[b]; });

  // Taken before the arrays are cleared below. Dot i continues from where the old dot i was; dots
  // beyond the old count fly in like new ones.
  const std::vector<float> oldX = std::move(x), oldY = std::move(y);
  const int oldCount = keepPositions ? count : 0;
  const int n = static_cast<int>(targets.size());
  count = n;
  for (auto* array : {&x, &y, &vx, &vy, &tx, &ty, &gain, &delay, &phase, &speed, &orbitRadius}) {
    array->assign(n, 0.0f);
  }
  large.assign(n, 0);
  paletteIndex.assign(n, 0);
  points.assign(n, QPointF());
  bucketOf.assign(n, -1);
  bucketCounts.assign(bucketTotal(), 0);
  bucketStarts.assign(bucketTotal(), 0);

  const double w = markWidth;
  const auto paletteSize = static_cast<std::uint32_t>(style.palette.size());
  for (int i = 0; i < n; ++i) {
    const QPointF target = targets[order[i]];
    phase[i] = static_cast<float>(random.nextDouble() * tau);
    speed[i] = static_cast<float>(random.nextDouble() * 1.2 + 0.5);
    paletteIndex[i] = static_cast<std::uint8_t>(random.nextInt(paletteSize));
    // 0.56 to 0.70 of the mark's side: for 168 px that is 94 to 118 px, outside the half side of
    // 84.
    orbitRadius[i] = static_cast<float>(w * (random.nextDouble() * 0.14 + 0.56));
    tx[i] = static_cast<float>(target.x());
    ty[i] = static_cast<float>(target.y());
    large[i] = random.nextDouble() < 0.35 ? 1 : 0;
    // Up to 20 random ticks plus up to 30 by angle, so the mark forms in a clockwise sweep: a dot
    // halfway round sets off between ticks 15 and 35.
    delay[i] = static_cast<float>(random.nextDouble() * 20 + double(i) / std::max(n, 1) * 30);
    if (still) {
      x[i] = tx[i];
      y[i] = ty[i];
      gain[i] = 0.02f;
    } else if (keepPositions && i < oldCount) {
      x[i] = oldX[i];
      y[i] = oldY[i];
      gain[i] = 0.004f;
      delay[i] = 0;
    } else {
      // Starts 1.1 to 1.35 times as far from the centre as the target, shifted by up to 3 px each
      // way. Only this branch makes these draws, so with the same seed a still field's later dots
      // get other phases and colours than a flying one's.
      const double a = random.nextDouble(), b = random.nextDouble(), d = random.nextDouble();
      const double f = a * 0.25 + 1.1;
      const QPointF start = c + (target - c) * f + QPointF((b - 0.5) * 6, (d - 0.5) * 6);
      x[i] = static_cast<float>(start.x());
      y[i] = static_cast<float>(start.y());
      gain[i] = 0;
    }
  }
  tick = still ? stillTick : 0;
  rotation = 0;
  wander = 0;
  centre = c;
  colours.clear();
  for (QRgb colour : style.palette) {
    // Six opacities per colour, stored at palette index × 6 + level. bucketize() numbers its
    // buckets in the same order.
    for (int level = 0; level <= 5; ++level) {
      QColor shade = QColor::fromRgba(colour);
      shade.setAlphaF(level / 5.0);
      colours.push_back(shade);
    }
  }
  celebration = 0;
  if (still)
    settle();
  else
    settled = n == 0;
}

int ZdsParticleField::lockedCount() const {
  return static_cast<int>(std::round(count * std::clamp(coverage, 0.0, 1.0)));
}

// step() and settle() work out this same circle inline, so a change to the path has to be made in
// all three.
QPointF ZdsParticleField::freeOrbitPoint(int i, double wanderAngle) const {
  const double phi = phase[i] + speed[i] * wanderAngle;
  return centre + QPointF(std::sin(phi) * orbitRadius[i], -std::cos(phi) * orbitRadius[i]);
}

// Puts the dots in place at once: locked ones on their unrotated targets, the others at the start
// of their orbits. Raising the tick also ends any start delay.
void ZdsParticleField::settle() {
  const int locked = lockedCount();
  for (int i = 0; i < count; ++i) {
    if (i < locked) {
      x[i] = tx[i];
      y[i] = ty[i];
    } else {
      const double phi = phase[i];
      x[i] = static_cast<float>(centre.x() + std::sin(phi) * orbitRadius[i]);
      y[i] = static_cast<float>(centre.y() - std::cos(phi) * orbitRadius[i]);
    }
    vx[i] = vy[i] = 0;
    gain[i] = 0.02f;
  }
  tick = std::max(tick, stillTick);
  celebration = 0;
  settled = true;
}

void ZdsParticleField::step() {
  tick += 1;
  pointerAge += 1;
  // The pointer is dropped on the 31st step after its age was last set to 0, so a resting pointer
  // keeps pushing only while the age is being reset.
  if (pointerAge > 30) pointer.reset();
  // Within rounding of the target counts as there, so 12 steps wake fully and
  // 48 fall exactly still.
  if (energy < energyTarget)
    energy = std::min(energyTarget, energy + 1.0 / 12);
  else if (energy > energyTarget)
    energy = std::max(energyTarget, energy - 1.0 / 48);
  if (std::abs(energy - energyTarget) < 1e-9) energy = energyTarget;
  rotation += 0.004 * energy;
  wander += 0.006 * energy;

  const double pointerRadius = std::max(0.22 * markWidth, 40.0);
  const double settleDistance = std::max(0.012 * markWidth, 1.5);
  const int locked = lockedCount();
  const int c = celebration;
  bool allSettled = c == 0;
  if (c > 0) {
    // From 11, ten steps gather the dots at the centre. The eleventh calls bloom() and, with the
    // count now 0, already steers them back to their own targets.
    celebration = c - 1;
    if (c == 1) bloom();
  }
  const bool gathering = celebration >= 1;
  const float cap = gathering ? 0.05f : 0.02f;
  const bool orbit = shape == ZdsParticleShape::orbit;
  const double cosR = std::cos(rotation), sinR = std::sin(rotation);
  const double cx = centre.x(), cy = centre.y();
  const bool pushed = pointer.has_value();
  const double px = pushed ? pointer->x() : 0, py = pushed ? pointer->y() : 0;
  const double ticks = static_cast<double>(tick);

  for (int i = 0; i < count; ++i) {
    if (ticks < delay[i]) {
      allSettled = false;
      continue;
    }
    double targetX, targetY;
    if (gathering) {
      targetX = cx;
      targetY = cy;
    } else if (i < locked) {
      targetX = tx[i];
      targetY = ty[i];
      if (orbit) {
        const double dx = targetX - cx, dy = targetY - cy;
        targetX = cx + dx * cosR - dy * sinR;
        targetY = cy + dx * sinR + dy * cosR;
      }
    } else {
      const double phi = phase[i] + speed[i] * wander;
      targetX = cx + std::sin(phi) * orbitRadius[i];
      targetY = cy - std::cos(phi) * orbitRadius[i];
    }
    // The pull grows from 0 to 0.02 in 16 steps, so dots ease into motion. The minimum also lowers
    // a gain that is above the current cap.
    gain[i] = std::min(gain[i] + 0.0013f, cap);
    double velX = vx[i] + (targetX - x[i]) * gain[i];
    double velY = vy[i] + (targetY - y[i]) * gain[i];
    if (pushed) {
      const double dx = x[i] - px, dy = y[i] - py;
      const double d = std::sqrt(dx * dx + dy * dy);
      if (d < pointerRadius) {
        const double dd = d + 0.0001;
        // Pushes by nearly 2 px per step at the pointer, falling to 0 at the radius: 10 px away
        // with a radius of 40 gives 1.5. The 0.0001 avoids dividing by zero for a dot exactly
        // under the pointer.
        const double push = (1 - dd / pointerRadius) * 2 / dd;
        velX += dx * push;
        velY += dy * push;
      }
    }
    velX *= 0.85;
    velY *= 0.85;
    vx[i] = static_cast<float>(velX);
    vy[i] = static_cast<float>(velY);
    x[i] = static_cast<float>(x[i] + velX);
    y[i] = static_cast<float>(y[i] + velY);
    // Free dots and an orbit mark never come to rest at a fixed place, so their distance is not
    // tested. The field can therefore be settled while they still circle.
    if (i < locked && !orbit && allSettled) {
      const double ex = targetX - x[i], ey = targetY - y[i];
      if (ex * ex + ey * ey > settleDistance * settleDistance) allSettled = false;
    }
  }
  settled = allSettled && !pointer.has_value();
}

// Throws the dots outward at 4 to 6 px per step. The low gain lets them fly before the pull builds
// up again, and 0.001 keeps a dot at the centre from dividing by zero.
void ZdsParticleField::bloom() {
  ZdsParticleRandom random(tick + 1);
  for (int i = 0; i < count; ++i) {
    const double dx = x[i] - centre.x(), dy = y[i] - centre.y();
    const double d = std::sqrt(dx * dx + dy * dy) + 0.001;
    const double s = random.nextDouble() * 2 + 4;
    vx[i] = static_cast<float>(dx / d * s);
    vy[i] = static_cast<float>(dy / d * s);
    gain[i] = 0.003f;
  }
}

void ZdsParticleField::celebrate() {
  celebration = 11;
  settled = false;
}

// Kicks the dots within one mark width of the point by 2 to 7 px per step in random directions,
// added to their present speed. Capping the gain weakens the pull so that the kick shows.
void ZdsParticleField::burst(QPointF point) {
  if (markWidth <= 0) return;
  ZdsParticleRandom random(tick);
  for (int i = 0; i < count; ++i) {
    if (distance(QPointF(x[i], y[i]), point) > markWidth) continue;
    const double theta = random.nextDouble() * tau;
    const double s = random.nextDouble() * 5 + 2;
    vx[i] = static_cast<float>(vx[i] + std::cos(theta) * s);
    vy[i] = static_cast<float>(vy[i] + std::sin(theta) * s);
    gain[i] = std::min(gain[i], 0.006f);
  }
  settled = false;
}

bool ZdsParticleField::isOnMark(QPointF point) const {
  return markRect && containsGrown(*markRect, 0.1 * markWidth, point);
}

// The margin equals the pointer's push radius in step(), so the two have to change together.
bool ZdsParticleField::isNearMark(QPointF point) const {
  return markRect && containsGrown(*markRect, std::max(0.22 * markWidth, 40.0), point);
}

// A counting sort: count the dots per bucket, turn the counts into start offsets, then place the
// points. Afterwards bucket b occupies bucketCounts[b] entries of points from bucketStarts[b];
// entries past the last bucket are leftovers.
void ZdsParticleField::bucketize() {
  std::fill(bucketCounts.begin(), bucketCounts.end(), 0);
  const int locked = lockedCount();
  const bool snapping = snap > 0 && markRect.has_value();
  const double ticks = static_cast<double>(tick);
  for (int i = 0; i < count; ++i) {
    bucketOf[i] = -1;
    if (ticks < delay[i]) continue;
    const double base = ZdsParticleStyle::baseOpacity * (i >= locked ? 0.4 : 1.0);
    const double b = base + energy * ZdsParticleStyle::twinkle * std::sin(ticks * 0.0154 * speed[i] + phase[i]);
    const double l = std::clamp(b * intensity, 0.0, 1.0);
    if (l < 0.03) continue;
    const int level = static_cast<int>(std::round(5 * l));
    // Colour 2 at level 3 with a large dot gives (2 × 6 + 3) × 2 + 1 = 31; halving it gives 15,
    // the index into colours.
    const int bucket = (paletteIndex[i] * 6 + level) * 2 + large[i];
    bucketOf[i] = bucket;
    bucketCounts[bucket] += 1;
  }
  int running = 0;
  for (size_t b = 0; b < bucketCounts.size(); ++b) {
    bucketStarts[b] = running;
    running += bucketCounts[b];
  }
  const double left = markRect ? markRect->left() : 0, top = markRect ? markRect->top() : 0;
  for (int j = 0; j < count; ++j) {
    const int bucket = bucketOf[j];
    if (bucket < 0) continue;
    double px = x[j], py = y[j];
    if (snapping && j < locked) {
      // The grid starts at the mark's corner, so it moves with the mark: with a snap of 4, an
      // offset of 9.5 px becomes 8. Only the drawn point is rounded; x and y keep the exact
      // position for step().
      px = std::round((px - left) / snap) * snap + left;
      py = std::round((py - top) / snap) * snap + top;
    }
    points[bucketStarts[bucket]++] = QPointF(px, py);
  }
  // Placing the points moved each start to its bucket's end; subtracting the count brings it back.
  for (size_t b = 0; b < bucketCounts.size(); ++b) bucketStarts[b] -= bucketCounts[b];
}

}  // namespace zelvane
