// Arc-length measures of each contour of a path: its length, and the point
// and unit tangent at a distance along it. The toolkit measures only whole
// paths, so the contours are flattened here (curves into short chords).
#pragma once

#include <QPainterPath>
#include <QPointF>
#include <vector>

namespace zelvane {

class ZdsContourMetrics {
 public:
  // One contour per move of the path, in path order; a contour without any
  // drawn segment is kept with length 0.
  static std::vector<ZdsContourMetrics> of(const QPainterPath& path);

  double length() const { return lengths_.empty() ? 0 : lengths_.back(); }
  // The point and unit tangent at arc length `s`, clamped to the contour.
  QPointF position(double s) const;
  QPointF tangent(double s) const;

 private:
  int segmentAt(double s) const;

  std::vector<QPointF> points_;  // chord ends, starting with the move
  std::vector<double> lengths_;  // arc length at each point
};

}  // namespace zelvane
