// Glyphs drawn in code: a drawing routine on a 24 × 24 unit grid (x right,
// y down, angles clockwise from 3 o'clock) that writes into a pen, the pen's
// two paths cached once per routine for the life of the process, and the
// painting of those paths into a box.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <initializer_list>

class QPainter;

namespace zelvane {

class ZdsGlyphPen;

// One icon of the glyph set. Two glyphs are the same glyph only when they are
// the same constant: the type has no equality of its own.
struct ZdsGlyph {
  using Routine = void (*)(ZdsGlyphPen&);
  Routine draw = nullptr;
  bool mirror = false;  // mirror in right-to-left layouts

  // The stroke path (stroked 2 units wide) and the fill path of a glyph.
  struct Paths {
    QPainterPath stroke;
    QPainterPath fill;
  };
  // The cached paths of this glyph's routine; the routine runs on the first
  // request only.
  const Paths& paths() const;
};

class ZdsGlyphPen {
 public:
  ZdsGlyphPen();

  // Polyline or polygon through the pairs of `numbers`, corners rounded by
  // `radius` when it is above 0. A trailing odd number is ignored.
  void poly(std::initializer_list<double> numbers, bool closed = false, double radius = 0);
  static void polyOn(QPainterPath& target, const double* numbers, int count, bool closed, double radius);
  void rect(double x, double y, double width, double height, double cornerRadius);
  void circle(double cx, double cy, double radius);
  void oval(const QRectF& box);
  // An arc of a circle from `startDeg` over `sweepDeg` (clockwise when
  // positive), as a new sub-path not joined to the previous point.
  void arc(double cx, double cy, double radius, double startDeg, double sweepDeg);
  void fillCircle(double cx, double cy, double radius);
  void dot(double x, double y, double radius = 1.2);
  void path(void (*routine)(QPainterPath&));
  // A separate straight stroke: one move and one line.
  void stroke(double x0, double y0, double x1, double y1);

  QPainterPath& strokePath() { return stroke_; }
  QPainterPath& fillPath() { return fill_; }

 private:
  QPainterPath stroke_;
  QPainterPath fill_;
};

// Path operations the toolkit's path type lacks.
class ZdsPathOps {
 public:
  // A circular arc from the current point to `end` with `radius` (grown to
  // half the chord when it is too small), clockwise on screen or not, the
  // shorter of the two arcs.
  static void arcToPoint(QPainterPath& path, QPointF end, double radius, bool clockwise);
};

class ZdsGlyphPainter {
 public:
  // Draws the glyph into the box anchored at `box`'s top-left corner (its
  // top-right corner when mirrored), scaled by the box's shorter side / 24.
  static void paint(QPainter& painter, const QRectF& box, const ZdsGlyph& glyph, const QColor& colour, bool mirror);
  // How many times the routine has run in this process (at most once).
  static int runsOf(ZdsGlyph::Routine routine);
};

}  // namespace zelvane
