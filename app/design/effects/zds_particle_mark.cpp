/*
 * Turns the description of a mark into strokes and dots in the unit square, and hashes marks and
 * styles to match their equality. Some figures are fixed coordinates, two come from glyph outlines
 * scaled down, and the heirs figure is computed from its shares. Each hash step seeds the next, so
 * the order of the fields matters.
 */
#include "app/design/effects/zds_particle_mark.h"

#include <QHash>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/design/components/zds_brand_mark.h"
#include "app/design/glyphs/zds_glyphs.h"

namespace zelvane {
namespace {

QPainterPath line(std::initializer_list<QPointF> points) {
  QPainterPath path;
  bool first = true;
  for (const QPointF& p : points) {
    if (first)
      path.moveTo(p);
    else
      path.lineTo(p);
    first = false;
  }
  return path;
}

QPainterPath circle(QPointF centre, double diameter) {
  QPainterPath path;
  path.addEllipse(centre, diameter / 2, diameter / 2);
  return path;
}

size_t hashPoint(QPointF p, size_t seed) { return qHashMulti(seed, p.x(), p.y()); }

}  // namespace

size_t qHash(const ZdsParticleMark& mark, size_t seed) {
  size_t h = qHashMulti(seed, static_cast<int>(mark.shape), mark.alignment.start, mark.alignment.y, mark.extent,
                        mark.padding.start, mark.padding.top, mark.padding.end, mark.padding.bottom);
  // Missing shares and a missing anchor mix in a marker of their own. An empty list leaves the
  // hash unchanged, so without the marker it would collide with no list at all, which compares
  // unequal.
  h = mark.shares ? qHashRange(mark.shares->begin(), mark.shares->end(), h) : qHashMulti(h, -1);
  return mark.anchor ? hashPoint(*mark.anchor, h) : qHashMulti(h, -2);
}

size_t qHash(const ZdsParticleStyle& style, size_t seed) {
  size_t h = qHashRange(style.palette.begin(), style.palette.end(), seed);
  h = style.glow ? qHashMulti(h, *style.glow) : qHashMulti(h, -1);
  return qHashMulti(h, ZdsParticleStyle::baseOpacity, ZdsParticleStyle::twinkle);
}

ZdsParticleGeometry ZdsParticleGeometry::heirs(const std::optional<std::vector<double>>& given) {
  std::vector<double> shares = given && !given->empty() ? *given : std::vector<double>{0.45, 0.35, 0.2};
  // Shares past the fifth are dropped and so fall into the rest: six shares of 1/6 keep five,
  // total 0.833 and leave a rest of 0.167.
  if (shares.size() > 5) shares.resize(5);
  double total = 0;
  for (double s : shares) total += s;
  // The tolerance absorbs rounding: three shares of 0.333 total 0.999 and leave no rest, while
  // three of 0.33 leave 0.01.
  const double rest = total >= 0.995 ? 0 : 1 - total;
  std::vector<double> entries = shares;
  if (rest > 0) entries.push_back(rest);
  const auto n = static_cast<int>(entries.size());

  ZdsParticleGeometry g;
  const QPointF owner(0.5, 0.2);
  g.dots.push_back({owner, 0.075});
  for (int i = 0; i < n; ++i) {
    // Entries spread along a shallow arch: three land at x 0.14, 0.5 and 0.86 with y 0.74, 0.68
    // and 0.74. A single entry is centred, which also avoids dividing by zero.
    const double x = n == 1 ? 0.5 : 0.14 + i * 0.72 / (n - 1);
    const double t = n == 1 ? 0.5 : double(i) / (n - 1);
    const double y = 0.74 - 0.06 * std::sin(std::numbers::pi * t);
    // The clamp keeps negative shares out of the square root and the radius within 0.04 to 0.12; a
    // share of 0.25 gives 0.08.
    const double v = std::clamp(entries[i], 0.0, 1.0);
    const double r = 0.04 + 0.08 * std::sqrt(v);
    const QPointF at(x, y);
    const bool restEntry = rest > 0 && i == n - 1;
    if (restEntry)
      g.strokes.push_back({circle(at, 2 * r), 0.012});
    else
      g.dots.push_back({at, r});
    // The link starts 0.01 outside the owner's disc (0.085 against 0.075). Entries sit at least
    // 0.48 below the owner, so the length divided by is never zero.
    const QPointF d = at - owner;
    const QPointF u = d / std::hypot(d.x(), d.y());
    g.strokes.push_back({line({owner + u * 0.085, at - u * (r + 0.01)}), 0.018});
  }
  return g;
}

ZdsParticleGeometry ZdsParticleGeometry::of(const ZdsParticleMark& mark) {
  ZdsParticleGeometry g;
  switch (mark.shape) {
    case ZdsParticleShape::shield:
      g.strokes.push_back({ZdsBrandMarkPainter::outerPath(1.0 / 32), 0.08125});
      g.strokes.push_back({ZdsBrandMarkPainter::innerPath(1.0 / 32), 0.0625});
      g.dots.push_back({{0.5, 0.5}, 0.08125});
      break;
    case ZdsParticleShape::key:
      g.strokes.push_back({circle({0.3, 0.33125}, 0.3125), 0.06875});
      g.strokes.push_back({line({{0.4125, 0.44375}, {0.8, 0.809375}}), 0.0625});
      g.strokes.push_back({line({{0.64375, 0.65625}, {0.725, 0.575}}), 0.05625});
      g.strokes.push_back({line({{0.74375, 0.75625}, {0.834375, 0.665625}}), 0.05625});
      break;
    case ZdsParticleShape::seal:
      g.strokes.push_back({circle({0.5, 0.5}, 0.8), 0.0375});
      g.strokes.push_back({circle({0.5, 0.5}, 0.6875), 0.01875});
      g.strokes.push_back({line({{0.375, 0.3125}, {0.375, 0.6875}}), 0.059375});
      g.strokes.push_back({line({{0.625, 0.3125}, {0.625, 0.6875}}), 0.059375});
      g.strokes.push_back({line({{0.375, 0.5}, {0.625, 0.5}}), 0.053125});
      // The beads clear the outer ring: its stroke ends 0.41875 from the centre and they begin at
      // 0.43125.
      for (int k = 0; k < 12; ++k) {
        const double a = 2 * std::numbers::pi * k / 12;
        g.dots.push_back({{0.5 + 0.446875 * std::cos(a), 0.5 + 0.446875 * std::sin(a)}, 0.015625});
      }
      break;
    case ZdsParticleShape::heirs:
      return heirs(mark.shares);
    case ZdsParticleShape::orbit:
      g.strokes.push_back({circle({0.5, 0.5}, 0.94), 0.05});
      break;
    case ZdsParticleShape::spark:
    case ZdsParticleShape::pulse: {
      const ZdsGlyph& glyph = mark.shape == ZdsParticleShape::spark ? ZdsGlyphs::spark : ZdsGlyphs::pulse;
      // Only the path is scaled, 12 becoming 0.5; the stroke widths are already in unit-square
      // terms.
      const QTransform unit = QTransform::fromScale(1.0 / 24, 1.0 / 24);
      g.strokes.push_back({unit.map(glyph.paths().stroke), 0.1});
      const QRectF fillBounds = glyph.paths().fill.boundingRect();
      if (fillBounds.width() > 0 && fillBounds.height() > 0) {
        g.strokes.push_back({unit.map(glyph.paths().fill), 1.0 / 12});
      }
      break;
    }
  }
  return g;
}

}  // namespace zelvane
