// The particle field without any view: the generator, the mark square,
// sampling and configuration, the integrator and its settle, burst, pointer
// and celebration rules, and the hit tests.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

#include "app/core/errors.h"
#include "app/design/effects/zds_particle_field.h"

namespace zelvane {
namespace {

// Drives a particle field directly, with no view. The tests build one through configured(),
// advance it with run() or step(), and read the public arrays and flags afterwards. Most start
// from a 136 px mark on a 400 × 200 view with seed 7, so exact numbers such as the square (240,
// 32, 136, 136) can be worked out by hand. A still configuration gives dots at rest, which lets a
// burst or celebration be measured from a known state; a moving one exercises the fly-in. Other
// tests compare two equally seeded fields, so they rely on the same calls being made in the same
// order.
constexpr double tau = 2 * std::numbers::pi;

// Three palette colours make later counts checkable: three times the six opacity steps gives the
// 18 entries expected in colours.
ZdsParticleStyle gold() { return {{0xFFC9A961, 0xFFD9BC78, 0xFFB8934D}, 0x47C9A961}; }

// With padding 24, a 200 px high view leaves 200 − 48 = 152 px, more than the extent of 136, so
// the extent decides the size. The square's left edge is then 400 − 24 − 136 = 240 and its top
// (200 − 136) / 2 = 32.
ZdsParticleMark markOf(ZdsParticleShape shape, double extent = 136) {
  ZdsParticleMark mark;
  mark.shape = shape;
  mark.extent = extent;
  mark.padding = ZdsDirectionalInsets::all(24);
  return mark;
}

// Coverage is set before configure() because a still configuration places the dots at once and
// needs to know which are locked and which are free.
ZdsParticleField configured(ZdsParticleShape shape = ZdsParticleShape::shield, bool still = false,
                            double coverage = 1) {
  ZdsParticleField field;
  field.coverage = coverage;
  field.configure(ZdsEffects::particleBudget, false, false, markOf(shape), QSizeF(400, 200), still, gold(), 7);
  return field;
}

double distance(double ax, double ay, QPointF b) { return std::hypot(ax - b.x(), ay - b.y()); }

// Angle of a target around the centre, from 0 at 12 o'clock and growing clockwise. Passing dx
// first and −dy second to atan2 turns the axis upwards, as y grows downwards: a target due right
// gives π/2. Targets on the left come out negative and gain a full turn, so due left is −π/2 + 2π
// = 3π/2.
double angleOf(const ZdsParticleField& f, int i) {
  double a = std::atan2(f.tx[i] - f.centre.x(), -(f.ty[i] - f.centre.y()));
  return a < 0 ? a + tau : a;
}

void run(ZdsParticleField& field, int steps) {
  for (int i = 0; i < steps; ++i) field.step();
}

TEST(ZdsParticleRandomTest, SameSeedSameDrawsAndDrawsStayInRange) {
  ZdsParticleRandom a(7), b(7), c(8);
  bool differs = false;
  for (int i = 0; i < 1000; ++i) {
    const double u = a.nextDouble();
    EXPECT_EQ(u, b.nextDouble());
    differs |= u != c.nextDouble();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
    const std::uint32_t k = a.nextInt(5);
    EXPECT_EQ(k, b.nextInt(5));
    // The result is dropped on purpose: c must make the same sequence of calls as a and b, so that
    // each nextDouble() is compared with its counterpart.
    c.nextInt(5);
    EXPECT_LT(k, 5u);
  }
  EXPECT_TRUE(differs);
  // Every value below n turns up, and the mean of u is near 1/2.
  ZdsParticleRandom d(0);
  std::set<std::uint32_t> seen;
  double sum = 0;
  for (int i = 0; i < 4000; ++i) {
    seen.insert(d.nextInt(7));
    sum += d.nextDouble();
  }
  EXPECT_EQ(seen.size(), 7u);
  // The mean of 4000 uniform draws has a standard deviation of about 0.289 / √4000 = 0.0046, so
  // 0.03 is a wide margin, and the fixed seed makes the outcome repeatable.
  EXPECT_NEAR(sum / 4000, 0.5, 0.03);
}

// Without an anchor the padding limits the square: a height of 120 leaves 120 − 48 = 72, placed at
// x = 400 − 24 − 72 = 304. With an anchor the square is centred on it and only the view's shorter
// side limits it: a height of 100 gives a 100 px square that touches the top edge, with no padding
// kept.
TEST(ZdsParticleFieldTest, MarkSquareSitsAtTheEndOrOnTheAnchor) {
  struct {
    const char* name;
    QSizeF size;
    double extent;
    bool rightToLeft;
    std::optional<QPointF> anchor;
    QRectF expected;
  } const cases[] = {
      {"centre-end, left to right", {400, 200}, 136, false, std::nullopt, {240, 32, 136, 136}},
      {"centre-end, right to left", {400, 200}, 136, true, std::nullopt, {24, 32, 136, 136}},
      {"limited by the padded height", {400, 120}, 136, false, std::nullopt, {304, 24, 72, 72}},
      {"on an anchor", {400, 200}, 136, false, QPointF(100, 90), {32, 22, 136, 136}},
      {"an anchor limits by the shorter side", {400, 100}, 136, false, QPointF(100, 50), {50, 0, 100, 100}},
  };
  for (const auto& c : cases) {
    ZdsParticleMark mark = markOf(ZdsParticleShape::shield, c.extent);
    mark.anchor = c.anchor;
    const auto rect = ZdsParticleField::computeMarkRect(c.size, mark, c.rightToLeft);
    ASSERT_TRUE(rect) << c.name;
    EXPECT_EQ(*rect, c.expected) << c.name;
  }
}

TEST(ZdsParticleFieldTest, SameConfigurationGivesTheSameField) {
  for (const auto shape : {ZdsParticleShape::shield, ZdsParticleShape::heirs, ZdsParticleShape::pulse}) {
    const ZdsParticleField a = configured(shape), b = configured(shape);
    ASSERT_GT(a.count, 0);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.tx, b.tx);
    EXPECT_EQ(a.ty, b.ty);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.delay, b.delay);
    EXPECT_EQ(a.paletteIndex, b.paletteIndex);
    EXPECT_EQ(a.large, b.large);
    EXPECT_EQ(a.phase, b.phase);
  }
  // Another seed moves the dots.
  ZdsParticleField other;
  // Only the seed differs from configured(), so a difference in the targets can come from nothing
  // but the random draws.
  other.configure(640, false, false, markOf(ZdsParticleShape::shield), QSizeF(400, 200), false, gold(), 8);
  EXPECT_NE(other.tx, configured().tx);
}

