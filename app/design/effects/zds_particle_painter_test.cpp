// The painter's bucketing (colour, brightness level, size; index order within
// a bucket; the snap grid) and what its paint leaves in an image.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "app/design/effects/zds_particle_painter.h"

namespace zelvane {
namespace {

struct Dot {
  float x, y;
  std::uint8_t colour, large;
  float delay = 0;
};

// A field of hand-placed dots whose twinkle is zero (phase 0 at tick 0), so
// a locked dot's brightness is 0.62 × intensity and a free one's 0.248 ×.
ZdsParticleField handMade(const std::vector<Dot>& dots, double coverage = 1) {
  ZdsParticleField f;
  f.style = {{0xFFFF0000, 0xFF00FF00}, std::nullopt};
  for (QRgb colour : f.style.palette) {
    for (int level = 0; level <= 5; ++level) {
      QColor c = QColor::fromRgba(colour);
      c.setAlphaF(level / 5.0);
      f.colours.push_back(c);
    }
  }
  const int n = static_cast<int>(dots.size());
  f.count = n;
  for (auto* array : {&f.x, &f.y, &f.vx, &f.vy, &f.tx, &f.ty, &f.gain, &f.delay, &f.phase, &f.speed, &f.orbitRadius}) {
    array->assign(n, 0.0f);
  }
  f.large.assign(n, 0);
  f.paletteIndex.assign(n, 0);
  f.points.assign(n, QPointF());
  f.bucketOf.assign(n, -1);
  f.bucketCounts.assign(f.bucketTotal(), 0);
  f.bucketStarts.assign(f.bucketTotal(), 0);
  for (int i = 0; i < n; ++i) {
    f.x[i] = dots[i].x;
    f.y[i] = dots[i].y;
    f.paletteIndex[i] = dots[i].colour;
    f.large[i] = dots[i].large;
    f.delay[i] = dots[i].delay;
    f.speed[i] = 1;
  }
  f.coverage = coverage;
  f.markRect = QRectF(10.5, 20.25, 40, 40);
  f.markWidth = 40;
  f.centre = f.markRect->center();
  return f;
}

TEST(ZdsParticleBucketTest, LevelFollowsBrightnessAndTheFaintestAreNotDrawn) {
  struct {
    double intensity;
    int bucket;  // −1: not drawn
  } const cases[] = {
      {1.0, 6},    // 0.62 → level 3 → (0 × 6 + 3) × 2
      {0.05, 0},   // 0.031: just above 0.03, level 0, drawn transparent
      {0.1, 0},    // 0.062 rounds to level 0
      {0.04, -1},  // 0.0248
      {0.0, -1},   // intensity 0 draws nothing
      {2.0, 10},   // clamped to 1 → level 5
  };
  for (const auto& c : cases) {
    ZdsParticleField f = handMade({{20, 30, 0, 0}});
    f.intensity = c.intensity;
    f.bucketize();
    EXPECT_EQ(f.bucketOf[0], c.bucket) << c.intensity;
    EXPECT_EQ(f.bucketCounts[0] + f.bucketCounts[6] + f.bucketCounts[10], c.bucket < 0 ? 0 : 1) << c.intensity;
  }
  // Free dots (beyond the locked count) shine at 0.4 of the base.
  ZdsParticleField f = handMade({{20, 30, 0, 0}, {20, 30, 0, 0}}, 0.5);
  f.bucketize();
  EXPECT_EQ(f.bucketOf[0], 6);
  EXPECT_EQ(f.bucketOf[1], 2);  // 0.248 → level 1
}

TEST(ZdsParticleBucketTest, BucketsGroupColourLevelAndSizeInIndexOrder) {
  ZdsParticleField f = handMade({{1, 1, 1, 1}, {2, 2, 0, 0}, {3, 3, 1, 1}, {4, 4, 0, 1}, {5, 5, 1, 1, 5}});
  f.bucketize();
  // Colour 1, level 3, large: (1 × 6 + 3) × 2 + 1 = 19.
  EXPECT_EQ(f.bucketOf, (std::vector<std::int32_t>{19, 6, 19, 7, -1}));  // the last has not started
  EXPECT_EQ(f.bucketCounts[19], 2);
  EXPECT_EQ(f.bucketCounts[6], 1);
  EXPECT_EQ(f.bucketCounts[7], 1);
  EXPECT_EQ(f.bucketStarts[6], 0);
  EXPECT_EQ(f.bucketStarts[7], 1);
  EXPECT_EQ(f.bucketStarts[19], 2);
  EXPECT_EQ(f.points[0], QPointF(2, 2));
  EXPECT_EQ(f.points[1], QPointF(4, 4));
  EXPECT_EQ(f.points[2], QPointF(1, 1));
  EXPECT_EQ(f.points[3], QPointF(3, 3));
}

TEST(ZdsParticleBucketTest, LockedDotsSnapToAGridAnchoredAtTheMarkSquare) {
  struct {
    double snap;
    bool mark;
    QPointF locked, free;
  } const cases[] = {
      {4, true, {14.5, 20.25}, {13.2, 22.0}},
      {0, true, {13.2, 22.0}, {13.2, 22.0}},
      {4, false, {13.2, 22.0}, {13.2, 22.0}},
  };
  for (const auto& c : cases) {
    ZdsParticleField f = handMade({{13.2f, 22.0f, 0, 0}, {13.2f, 22.0f, 0, 1}}, 0.5);
    f.snap = c.snap;
    if (!c.mark) f.markRect.reset();
    f.bucketize();
    const QPointF locked = f.points[f.bucketStarts[f.bucketOf[0]]];
    const QPointF free = f.points[f.bucketStarts[f.bucketOf[1]]];
    EXPECT_NEAR(locked.x(), c.locked.x(), 1e-5) << c.snap << c.mark;
    EXPECT_NEAR(locked.y(), c.locked.y(), 1e-5) << c.snap << c.mark;
    EXPECT_NEAR(free.x(), c.free.x(), 1e-5) << c.snap << c.mark;
    EXPECT_NEAR(free.y(), c.free.y(), 1e-5) << c.snap << c.mark;
  }
}

// The strongest channel value around a pixel (a dot may straddle it).
int strongest(const QImage& image, int x, int y, int (*channel)(QRgb)) {
  int best = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) best = std::max(best, channel(image.pixel(x + dx, y + dy)));
  }
  return best;
}

