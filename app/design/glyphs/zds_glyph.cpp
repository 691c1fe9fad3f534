/*
 * Records a glyph's drawing routine once as two paths, one to stroke and one to fill, and paints
 * them at whatever size is asked. The routine draws through a pen in grid units; the resulting
 * paths are cached under the routine's pointer, and the painter scales a 24-unit grid to the box.
 * Size, colour and mirroring are applied only when painting, so one cache entry serves them all.
 */
#include "app/design/glyphs/zds_glyph.h"

#include <QHash>
#include <QPainter>
#include <QPen>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <vector>

namespace zelvane {
namespace {

struct CacheEntry {
  ZdsGlyph::Paths paths;
  int runs = 0;
};

// One map for the process, filled lazily and never cleared: the paths of a
// routine never change after it has run, so they are shared at every size.
QHash<ZdsGlyph::Routine, CacheEntry>& cache() {
  static QHash<ZdsGlyph::Routine, CacheEntry> entries;
  return entries;
}

// P moved towards Q by the radius, never past the middle of the segment.
QPointF towards(QPointF p, QPointF q, double radius) {
  // Stopping at the middle keeps the roundings at both ends of a short edge from overlapping: on
  // an edge 4 long, radius 3 moves each end by 2 and they just meet.
  const double d = std::hypot(q.x() - p.x(), q.y() - p.y());
  if (d == 0) return p;
  return p + (q - p) * (std::min(radius, d / 2) / d);
}

// The toolkit's arcs turn counter-clockwise for positive angles on a y-down
// screen; the glyph grid turns clockwise.
QRectF circleBox(double cx, double cy, double radius) {
  return QRectF(cx - radius, cy - radius, 2 * radius, 2 * radius);
}

}  // namespace

// The routine runs only on the first lookup; a null routine is cached too, with empty paths. The
// reference points into the shared map, so use it before another glyph's first lookup inserts an
// entry.
const ZdsGlyph::Paths& ZdsGlyph::paths() const {
  auto& entries = cache();
  auto it = entries.find(draw);
  if (it == entries.end()) {
    ZdsGlyphPen pen;
    if (draw) draw(pen);
    CacheEntry entry{{pen.strokePath(), pen.fillPath()}, 1};
    it = entries.insert(draw, entry);
  }
  return it->paths;
}

ZdsGlyphPen::ZdsGlyphPen() {
  stroke_.setFillRule(Qt::WindingFill);
  // With the odd-even rule, a circle filled inside a larger one leaves a hole.
  fill_.setFillRule(Qt::OddEvenFill);
}

void ZdsGlyphPen::poly(std::initializer_list<double> numbers, bool closed, double radius) {
  polyOn(stroke_, numbers.begin(), static_cast<int>(numbers.size()), closed, radius);
}

// Numbers are x, y pairs; an odd last one is ignored, and fewer than two points draw nothing. Each
// rounded corner is a quadratic curve with the corner itself as control point. On an open line the
// two ends stay sharp.
void ZdsGlyphPen::polyOn(QPainterPath& target, const double* numbers, int count, bool closed, double radius) {
  std::vector<QPointF> points;
  for (int i = 0; i + 1 < count; i += 2) points.emplace_back(numbers[i], numbers[i + 1]);
  const int n = static_cast<int>(points.size());
  if (n < 2) return;
  if (radius <= 0) {
    target.moveTo(points[0]);
    for (int i = 1; i < n; ++i) target.lineTo(points[i]);
    if (closed) target.closeSubpath();
    return;
  }
  if (!closed) {
    target.moveTo(points[0]);
    for (int i = 1; i <= n - 2; ++i) {
      target.lineTo(towards(points[i], points[i - 1], radius));
      target.quadTo(points[i], towards(points[i], points[i + 1], radius));
    }
    target.lineTo(points[n - 1]);
    return;
  }
  // Starts just past corner 0, so the loop can round corners 1 to n - 1 and, at i = n, wrap round
  // to corner 0 and end where it began.
  target.moveTo(towards(points[0], points[1], radius));
  for (int i = 1; i <= n; ++i) {
    const QPointF corner = points[i % n];
    target.lineTo(towards(corner, points[(i - 1) % n], radius));
    target.quadTo(corner, towards(corner, points[(i + 1) % n], radius));
  }
  target.closeSubpath();
}

void ZdsGlyphPen::rect(double x, double y, double width, double height, double cornerRadius) {
  stroke_.addRoundedRect(QRectF(x, y, width, height), cornerRadius, cornerRadius);
}

void ZdsGlyphPen::circle(double cx, double cy, double radius) { stroke_.addEllipse(QPointF(cx, cy), radius, radius); }

void ZdsGlyphPen::oval(const QRectF& box) { stroke_.addEllipse(box); }

void ZdsGlyphPen::arc(double cx, double cy, double radius, double startDeg, double sweepDeg) {
  const QRectF box = circleBox(cx, cy, radius);
  // Moving to the arc's start first opens a new contour; arcTo alone would draw a line from the
  // previous position.
  stroke_.arcMoveTo(box, -startDeg);
  stroke_.arcTo(box, -startDeg, -sweepDeg);
}

void ZdsGlyphPen::fillCircle(double cx, double cy, double radius) { fill_.addEllipse(QPointF(cx, cy), radius, radius); }

void ZdsGlyphPen::dot(double x, double y, double radius) { fillCircle(x, y, radius); }

void ZdsGlyphPen::path(void (*routine)(QPainterPath&)) { routine(stroke_); }

void ZdsGlyphPen::stroke(double x0, double y0, double x1, double y1) {
  stroke_.moveTo(x0, y0);
  stroke_.lineTo(x1, y1);
}

void ZdsPathOps::arcToPoint(QPainterPath& path, QPointF end, double radius, bool clockwise) {
  const QPointF start = path.currentPosition();
  const QPointF chord = end - start;
  const double length = std::hypot(chord.x(), chord.y());
  if (length == 0) return;
  const double half = length / 2;
  // A radius too short to span the chord grows to half of it, giving a semicircle. From (0, 0) to
  // (6, 0) with radius 5, half is 3 and h is 4, so the clockwise centre is (3, 4).
  const double r = std::max(radius, half);
  const double h = std::sqrt(std::max(0.0, r * r - half * half));
  // The normal to the right of the travel direction on a y-down screen; the
  // centre of the shorter clockwise arc lies on that side.
  const QPointF normal(-chord.y() / length, chord.x() / length);
  const QPointF centre = (start + end) / 2 + normal * (clockwise ? h : -h);
  const double a0 = qRadiansToDegrees(std::atan2(start.y() - centre.y(), start.x() - centre.x()));
  const double a1 = qRadiansToDegrees(std::atan2(end.y() - centre.y(), end.x() - centre.x()));
  double sweep = a1 - a0;
  // atan2 jumps at 180 degrees, so the raw difference can have the wrong sign: clockwise from 170
  // to -170 gives -340, corrected to 20.
  if (clockwise && sweep < 0) sweep += 360;
  if (!clockwise && sweep > 0) sweep -= 360;
  path.arcTo(circleBox(centre.x(), centre.y(), r), -a0, -sweep);
}

void ZdsGlyphPainter::paint(QPainter& painter, const QRectF& box, const ZdsGlyph& glyph, const QColor& colour,
                            bool mirror) {
  const ZdsGlyph::Paths& paths = glyph.paths();
  const double side = std::min(box.width(), box.height());
  if (side <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.translate(box.topLeft());
  // Mirrors across the whole box, not the glyph's square: in a box 48 wide and 24 high the glyph
  // sits at the left, or at the right when mirrored.
  if (mirror) {
    painter.translate(box.width(), 0);
    painter.scale(-1, 1);
  }
  painter.scale(side / 24, side / 24);
  // The width is in grid units and scales with the glyph: a 48-pixel box gets 4-pixel strokes.
  QPen pen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.strokePath(paths.stroke, pen);
  painter.fillPath(paths.fill, colour);
  painter.restore();
}

// Looks up without inserting, so asking about a routine that has not been drawn returns 0 and
// leaves the cache as it was.
int ZdsGlyphPainter::runsOf(ZdsGlyph::Routine routine) {
  const auto it = cache().constFind(routine);
  return it == cache().constEnd() ? 0 : it->runs;
}

}  // namespace zelvane