TEST(ZdsParticleFieldTest, SamplesAboutTheBudgetOnTheMark) {
  // The loop casts plain numbers to shapes, so a shape with a value above 6 is not covered until
  // this bound is raised.
  for (int shape = 0; shape <= 6; ++shape) {
    const ZdsParticleField f = configured(static_cast<ZdsParticleShape>(shape));
    // The heirs' large discs take at most one dot per 7 px², so that mark
    // gets fewer than the budget.
    EXPECT_GT(f.count, shape == static_cast<int>(ZdsParticleShape::heirs) ? 640 * 0.5 : 640 * 0.8) << shape;
    EXPECT_LT(f.count, 640 * 1.25) << shape;
    // Every target lies in the mark square (grown by the jitter and half a stroke).
    const QRectF around = f.markRect->adjusted(-8, -8, 8, 8);
    for (int i = 0; i < f.count; ++i) EXPECT_TRUE(around.contains(QPointF(f.tx[i], f.ty[i]))) << shape << " " << i;
    EXPECT_EQ(f.colours.size(), 18u);
    // Entry 1 is the first colour at opacity 0.2, hence alpha 0.2 × 255 = 51; entry 0 is the same
    // colour at opacity 0.
    EXPECT_EQ(f.colours[1], QColor::fromRgba(qRgba(0xC9, 0xA9, 0x61, 51)));
  }
}