QImage paintField(ZdsParticleField& field, const ZdsParticleStyle& style, int* calls = nullptr) {
  QImage image(80, 80, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  ZdsParticlePainter painter(&field, style);
  painter.paint(p);
  p.end();
  if (calls) *calls = painter.lastDrawCalls();
  return image;
}

TEST(ZdsParticlePainterTest, DrawsOneCallPerBucketAndTheGlowUnderTheMark) {
  ZdsParticleField f = handMade({{20, 30, 0, 0}, {24, 30, 0, 0}, {60, 70, 1, 1}});
  ZdsParticleStyle style = f.style;
  style.glow = 0xFF0000FF;
  int calls = 0;
  const QImage image = paintField(f, style, &calls);
  EXPECT_EQ(calls, 2);
  // A red dot at (20, 30), a large green one at (60, 70), blue glow at the
  // mark's centre (30.5, 40.25).
  EXPECT_GT(strongest(image, 20, 30, qRed), 100);
  EXPECT_GT(strongest(image, 60, 70, qGreen), 100);
  EXPECT_EQ(strongest(image, 40, 70, qRed), 0);
  EXPECT_GT(qBlue(image.pixel(31, 41)), 150);
  EXPECT_EQ(qAlpha(image.pixel(75, 5)), 0);
  // The glow is built once for its square and colour: a circle of 0.6 mark
  // widths, opaque blue at its centre and clear at its rim.
  ASSERT_FALSE(f.glowImage.isNull());
  EXPECT_EQ(f.glowRect, *f.markRect);
  EXPECT_EQ(f.glowImage.width(), 50);  // ceil(2 × 24) + 2
  EXPECT_GT(qAlpha(f.glowImage.pixel(25, 25)), 240);
  EXPECT_EQ(qAlpha(f.glowImage.pixel(25, 0)), 0);
  const qint64 first = f.glowImage.cacheKey();
  paintField(f, style);
  EXPECT_EQ(f.glowImage.cacheKey(), first);
  f.markRect = QRectF(0, 0, 20, 20);
  paintField(f, style);
  EXPECT_EQ(f.glowRect, QRectF(0, 0, 20, 20));
  EXPECT_NE(f.glowImage.cacheKey(), first);
  EXPECT_EQ(f.glowImage.width(), 26);
  style.glow = 0xFF00FF00;
  paintField(f, style);
  EXPECT_EQ(f.glowColour, 0xFF00FF00u);
  // One sprite per bucket, each disc in its bucket's colour and opacity.
  ASSERT_EQ(f.dotSprites.size(), 24u);
  const QRgb large = f.dotSprites[7].pixel(3, 3);  // red at level 3 (0.6), premultiplied
  EXPECT_NEAR(qAlpha(large), 153, 2);
  EXPECT_NEAR(qRed(large), 153, 2);
  EXPECT_EQ(qGreen(large), 0);
  EXPECT_EQ(qAlpha(f.dotSprites[0].pixel(3, 3)), 0);
}

TEST(ZdsParticlePainterTest, IntensityZeroLeavesTheImageEmpty) {
  ZdsParticleField f = handMade({{20, 30, 0, 0}, {24, 30, 1, 1}});
  ZdsParticleStyle style = f.style;
  style.glow = 0xFFFFFFFF;
  f.intensity = 0;
  int calls = -1;
  const QImage image = paintField(f, style, &calls);
  EXPECT_EQ(calls, 0);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
  }
}

TEST(ZdsParticlePainterTest, RepaintsForAnotherFieldOrAnotherStyle) {
  ZdsParticleField a, b;
  const ZdsParticleStyle style{{0xFF112233}, std::nullopt};
  ZdsParticleStyle glowing = style;
  glowing.glow = 0xFF000000;
  const ZdsParticlePainter old(&a, style);
  EXPECT_FALSE(ZdsParticlePainter(&a, style).shouldRepaint(old));
  EXPECT_TRUE(ZdsParticlePainter(&b, style).shouldRepaint(old));
  EXPECT_TRUE(ZdsParticlePainter(&a, glowing).shouldRepaint(old));
}

}  // namespace
}  // namespace zelvane
