// The marks' geometry in the unit square and the per-contour path measures
// the field samples it with.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "app/design/effects/zds_particle_mark.h"
#include "app/design/effects/zds_path_metrics.h"
#include "app/design/glyphs/zds_glyphs.h"

namespace zelvane {
namespace {

// Checks the strokes and dots that make up each mark in a unit square, then the contour measures
// that turn a path into positions and tangents by distance. Expected sizes are fractions of the
// square, so a radius of 0.075 becomes 10.2 px on a 136 px mark. The heirs are tested most
// closely, because their layout depends on the shares given: each share becomes a dot, and what is
// left over becomes a ring. Strokes are looked up by index, so the order in which the geometry
// adds them is part of what is tested.
struct HeirsCase {
  const char* name;
  std::optional<std::vector<double>> shares;
  int heirDots;  // dots after the owner
  bool restRing;
};

TEST(ZdsParticleGeometryTest, HeirsDrawOneEntryPerShareAndARingForTheRest) {
  // The rows fix the limits: a remainder of 0.01 still gets a ring, one of 0.005 does not. Only
  // the first five shares count, so the last row sums to 0.5 and leaves a rest although all six
  // add up to 1.
  const HeirsCase cases[] = {
      {"no shares: the default three", std::nullopt, 3, false},
      {"an empty list: the default three", std::vector<double>{}, 3, false},
      {"sum 0.8: a rest of 0.2", std::vector<double>{0.5, 0.3}, 2, true},
      {"sum 0.995: no rest", std::vector<double>{0.995}, 1, false},
      {"sum 0.99: a rest", std::vector<double>{0.99}, 1, true},
      {"sum 1", std::vector<double>{0.25, 0.25, 0.5}, 3, false},
      {"a sixth share is ignored", std::vector<double>{0.1, 0.1, 0.1, 0.1, 0.1, 0.5}, 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ZdsParticleGeometry g = ZdsParticleGeometry::heirs(c.shares);
    ASSERT_EQ(static_cast<int>(g.dots.size()), 1 + c.heirDots);
    EXPECT_EQ(g.dots[0].centre, QPointF(0.5, 0.2));
    EXPECT_DOUBLE_EQ(g.dots[0].radius, 0.075);
    const int entries = c.heirDots + (c.restRing ? 1 : 0);
    // One link per entry, plus the rest's ring just before the last link.
    ASSERT_EQ(static_cast<int>(g.strokes.size()), entries + (c.restRing ? 1 : 0));
    for (size_t i = 0; i < g.strokes.size(); ++i) {
      const bool ring = c.restRing && i == g.strokes.size() - 2;
      EXPECT_DOUBLE_EQ(g.strokes[i].width, ring ? 0.012 : 0.018) << i;
    }
  }
}

TEST(ZdsParticleGeometryTest, HeirsRestRingHasTheRadiusOfItsShare) {
  const ZdsParticleGeometry g = ZdsParticleGeometry::heirs(std::vector<double>{0.5, 0.3});
  // Three entries 0.5, 0.3, rest 0.2: the rest sits at x = 0.86 on the row.
  const QRectF ring = g.strokes[2].path.boundingRect();
  // An entry's radius grows with the square root of its share, from 0.04 towards 0.12: a rest of
  // 0.2 gives 0.04 + 0.08 × 0.447 ≈ 0.076. The bounding box ignores the stroke's width, so it
  // measures exactly twice that.
  const double r = 0.04 + 0.08 * std::sqrt(0.2);
  EXPECT_NEAR(ring.center().x(), 0.86, 1e-9);
  EXPECT_NEAR(ring.center().y(), 0.74, 1e-9);
  EXPECT_NEAR(ring.width(), 2 * r, 1e-9);
  // The middle entry is bowed up by 0.06.
  EXPECT_NEAR(g.dots[2].centre.y(), 0.68, 1e-12);
  EXPECT_NEAR(g.dots[2].centre.x(), 0.5, 1e-12);
}

// Shares are clamped to 0 to 1 before the radius is worked out: 2.5 counts as 1 and gives 0.12,
// −0.4 counts as 0 and gives 0.04.
TEST(ZdsParticleGeometryTest, HeirRadiusFollowsTheClampedShare) {
  struct {
    double share, radius;
    QPointF centre;
  } const cases[] = {{1.0, 0.12, {0.5, 0.68}}, {2.5, 0.12, {0.5, 0.68}}, {-0.4, 0.04, {0.5, 0.68}}};
  for (const auto& c : cases) {
    const ZdsParticleGeometry g = ZdsParticleGeometry::heirs(std::vector<double>{c.share});
    // A share of 1 or more leaves no rest; a negative one leaves a rest ring.
    ASSERT_GE(g.dots.size(), 2u);
    EXPECT_NEAR(g.dots[1].radius, c.radius, 1e-12) << c.share;
    // Only here is the heir the sole entry and so centred at x = 0.5; a rest beside it would share
    // the row.
    if (c.share >= 1) {
      EXPECT_NEAR(g.dots[1].centre.x(), c.centre.x(), 1e-12);
      EXPECT_NEAR(g.dots[1].centre.y(), c.centre.y(), 1e-12);
    }
  }
  // The link stops short of both discs.
  const ZdsParticleGeometry g = ZdsParticleGeometry::heirs(std::vector<double>{1.0});
  const QRectF link = g.strokes[0].path.boundingRect();
  // Both ends keep a gap of 0.01 from the discs: 0.075 + 0.01 below the owner's centre and 0.12 +
  // 0.01 above the heir's.
  EXPECT_NEAR(link.top(), 0.2 + 0.085, 1e-12);
  EXPECT_NEAR(link.bottom(), 0.68 - 0.13, 1e-12);
}

TEST(ZdsParticleGeometryTest, EachShapeHasItsStrokesAndDots) {
  struct {
    ZdsParticleShape shape;
    int strokes, dots;
    double firstWidth;
  } const cases[] = {
      {ZdsParticleShape::shield, 2, 1, 0.08125}, {ZdsParticleShape::key, 4, 0, 0.06875},
      {ZdsParticleShape::seal, 5, 12, 0.0375},   {ZdsParticleShape::orbit, 1, 0, 0.05},
      {ZdsParticleShape::heirs, 3, 4, 0.018},
  };
  for (const auto& c : cases) {
    ZdsParticleMark mark;
    mark.shape = c.shape;
    const ZdsParticleGeometry g = ZdsParticleGeometry::of(mark);
    EXPECT_EQ(static_cast<int>(g.strokes.size()), c.strokes) << static_cast<int>(c.shape);
    EXPECT_EQ(static_cast<int>(g.dots.size()), c.dots) << static_cast<int>(c.shape);
    EXPECT_DOUBLE_EQ(g.strokes[0].width, c.firstWidth) << static_cast<int>(c.shape);
  }
  ZdsParticleMark seal;
  seal.shape = ZdsParticleShape::seal;
  const auto dots = ZdsParticleGeometry::of(seal).dots;
  // Being straight down at index 3 fits steps of 30° clockwise from 3 o'clock, since y grows
  // downwards.
  EXPECT_NEAR(dots[3].centre.x(), 0.5, 1e-12);  // k = 3: straight down
  EXPECT_NEAR(dots[3].centre.y(), 0.5 + 0.446875, 1e-12);
  // The shield is the brand mark's outline on the unit square.
  ZdsParticleMark shield;
  const QRectF outer = ZdsParticleGeometry::of(shield).strokes[0].path.boundingRect();
  EXPECT_NEAR(outer.left(), 4.0 / 32, 1e-9);
  EXPECT_NEAR(outer.top(), 2.0 / 32, 1e-9);
  EXPECT_NEAR(outer.bottom(), 30.0 / 32, 1e-9);
}

// A fill without width or height, such as a straight line, adds no outline. Whether there is area
// is read from the glyph itself, so the expected count follows the glyph's drawing. The stroke
// paths come first, the fill outline second.
TEST(ZdsParticleGeometryTest, GlyphMarksTakeTheFillOutlineOnlyWhenItHasArea) {
  for (const auto& [shape, glyph] :
       {std::pair{ZdsParticleShape::spark, &ZdsGlyphs::spark}, std::pair{ZdsParticleShape::pulse, &ZdsGlyphs::pulse}}) {
    ZdsParticleMark mark;
    mark.shape = shape;
    const ZdsParticleGeometry g = ZdsParticleGeometry::of(mark);
    const QRectF fill = glyph->paths().fill.boundingRect();
    const bool hasArea = fill.width() > 0 && fill.height() > 0;
    ASSERT_EQ(g.strokes.size(), hasArea ? 2u : 1u);
    EXPECT_DOUBLE_EQ(g.strokes[0].width, 0.1);
    // Scaled from the 24-unit grid.
    const QRectF stroke = glyph->paths().stroke.boundingRect();
    EXPECT_NEAR(g.strokes[0].path.boundingRect().width(), stroke.width() / 24, 1e-9);
    if (hasArea) {
      EXPECT_DOUBLE_EQ(g.strokes[1].width, 1.0 / 12);
    }
    EXPECT_TRUE(g.dots.empty());
  }
}

// The open corner measures 30 + 40 = 70, and the ellipse starts a contour of its own. Distance 50
// is past the first line, so the position lies 50 − 30 = 20 down the second.
TEST(ZdsContourMetricsTest, MeasuresEachContourOnItsOwn) {
  QPainterPath path;
  path.moveTo(0, 0);
  path.lineTo(30, 0);
  path.lineTo(30, 40);
  path.addEllipse(QPointF(200, 200), 50, 50);
  const auto contours = ZdsContourMetrics::of(path);
  ASSERT_EQ(contours.size(), 2u);
  EXPECT_DOUBLE_EQ(contours[0].length(), 70);
  EXPECT_NEAR(contours[1].length(), std::numbers::pi * 100, 0.05);

  EXPECT_EQ(contours[0].position(15), QPointF(15, 0));
  EXPECT_EQ(contours[0].tangent(15), QPointF(1, 0));
  EXPECT_EQ(contours[0].position(50), QPointF(30, 20));
  EXPECT_EQ(contours[0].tangent(50), QPointF(0, 1));
  EXPECT_EQ(contours[0].position(500), QPointF(30, 40));  // clamped to the end
  // Every point of the circle is on it; the tangent is at right angles to the radius.
  for (double s = 0; s < contours[1].length(); s += 7.3) {
    const QPointF p = contours[1].position(s) - QPointF(200, 200);
    const QPointF t = contours[1].tangent(s);
    EXPECT_NEAR(std::hypot(p.x(), p.y()), 50, 0.03) << s;  // the toolkit's cubic circle
    EXPECT_NEAR(std::hypot(t.x(), t.y()), 1, 1e-9);
    // Dividing by the radius makes this the cosine of the angle between radius and tangent; 0.06
    // allows about 3.4° away from a right angle.
    EXPECT_NEAR((p.x() * t.x() + p.y() * t.y()) / 50, 0, 0.06) << s;
  }
}

TEST(ZdsContourMetricsTest, AClosedContourRunsBackToItsStart) {
  QPainterPath path;
  path.moveTo(0, 0);
  path.lineTo(10, 0);
  path.lineTo(10, 10);
  path.closeSubpath();
  const auto contours = ZdsContourMetrics::of(path);
  ASSERT_EQ(contours.size(), 1u);
  // The closing line counts towards the length: 10 + 10 plus the diagonal √200 ≈ 14.14 back to the
  // start.
  EXPECT_NEAR(contours[0].length(), 20 + std::sqrt(200.0), 1e-9);
}

}  // namespace
}  // namespace zelvane