// The two limits meet in the seal's small dots: one sample per 7 px² would give π × 2.125² / 7 ≈
// 2, yet the minimum of three wins. The test depends on emission order, with the dots' samples
// after those of the strokes.
TEST(ZdsParticleFieldTest, DotsGetAtLeastThreeAndAtMostOneSamplePerSevenSquarePixels) {
  const QRectF rect(0, 0, 136, 136);
  // The seal's twelve small dots (2.125 px) come last, three samples each,
  // each on its disc.
  ZdsParticleRandom random(7);
  const auto seal = ZdsParticleField::sample(markOf(ZdsParticleShape::seal), rect, random, 640);
  const auto dots = ZdsParticleGeometry::of(markOf(ZdsParticleShape::seal)).dots;
  // Guards the index below: size() is unsigned, so subtracting 36 from a shorter list would wrap
  // round to a huge index.
  ASSERT_GT(seal.size(), 36u);
  for (int k = 0; k < 12; ++k) {
    const QPointF c = dots[k].centre * 136;
    for (int j = 0; j < 3; ++j) {
      const QPointF p = seal[seal.size() - 36 + 3 * k + j];
      EXPECT_LE(std::hypot(p.x() - c.x(), p.y() - c.y()), dots[k].radius * 136 + 1e-9) << k;
    }
  }
  // The heirs' owner disc (10.2 px) is capped at round(π × 10.2² / 7) = 47.
  ZdsParticleRandom again(7);
  const auto heirs = ZdsParticleField::sample(markOf(ZdsParticleShape::heirs), rect, again, 640);
  const QPointF owner(68, 27.2);
  int onOwner = 0;
  for (const QPointF& p : heirs) onOwner += std::hypot(p.x() - owner.x(), p.y() - owner.y()) <= 10.2 + 1e-9 ? 1 : 0;
  EXPECT_GE(onOwner, 47);
  // Links begin 0.01 of the square, 1.36 px, outside the owner's disc, so a few of their scattered
  // samples can fall inside it and are allowed for here.
  EXPECT_LE(onOwner, 47 + 12);  // a few link samples start near the owner
}

// Coverage and the fly-in sweep both go by index, so they look clockwise only while the targets
// are sorted this way. Equal angles are allowed. The end checks, 0.1 rad or about 6° either side
// of 12 o'clock, show that the dots go round the whole circle.
TEST(ZdsParticleFieldTest, TargetsRunClockwiseFromTwelveOClock) {
  const ZdsParticleField f = configured();
  for (int i = 1; i < f.count; ++i) ASSERT_LE(angleOf(f, i - 1), angleOf(f, i)) << i;
  EXPECT_LT(angleOf(f, 0), 0.1);
  EXPECT_GT(angleOf(f, f.count - 1), tau - 0.1);
}

TEST(ZdsParticleFieldTest, FirstConfigurationFliesInAlongAClockwiseSweep) {
  const ZdsParticleField f = configured();
  EXPECT_EQ(f.tick, 0);
  EXPECT_FALSE(f.settled);
  for (int i = 0; i < f.count; ++i) {
    // A dot's delay is its share of a 30-step sweep plus a random part below 20. Dot 300 of 600
    // would thus start between steps 15 and 35.
    const double sweep = double(i) / f.count * 30;
    EXPECT_GE(f.delay[i], sweep - 1e-4);
    EXPECT_LT(f.delay[i], sweep + 20);
    EXPECT_EQ(f.gain[i], 0);
    EXPECT_EQ(f.vx[i], 0);
    // From 1.1 to 1.35 times the target's distance, give or take 3 px of jitter.
    const double target = distance(f.tx[i], f.ty[i], f.centre);
    const double start = distance(f.x[i], f.y[i], f.centre);
    // Jitter of 3 px on both axes shifts a dot by up to 3√2 ≈ 4.24 px, which the 4.3 covers.
    EXPECT_GE(start, target * 1.1 - 4.3) << i;
    EXPECT_LE(start, target * 1.35 + 4.3) << i;
  }
}

