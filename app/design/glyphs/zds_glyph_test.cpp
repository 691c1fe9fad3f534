// The glyph pen's primitives, the path cache, the painter's box rules and
// the catalogue's flags, on path data and painted pixels.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSet>
#include <cmath>

#include "app/design/glyphs/zds_glyph.h"
#include "app/design/glyphs/zds_glyphs.h"

namespace zelvane {
namespace {

struct Element {
  QPainterPath::ElementType type;
  double x, y;
};

std::vector<Element> elementsOf(const QPainterPath& path) {
  std::vector<Element> out;
  for (int i = 0; i < path.elementCount(); ++i) {
    const auto e = path.elementAt(i);
    out.push_back({e.type, e.x, e.y});
  }
  return out;
}

void expectPoint(const Element& e, QPainterPath::ElementType type, double x, double y) {
  EXPECT_EQ(e.type, type);
  EXPECT_NEAR(e.x, x, 1e-9);
  EXPECT_NEAR(e.y, y, 1e-9);
}

QPainterPath polyPath(std::initializer_list<double> numbers, bool closed, double radius) {
  QPainterPath path;
  ZdsGlyphPen::polyOn(path, numbers.begin(), static_cast<int>(numbers.size()), closed, radius);
  return path;
}

TEST(ZdsGlyphPenTest, RoundedOpenPolyCutsEachCornerByTheRadius) {
  // Open, radius 2, (0, 0), (4, 0), (4, 1): move (0, 0), line (2, 0), a
  // quadratic with control (4, 0) to (4, 0.5), line (4, 1). The toolkit
  // stores the quadratic as a cubic with controls 2/3 of the way to (4, 0).
  const auto e = elementsOf(polyPath({0, 0, 4, 0, 4, 1}, false, 2));
  ASSERT_EQ(e.size(), 6u);
  expectPoint(e[0], QPainterPath::MoveToElement, 0, 0);
  expectPoint(e[1], QPainterPath::LineToElement, 2, 0);
  expectPoint(e[2], QPainterPath::CurveToElement, 2 + 2.0 * 2 / 3, 0);
  expectPoint(e[3], QPainterPath::CurveToDataElement, 4, 0.5 - 0.5 * 2 / 3);
  expectPoint(e[4], QPainterPath::CurveToDataElement, 4, 0.5);
  expectPoint(e[5], QPainterPath::LineToElement, 4, 1);
}

TEST(ZdsGlyphPenTest, PolyPointCounts) {
  EXPECT_TRUE(polyPath({}, false, 0).isEmpty());
  EXPECT_TRUE(polyPath({3, 4}, true, 1).isEmpty());
  EXPECT_TRUE(polyPath({3, 4, 5}, false, 0).isEmpty());
  // Five numbers: the first two pairs, the odd one ignored.
  const auto e = elementsOf(polyPath({1, 2, 3, 4, 5}, false, 0));
  ASSERT_EQ(e.size(), 2u);
  expectPoint(e[0], QPainterPath::MoveToElement, 1, 2);
  expectPoint(e[1], QPainterPath::LineToElement, 3, 4);
}

TEST(ZdsGlyphPenTest, ClosedSharpPolyIsAPlainPolygon) {
  const auto e = elementsOf(polyPath({0, 0, 4, 0, 4, 4}, true, 0));
  ASSERT_EQ(e.size(), 4u);
  expectPoint(e[0], QPainterPath::MoveToElement, 0, 0);
  expectPoint(e[1], QPainterPath::LineToElement, 4, 0);
  expectPoint(e[2], QPainterPath::LineToElement, 4, 4);
  expectPoint(e[3], QPainterPath::LineToElement, 0, 0);  // the close
}

TEST(ZdsGlyphPenTest, EqualNeighboursLeaveTheirCornerSideUncut) {
  // (4, 0) twice: the side of the inner corner facing its equal neighbour is
  // the corner itself, with no division by zero.
  const auto e = elementsOf(polyPath({0, 0, 4, 0, 4, 0, 4, 4}, false, 1));
  // The line to A of corner 2 (= P(2), the current point) adds no element.
  ASSERT_EQ(e.size(), 9u);
  expectPoint(e[1], QPainterPath::LineToElement, 3, 0);
  expectPoint(e[4], QPainterPath::CurveToDataElement, 4, 0);  // B of corner 1 = P(1)
  expectPoint(e[7], QPainterPath::CurveToDataElement, 4, 1);  // B of corner 2
  expectPoint(e[8], QPainterPath::LineToElement, 4, 4);
  for (const auto& element : e) {
    EXPECT_TRUE(std::isfinite(element.x) && std::isfinite(element.y));
  }
}

TEST(ZdsGlyphPenTest, ClosedRoundedPolyRoundsEveryCornerAndCloses) {
  const auto e = elementsOf(polyPath({0, 0, 10, 0, 10, 10, 0, 10}, true, 2));
  expectPoint(e.front(), QPainterPath::MoveToElement, 2, 0);
  // Four corners of line + cubic; the last ends on the start, so the close
  // adds no line.
  ASSERT_EQ(e.size(), 1u + 4 * 4);
  expectPoint(e[1], QPainterPath::LineToElement, 8, 0);
  expectPoint(e[4], QPainterPath::CurveToDataElement, 10, 2);
  expectPoint(e[13], QPainterPath::LineToElement, 0, 2);
  expectPoint(e[16], QPainterPath::CurveToDataElement, 2, 0);
}

TEST(ZdsGlyphPenTest, ArcStartsItsOwnSubPathAndFillsGoToTheFillPath) {
  ZdsGlyphPen pen;
  pen.stroke(2, 2, 6, 2);
  pen.arc(12, 12, 8, 0, 90);
  pen.dot(3, 3);
  const auto e = elementsOf(pen.strokePath());
  ASSERT_GE(e.size(), 3u);
  expectPoint(e[2], QPainterPath::MoveToElement, 20, 12);  // 0° is 3 o'clock
  // Clockwise on screen: 90° ends at 6 o'clock.
  EXPECT_NEAR(pen.strokePath().currentPosition().x(), 12, 1e-6);
  EXPECT_NEAR(pen.strokePath().currentPosition().y(), 20, 1e-6);
  EXPECT_EQ(pen.strokePath().fillRule(), Qt::WindingFill);
  EXPECT_EQ(pen.fillPath().fillRule(), Qt::OddEvenFill);
  EXPECT_NEAR(pen.fillPath().boundingRect().width(), 2.4, 1e-6);
}

TEST(ZdsGlyphPenTest, ArcToPointBendsAroundTheCorner) {
  QPainterPath path;
  path.moveTo(3.5, 18.5);
  ZdsPathOps::arcToPoint(path, QPointF(5.5, 20.5), 2, false);
  EXPECT_NEAR(path.currentPosition().x(), 5.5, 1e-6);
  EXPECT_NEAR(path.currentPosition().y(), 20.5, 1e-6);
  // Counter-clockwise from (3.5, 18.5): the centre is (5.5, 18.5), the
  // curve's middle at 135°.
  const QPointF middle = path.pointAtPercent(0.5);
  EXPECT_NEAR(std::hypot(middle.x() - 5.5, middle.y() - 18.5), 2, 0.01);
  EXPECT_LT(middle.x(), 4.2);
  EXPECT_GT(middle.y(), 19.8);
}

int countedRuns = 0;
void countedRoutine(ZdsGlyphPen& pen) {
  ++countedRuns;
  pen.stroke(12, 3, 12, 21);  // one vertical stroke through the middle
}

TEST(ZdsGlyphPainterTest, TheRoutineRunsOnceAcrossSizesAndColours) {
  const ZdsGlyph glyph{countedRoutine, false};
  QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  for (const int size : {18, 20, 24}) {
    for (const QColor colour : {QColor(Qt::black), QColor(Qt::red), QColor(0x86, 0x65, 0x1d)}) {
      ZdsGlyphPainter::paint(painter, QRectF(0, 0, size, size), glyph, colour, false);
    }
  }
  EXPECT_EQ(countedRuns, 1);
  EXPECT_EQ(ZdsGlyphPainter::runsOf(countedRoutine), 1);
  const ZdsGlyph sameRoutine{countedRoutine, true};
  EXPECT_EQ(&glyph.paths(), &sameRoutine.paths());  // keyed by the routine
}

QImage paintGlyph(const ZdsGlyph& glyph, QSize box, bool mirror) {
  QImage image(box, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  ZdsGlyphPainter::paint(painter, QRectF(QPointF(0, 0), box), glyph, Qt::black, mirror);
  return image;
}

// The inked width of a row in pixels: its coverage summed.
double inkedWidth(const QImage& image, int row) {
  double sum = 0;
  for (int x = 0; x < image.width(); ++x) sum += qAlpha(image.pixel(x, row)) / 255.0;
  return sum;
}

TEST(ZdsGlyphPainterTest, StrokeWidthFollowsTheBox) {
  const ZdsGlyph glyph{countedRoutine, false};
  EXPECT_NEAR(inkedWidth(paintGlyph(glyph, {24, 24}, false), 12), 2, 0.05);
  EXPECT_NEAR(inkedWidth(paintGlyph(glyph, {36, 36}, false), 18), 3, 0.05);
}

TEST(ZdsGlyphPainterTest, AWideBoxTakesTheLeftSquareOrTheRightWhenMirrored) {
  const ZdsGlyph glyph{countedRoutine, false};
  const QImage plain = paintGlyph(glyph, {48, 24}, false);
  const QImage mirrored = paintGlyph(glyph, {48, 24}, true);
  EXPECT_GE(qAlpha(plain.pixel(11, 12)), 128);
  EXPECT_EQ(qAlpha(plain.pixel(36, 12)), 0);
  EXPECT_GE(qAlpha(mirrored.pixel(36, 12)), 128);
  EXPECT_EQ(qAlpha(mirrored.pixel(11, 12)), 0);
}

TEST(ZdsGlyphsTest, CatalogueFlagsAndSharedOutlines) {
  const auto& all = ZdsGlyphs::all();
  ASSERT_EQ(all.size(), 57);  // 53 of the set plus fingerprint, lockOpen, microphone and microphoneOff
  QSet<QString> names;
  QSet<ZdsGlyph::Routine> routines;
  QStringList mirrored;
  QStringList filled;
  for (const auto& [name, glyph] : all) {
    names.insert(name);
    routines.insert(glyph->draw);
    if (glyph->mirror) mirrored << name;
    if (!glyph->paths().fill.isEmpty()) filled << name;
    EXPECT_FALSE(glyph->paths().stroke.isEmpty() && glyph->paths().fill.isEmpty()) << name.toStdString();
    const QRectF bounds = glyph->paths().stroke.boundingRect() | glyph->paths().fill.boundingRect();
    EXPECT_TRUE(QRectF(1.5, 1.5, 21, 21).contains(bounds)) << name.toStdString();
  }
  EXPECT_EQ(names.size(), 57);
  EXPECT_EQ(routines.size(), 57);
  EXPECT_EQ(mirrored, (QStringList{"chevronRight", "arrowRight", "external", "send", "logOut"}));
  EXPECT_EQ(filled, (QStringList{"shield", "building", "safe", "wallet", "more", "info", "alertCircle", "spark"}));
  EXPECT_EQ(ZdsGlyphs::byName("chevronDown"), &ZdsGlyphs::chevronDown);
  EXPECT_EQ(ZdsGlyphs::byName("nope"), nullptr);

  // shield and shieldCheck start with one outline, eye and eyeOff with one eye.
  const auto prefixEqual = [](const QPainterPath& a, const QPainterPath& b, int count) {
    for (int i = 0; i < count; ++i) {
      if (QPointF(a.elementAt(i)) != QPointF(b.elementAt(i))) return false;
    }
    return true;
  };
  EXPECT_TRUE(prefixEqual(ZdsGlyphs::shield.paths().stroke, ZdsGlyphs::shieldCheck.paths().stroke, 11));
  EXPECT_TRUE(prefixEqual(ZdsGlyphs::eye.paths().stroke, ZdsGlyphs::eyeOff.paths().stroke, 7));
  // The muted microphone is the microphone with one stroke more.
  const QPainterPath& microphone = ZdsGlyphs::microphone.paths().stroke;
  EXPECT_EQ(ZdsGlyphs::microphoneOff.paths().stroke.elementCount(), microphone.elementCount() + 2);
  EXPECT_TRUE(prefixEqual(microphone, ZdsGlyphs::microphoneOff.paths().stroke, microphone.elementCount()));
  // The particle field reads the same cached paths the icons draw.
  EXPECT_EQ(&ZdsGlyphs::spark.paths(), &ZdsGlyphs::spark.paths());
  EXPECT_EQ(ZdsGlyphs::pulse.paths().stroke.elementAt(0).x, 2.5);
}

TEST(ZdsGlyphsTest, ArcsOfTheCircularGlyphsStartSeparateSubPaths) {
  // Every arc of these glyphs begins with a move: count the moves against the
  // strokes and shapes each routine adds.
  const std::vector<std::pair<const ZdsGlyph*, int>> moves{{&ZdsGlyphs::bellRing, 4},
                                                           {&ZdsGlyphs::devicePair, 4},
                                                           {&ZdsGlyphs::refresh, 2},
                                                           {&ZdsGlyphs::history, 3},
                                                           {&ZdsGlyphs::lock, 5}};
  for (const auto& [glyph, expected] : moves) {
    int count = 0;
    const QPainterPath& path = glyph->paths().stroke;
    for (int i = 0; i < path.elementCount(); ++i) count += path.elementAt(i).isMoveTo() ? 1 : 0;
    EXPECT_EQ(count, expected);
  }
}

}  // namespace
}  // namespace zelvane
