// The segment ring's geometry, refill timings, comet and shake counting, and
// the brand mark's measures, on values and painted pixels.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "app/design/components/zds_brand_mark.h"
#include "app/design/components/zds_segment_ring.h"

namespace zelvane {
namespace {

TEST(ZdsRingGeometryTest, SegmentsAnglesAndLitRun) {
  EXPECT_EQ(ZdsRingGeometry::sweep(1), 357);
  EXPECT_EQ(ZdsRingGeometry::start(0, 1), -88.5);
  EXPECT_EQ(ZdsRingGeometry::sweep(30), 9);
  // The last lit segment ends 1.5° left of 12 o'clock (270° − 1.5°).
  EXPECT_EQ(ZdsRingGeometry::start(29, 30) + ZdsRingGeometry::sweep(30), 268.5);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(ZdsRingGeometry::lit(i, 30, 10), i >= 20) << i;
  EXPECT_EQ(ZdsRingGeometry::radius({200, 160}), 75);
}

TEST(ZdsRingGeometryTest, RefillPopsSegmentsTwelveMillisecondsApart) {
  EXPECT_EQ(ZdsRingGeometry::refillDurationMs(20), 690);
  const int total = 30, lit = 30, before = 10, duration = 690;
  const auto at = [&](int i, double ms) {
    return ZdsRingGeometry::popScale(i, total, lit, before, ms / duration, duration);
  };
  // Segment 0 (k 0) pops at once; segment 19 (k 19) waits until 228 ms.
  EXPECT_GT(*at(0, 1), 0);
  EXPECT_EQ(*at(19, 228), 0);
  EXPECT_GT(*at(19, 229), 0);
  // Segments that were lit before are not part of the run.
  EXPECT_FALSE(at(20, 100).has_value());
  // A popping segment overshoots, and a waiting one is drawn unlit.
  double peak = 0;
  for (int ms = 1; ms < 689; ++ms) peak = std::max(peak, *at(0, ms));
  EXPECT_GT(peak, 1.0);
  EXPECT_FALSE(ZdsRingGeometry::segment(19, total, lit, before, 100.0 / duration, duration, 10).lit);
  const auto popping = ZdsRingGeometry::segment(0, total, lit, before, 10.0 / duration, duration, 10);
  EXPECT_TRUE(popping.lit);
  EXPECT_GE(popping.thickness, 6);
  EXPECT_LE(popping.thickness, 12);
  // At rest (value 1) nothing pops.
  EXPECT_FALSE(ZdsRingGeometry::popScale(0, total, lit, before, 1.0, duration).has_value());
}

TEST(ZdsRingGeometryTest, ShortSegmentsFallBackToAPlainArc) {
  bool filled = false;
  ZdsRingGeometry::segmentPath({100, 100}, 95, 10, -88.5, 9, &filled);
  EXPECT_TRUE(filled);
  // 4 / r radians at r 10 is about 22.9°: a 20° sweep cannot be trimmed.
  ZdsRingGeometry::segmentPath({20, 20}, 10, 10, 0, 20, &filled);
  EXPECT_FALSE(filled);
}

TEST(ZdsRingGeometryTest, CometTailSpansNinetyDegreesAndBrightensToItsHead) {
  EXPECT_EQ(ZdsRingGeometry::cometStart(0, 0), -180);
  EXPECT_EQ(ZdsRingGeometry::cometStart(0.5, 11) + 7.5 - ZdsRingGeometry::cometStart(0.5, 0), 90);
  EXPECT_EQ(ZdsRingGeometry::cometAlpha(0), 0);
  EXPECT_NEAR(ZdsRingGeometry::cometAlpha(11), 11.0 / 12 * 0.9, 1e-12);
}

class RingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ring.setClock([this] { return now; });
    ring.setTotal(30);
    ring.setLit(10);
    ring.componentComplete();
  }
  void set(int lit, ZdsCheckInState state) {
    ring.setLit(lit);
    ring.setCheckInStateIndex(static_cast<int>(state));
    ring.applyUpdate();
  }
  struct Ring : ZdsSegmentRingItem {
    using ZdsSegmentRingItem::componentComplete;
  } ring;
  qint64 now = 1000;
};

