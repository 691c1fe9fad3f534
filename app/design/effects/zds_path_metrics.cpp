/*
 * Flattens each contour of a path into a chain of chords and measures along it by arc length.
 * Building fills two parallel arrays, the chord ends and the running length at each. A query
 * clamps its distance, finds the chord by binary search and reads that chord alone, so a tangent
 * is constant along a chord and jumps where two chords meet at an angle.
 */
#include "app/design/effects/zds_path_metrics.h"

#include <algorithm>
#include <cmath>

namespace zelvane {
namespace {

// Chords per cubic curve: enough for a quarter circle to be within a few
// thousandths of its true length.
constexpr int chordsPerCurve = 32;

QPointF cubicAt(QPointF p0, QPointF p1, QPointF p2, QPointF p3, double t) {
  const double m = 1 - t;
  return p0 * (m * m * m) + p1 * (3 * m * m * t) + p2 * (3 * m * t * t) + p3 * (t * t * t);
}

}  // namespace

std::vector<ZdsContourMetrics> ZdsContourMetrics::of(const QPainterPath& path) {
  std::vector<ZdsContourMetrics> contours;
  const auto append = [&](QPointF point) {
    ZdsContourMetrics& contour = contours.back();
    const QPointF last = contour.points_.back();
    const double step = std::hypot(point.x() - last.x(), point.y() - last.y());
    // Dropping zero-length steps keeps neighbouring points distinct, which is what lets tangent()
    // divide by the chord's length.
    if (step == 0) return;
    contour.points_.push_back(point);
    contour.lengths_.push_back(contour.lengths_.back() + step);
  };
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    const QPointF point(e.x, e.y);
    switch (e.type) {
      case QPainterPath::MoveToElement:
        contours.emplace_back();
        contours.back().points_.push_back(point);
        contours.back().lengths_.push_back(0);
        break;
      case QPainterPath::LineToElement:
        if (contours.empty()) break;
        append(point);
        break;
      case QPainterPath::CurveToElement: {
        if (contours.empty() || i + 2 >= path.elementCount()) break;
        // Taken before the loop, since each append moves the contour's last point.
        const QPointF p0 = contours.back().points_.back();
        const QPainterPath::Element c2 = path.elementAt(i + 1);
        const QPainterPath::Element end = path.elementAt(i + 2);
        for (int k = 1; k <= chordsPerCurve; ++k) {
          append(cubicAt(p0, point, QPointF(c2.x, c2.y), QPointF(end.x, end.y), double(k) / chordsPerCurve));
        }
        // Skips the two elements just consumed as second control point and end.
        i += 2;
        break;
      }
      case QPainterPath::CurveToDataElement:
        break;
    }
  }
  return contours;
}

// Needs at least two points, which both callers check first. The search starts at the second
// entry, so the result is at least 1 and the chord's start is at index - 1: with lengths 0, 3, 7,
// s = 3 gives 1 and s = 5 gives 2.
int ZdsContourMetrics::segmentAt(double s) const {
  // The chord whose end is the first at or beyond s.
  const auto it = std::lower_bound(lengths_.begin() + 1, lengths_.end(), s);
  const auto index = static_cast<int>(it - lengths_.begin());
  return std::min(index, static_cast<int>(lengths_.size()) - 1);
}

QPointF ZdsContourMetrics::position(double s) const {
  if (points_.size() < 2) return points_.empty() ? QPointF() : points_.front();
  s = std::clamp(s, 0.0, length());
  const int end = segmentAt(s);
  const double from = lengths_[end - 1], to = lengths_[end];
  const double t = to > from ? (s - from) / (to - from) : 0;
  return points_[end - 1] + (points_[end] - points_[end - 1]) * t;
}

QPointF ZdsContourMetrics::tangent(double s) const {
  if (points_.size() < 2) return QPointF(1, 0);
  const int end = segmentAt(std::clamp(s, 0.0, length()));
  const QPointF d = points_[end] - points_[end - 1];
  const double n = std::hypot(d.x(), d.y());
  return d / n;
}

}  // namespace zelvane