TEST(ZdsParticleFieldTest, KeepingPositionsGlidesTheOldDotsAtOnce) {
  ZdsParticleField f = configured();
  run(f, 40);
  // Copied first, because configure() rewrites the field's own arrays.
  const std::vector<float> oldX = f.x, oldY = f.y;
  const int oldCount = f.count;
  f.configure(640, false, true, markOf(ZdsParticleShape::key), QSizeF(400, 200), false, gold(), 7);
  ASSERT_GT(f.count, 0);
  for (int i = 0; i < f.count; ++i) {
    // Old dots are reused by index: they keep their place and start gliding with a small gain and
    // no delay. Indices beyond the old count have no earlier position, so they fly in with the
    // usual sweep.
    if (i < oldCount) {
      EXPECT_EQ(f.x[i], oldX[i]);
      EXPECT_EQ(f.y[i], oldY[i]);
      EXPECT_FLOAT_EQ(f.gain[i], 0.004f);
      EXPECT_EQ(f.delay[i], 0);
    } else {
      EXPECT_EQ(f.gain[i], 0);
      EXPECT_GE(f.delay[i], double(i) / f.count * 30 - 1e-4);
    }
  }
}

TEST(ZdsParticleFieldTest, StillConfigurationIsFormedAndSettledAtOnce) {
  const ZdsParticleField f = configured(ZdsParticleShape::seal, true, 0.6);
  EXPECT_TRUE(f.settled);
  // The tick is put far past any fly-in delay, which stays below 30 + 20 = 50 steps, so each dot
  // counts as started.
  EXPECT_EQ(f.tick, 100000);
  const int locked = f.lockedCount();
  for (int i = 0; i < f.count; ++i) {
    if (i < locked) {
      EXPECT_EQ(f.x[i], f.tx[i]);
      EXPECT_EQ(f.y[i], f.ty[i]);
    } else {
      EXPECT_NEAR(distance(f.x[i], f.y[i], f.centre), f.orbitRadius[i], 1e-3);
    }
    EXPECT_FLOAT_EQ(f.gain[i], 0.02f);
  }
}

TEST(ZdsParticleFieldTest, CoverageLocksTheFirstDotsInClockwiseOrder) {
  ZdsParticleField f = configured(ZdsParticleShape::shield, false, 0.6);
  EXPECT_EQ(f.lockedCount(), static_cast<int>(std::round(0.6 * f.count)));
  // 900 steps are 15 seconds of simulated time.
  run(f, 900);
  EXPECT_TRUE(f.settled);  // the free dots do not hold it back
  const int locked = f.lockedCount();
  const double w = f.markWidth;
  for (int i = 0; i < f.count; ++i) {
    const double r = distance(f.x[i], f.y[i], f.centre);
    if (i < locked) {
      // For the 136 px square the tolerance is max(1.632, 1.5) = 1.632 px; the 1.5 px floor takes
      // over for marks narrower than 125 px.
      EXPECT_LT(distance(f.x[i], f.y[i], QPointF(f.tx[i], f.ty[i])), std::max(0.012 * w, 1.5)) << i;
    } else {
      // Free dots circle outside the mark, here between 68 and 102 px from the centre.
      EXPECT_GT(r, 0.5 * w) << i;
      EXPECT_LT(r, 0.75 * w) << i;
    }
  }
  // Locking rounds halves away from zero.
  ZdsParticleField half;
  // Only count and coverage are set, as the result depends on nothing else: 0.5 × 5 = 2.5 rounds
  // to 3. Coverage outside 0 to 1 is clamped, so 1.7 locks all five and −1 locks none.
  half.count = 5;
  half.coverage = 0.5;
  EXPECT_EQ(half.lockedCount(), 3);
  half.coverage = 1.7;
  EXPECT_EQ(half.lockedCount(), 5);
  half.coverage = -1;
  EXPECT_EQ(half.lockedCount(), 0);
}