TEST_F(RingFixture, AcceptedRefillsOverTheStaggeredDuration) {
  set(10, ZdsCheckInState::pending);
  EXPECT_TRUE(ring.cometRunning());
  set(30, ZdsCheckInState::accepted);
  EXPECT_FALSE(ring.cometRunning());
  EXPECT_EQ(ring.litBeforeRefill(), 10);
  EXPECT_EQ(ring.refillDurationMs(), 690);
  EXPECT_TRUE(ring.refillRunning());
  now += 345;
  EXPECT_NEAR(ring.refillValue(), 0.5, 1e-9);
  now += 345;
  EXPECT_FALSE(ring.refillRunning());
  EXPECT_EQ(ring.valueText(), "30/30");
}

TEST_F(RingFixture, AcceptedWithoutNewSegmentsShowsTheCountAtOnce) {
  set(10, ZdsCheckInState::accepted);
  EXPECT_FALSE(ring.refillRunning());
  EXPECT_EQ(ring.refillValue(), 1);
  // A plain change of lit while no refill runs jumps to the new count.
  set(12, ZdsCheckInState::accepted);
  EXPECT_EQ(ring.litBeforeRefill(), 12);
}

TEST_F(RingFixture, OneShakePerEntryIntoFailed) {
  set(10, ZdsCheckInState::failed);
  EXPECT_EQ(ring.shakeCount(), 1);
  set(9, ZdsCheckInState::failed);
  EXPECT_EQ(ring.shakeCount(), 1);
  set(9, ZdsCheckInState::pending);
  set(9, ZdsCheckInState::failed);
  EXPECT_EQ(ring.shakeCount(), 2);
}

TEST_F(RingFixture, CometTravelsOnceEvery900Milliseconds) {
  set(10, ZdsCheckInState::pending);
  EXPECT_EQ(ring.cometValue(), 0);
  now += 450;
  EXPECT_NEAR(ring.cometValue(), 0.5, 1e-9);
  now += 450;
  EXPECT_NEAR(ring.cometValue(), 0, 1e-9);
  now += 225;
  set(10, ZdsCheckInState::idle);
  now += 100;
  EXPECT_NEAR(ring.cometValue(), 0.25, 1e-9);  // stopped where it was
}

TEST(ZdsRingPaintTest, TotalZeroPaintsNothing) {
  ZdsSegmentRingItem ring;
  ring.setSize({216, 216});
  QImage image(216, 216, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  ring.paint(&painter);
  painter.end();
  for (int y = 0; y < 216; ++y) {
    for (int x = 0; x < 216; ++x) ASSERT_EQ(qAlpha(image.pixel(x, y)), 0);
  }
}

TEST(ZdsBrandMarkTest, MeasuresAtSixtyFourAndOnAWideCanvas) {
  const QPainterPath outer = ZdsBrandMarkPainter::outerPath(2);
  EXPECT_EQ(outer.boundingRect(), QRectF(8, 4, 48, 56));
  EXPECT_EQ(ZdsBrandMarkPainter::innerPath(1).elementAt(0).x, 16);
  // 64 px: the dot is 4.2 px in radius at the centre, the outer stroke 3.2 wide.
  QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  ZdsBrandMarkPainter::paint(painter, {64, 64}, QColor::fromRgba(ZdsColors::gold));
  painter.end();
  EXPECT_EQ(image.pixel(32, 32), ZdsColors::gold);
  EXPECT_EQ(image.pixel(32 + 3, 32), ZdsColors::gold);
  EXPECT_EQ(qAlpha(image.pixel(32 + 5, 32)), 0);
  // The outer stroke at the left edge x = 8: covered from 6.4 to 9.6.
  double coverage = 0;
  for (int x = 0; x < 14; ++x) coverage += qAlpha(image.pixel(x, 28)) / 255.0;
  EXPECT_NEAR(coverage, 3.2, 0.1);
  // A 64 × 40 canvas draws at the 40 px scale from the top-left corner.
  QImage wide(64, 40, QImage::Format_ARGB32_Premultiplied);
  wide.fill(Qt::transparent);
  QPainter widePainter(&wide);
  ZdsBrandMarkPainter::paint(widePainter, {64, 40}, Qt::black);
  widePainter.end();
  EXPECT_GT(qAlpha(wide.pixel(20, 20)), 200);  // the dot at (16u, 16u), u = 1.25
  for (int y = 0; y < 40; ++y) {
    for (int x = 41; x < 64; ++x) ASSERT_EQ(qAlpha(wide.pixel(x, y)), 0);
  }
  EXPECT_EQ(ZdsBrandMarkCanvas().color().rgba(), ZdsColors::gold);
}

}  // namespace
}  // namespace zelvane