TEST(ZdsParticleFieldTest, ADotThatHasNotStartedStaysPutAndHoldsBackSettling) {
  ZdsParticleField f = configured();
  const int last = f.count - 1;
  const float x = f.x[last];
  // The last dot's sweep share alone is just under 30 steps, 29.95 with 640 dots, so after 29
  // steps it is still waiting whatever its random part. Its position is compared exactly because
  // nothing may have touched it.
  run(f, 29);
  EXPECT_EQ(f.x[last], x);
  EXPECT_FALSE(f.settled);
}

TEST(ZdsParticleFieldTest, BurstKicksOnlyTheDotsWithinOneMarkWidth) {
  ZdsParticleField f = configured(ZdsParticleShape::shield, true);
  // A point near one corner leaves dots on both sides of the limit: the opposite corner is 126√2 ≈
  // 178 px away, beyond the mark width of 136.
  const QPointF at(f.markRect->left() + 10, f.markRect->top() + 10);
  f.burst(at);
  EXPECT_FALSE(f.settled);
  int kicked = 0, spared = 0;
  for (int i = 0; i < f.count; ++i) {
    // No step runs between the burst and this reading, and the still field had no speed, so this
    // is the bare kick.
    const double speed = std::hypot(f.vx[i], f.vy[i]);
    if (distance(f.x[i], f.y[i], at) <= f.markWidth) {
      EXPECT_GE(speed, 2 - 1e-5);
      EXPECT_LE(speed, 7 + 1e-5);
      EXPECT_LE(f.gain[i], 0.006f);
      ++kicked;
    } else {
      EXPECT_EQ(speed, 0);
      EXPECT_FLOAT_EQ(f.gain[i], 0.02f);
      ++spared;
    }
  }
  EXPECT_GT(kicked, 100);
  EXPECT_GT(spared, 10);
  // The same burst at the same tick kicks the same way.
  ZdsParticleField g = configured(ZdsParticleShape::shield, true);
  g.burst(at);
  EXPECT_EQ(g.vx, f.vx);
  // Without a mark width nothing happens.
  ZdsParticleField empty;
  empty.burst(at);
  EXPECT_FALSE(empty.settled);
  EXPECT_EQ(empty.count, 0);
}

TEST(ZdsParticleFieldTest, PointerPushesUntilItIsForgottenAfterThirtySteps) {
  ZdsParticleField f = configured(ZdsParticleShape::shield, true);
  const QPointF at = f.markRect->center();
  f.pointer = at;
  // The age counts steps since the pointer was last set. It survives 30 steps and is dropped on
  // the 31st; until then it also keeps the field from settling.
  f.pointerAge = 0;
  run(f, 30);
  EXPECT_TRUE(f.pointer.has_value());
  EXPECT_FALSE(f.settled);
  // The dots near the pointer have been pushed away.
  int moved = 0;
  for (int i = 0; i < f.lockedCount(); ++i) {
    // Counts dots that belong within 30 px of the pointer but now sit over 2 px farther from it
    // than their targets do.
    if (distance(f.tx[i], f.ty[i], at) < 30 && distance(f.x[i], f.y[i], at) > distance(f.tx[i], f.ty[i], at) + 2) {
      ++moved;
    }
  }
  EXPECT_GT(moved, 5);
  f.step();
  EXPECT_FALSE(f.pointer.has_value());
  run(f, 600);
  EXPECT_TRUE(f.settled);
}

TEST(ZdsParticleFieldTest, CelebrationGathersForTenStepsThenBlooms) {
  ZdsParticleField f = configured(ZdsParticleShape::shield, true);
  const auto meanDistance = [&] {
    double sum = 0;
    for (int i = 0; i < f.count; ++i) sum += distance(f.x[i], f.y[i], f.centre);
    return sum / f.count;
  };
  const double before = meanDistance();
  f.celebrate();
  // Eleven is ten gathering steps plus one for the bloom: the counter reads 10 after the first
  // step, 1 after the tenth, and the bloom comes as it reaches 0.
  EXPECT_EQ(f.celebration, 11);
  EXPECT_FALSE(f.settled);
  for (int s = 1; s <= 10; ++s) {
    const double previous = meanDistance();
    f.step();
    EXPECT_EQ(f.celebration, 11 - s);
    EXPECT_LT(meanDistance(), previous) << s;
    EXPECT_FALSE(f.settled);
  }
  EXPECT_LT(meanDistance(), before);
  f.step();  // the eleventh: the bloom
  EXPECT_EQ(f.celebration, 0);
  int outward = 0;
  for (int i = 0; i < f.count; ++i) {
    const double dx = f.x[i] - f.centre.x(), dy = f.y[i] - f.centre.y();
    const double speed = std::hypot(f.vx[i], f.vy[i]);
    // A positive dot product of the offset from the centre and the velocity means that the dot is
    // moving outwards.
    if (dx * f.vx[i] + dy * f.vy[i] > 0 && speed > 3) ++outward;
  }
  EXPECT_GT(outward, f.count * 9 / 10);
  run(f, 900);
  EXPECT_TRUE(f.settled);
}

TEST(ZdsParticleFieldTest, CancellingDuringTheGatheringReturnsWithoutABloom) {
  ZdsParticleField f = configured(ZdsParticleShape::shield, true);
  f.celebrate();
  run(f, 5);
  // The copy is taken five steps into the gathering, so both fields share one state and differ
  // only by the cancellation. Six more steps bring the copy to its eleventh, the bloom.
  ZdsParticleField bloomed = f;
  f.cancelCelebration();
  run(f, 6);
  run(bloomed, 6);
  // A bloom drops every gain to 0.003 (it then grows by 0.0013 a step).
  EXPECT_EQ(f.celebration, 0);
  EXPECT_EQ(bloomed.celebration, 0);
  for (int i = 0; i < f.count; ++i) {
    ASSERT_FLOAT_EQ(f.gain[i], 0.02f) << i;
    // The bloom's own step already adds one growth, so the gain reads 0.0043 and not 0.003.
    ASSERT_FLOAT_EQ(bloomed.gain[i], 0.003f + 0.0013f) << i;
  }
  run(f, 600);
  EXPECT_TRUE(f.settled);
}

TEST(ZdsParticleFieldTest, OrbitKeepsTurningAndStillSettles) {
  ZdsParticleField f = configured(ZdsParticleShape::orbit);
  run(f, 600);
  EXPECT_TRUE(f.settled);
  const double rotation = f.rotation;
  f.step();
  EXPECT_NEAR(f.rotation - rotation, 0.004, 1e-12);
  EXPECT_TRUE(f.settled);
  // The dots follow their rotated targets: dot 0 is no longer at its target.
  EXPECT_GT(distance(f.x[0], f.y[0], QPointF(f.tx[0], f.ty[0])), 5);
}

TEST(ZdsParticleFieldTest, EnergyFallsOverFortyEightStepsAndFreezesTheMotion) {
  ZdsParticleField f = configured(ZdsParticleShape::shield, true, 0.5);
  f.energyTarget = 0;
  // Energy drops by 1/48 a step, so 1/48 is left after 47. The next check wants exactly 0, so
  // rounding must not leave a remainder. Waking is faster, at 1/12 a step.
  run(f, 47);
  EXPECT_GT(f.energy, 0);
  f.step();
  EXPECT_EQ(f.energy, 0);
  const double rotation = f.rotation, wander = f.wander;
  // The springs need time to stop after the orbit points freeze, so positions are recorded only
  // after 300 steps and compared 50 steps later.
  run(f, 300);
  const std::vector<float> x = f.x;
  run(f, 50);
  EXPECT_EQ(f.rotation, rotation);
  EXPECT_EQ(f.wander, wander);
  // The free dots have come to rest on their frozen orbit points.
  for (int i = f.lockedCount(); i < f.count; ++i) ASSERT_NEAR(f.x[i], x[i], 0.01) << i;
  // Twelve steps wake it fully.
  f.energyTarget = 1;
  run(f, 11);
  EXPECT_LT(f.energy, 1);
  f.step();
  EXPECT_NEAR(f.energy, 1, 1e-12);
}

TEST(ZdsParticleFieldTest, HitTestsUseTheGrownSquareWithoutItsRightAndBottomEdges) {
  const ZdsParticleField f = configured();  // square (240, 32, 136, 136)
  // The square grows by 13.6 px for a hit on the mark and 40 px for one near it. The left edge at
  // 226.4 counts as inside, while the right edge at 389.6 does not and 389.59 does.
  const double on = 0.1 * 136, near = 40;   // max(0.22 × 136, 40)
  struct {
    QPointF p;
    bool onMark, nearMark;
  } const cases[] = {
      {{240 - on, 32 - on}, true, true}, {{240 - on - 0.01, 100}, false, true},   {{376 + on - 0.01, 100}, true, true},
      {{376 + on, 100}, false, true},    {{300, 168 + on}, false, true},          {{240 - near, 100}, false, true},
      {{376 + near, 100}, false, false}, {{300, 32 - near - 0.01}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.isOnMark(c.p), c.onMark) << c.p.x() << "," << c.p.y();
    EXPECT_EQ(f.isNearMark(c.p), c.nearMark) << c.p.x() << "," << c.p.y();
  }
  const ZdsParticleField none;
  EXPECT_FALSE(none.isOnMark({0, 0}));
  EXPECT_FALSE(none.isNearMark({0, 0}));
}

TEST(ZdsParticleFieldTest, AnEmptyPaletteIsRefusedAndLeavesTheFieldAsItWas) {
  ZdsParticleField f = configured();
  const int count = f.count;
  try {
    // The palette must be checked before anything is written: the count and shape below still have
    // to be those of the shield.
    f.configure(640, false, false, markOf(ZdsParticleShape::key), QSizeF(400, 200), false, {{}, std::nullopt}, 7);
    FAIL() << "no error";
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "Invalid argument(s) (style): the palette needs at least one colour");
  }
  EXPECT_EQ(f.count, count);
  EXPECT_EQ(f.shape, ZdsParticleShape::shield);
}

TEST(ZdsParticleFieldTest, ConfigurationKeepsEnergyPointerAndCoverage) {
  ZdsParticleField f = configured(ZdsParticleShape::shield, false, 0.4);
  // These values differ from the defaults of 1, 1 and no pointer, as does the coverage of 0.4, so
  // a configure() that reset one of them would be noticed.
  f.energy = 0.25;
  f.energyTarget = 0;
  f.pointer = QPointF(1, 2);
  f.configure(640, false, true, markOf(ZdsParticleShape::key), QSizeF(400, 200), false, gold(), 7);
  EXPECT_EQ(f.energy, 0.25);
  EXPECT_EQ(f.energyTarget, 0);
  EXPECT_EQ(f.pointer, QPointF(1, 2));
  EXPECT_EQ(f.coverage, 0.4);
  EXPECT_EQ(f.shape, ZdsParticleShape::key);
}

}  // namespace
}  // namespace zelvane
