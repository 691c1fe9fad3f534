// The particle view's scheduling on a fake clock: steps per frame, the 30 Hz
// timer once settled, the fade and stop after the rest time, resize
// hysteresis, reduced motion, the active flag, the pointer, the reading
// direction and scrolling out of a flickable.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include "app/design/effects/zds_particle_clock_fake.h"
#include "app/design/effects/zds_particles.h"

namespace zelvane {
namespace {

constexpr qint64 frameUs = 16667;

struct View {
  explicit View(QSizeF size = {400, 200}, bool reduced = false) {
    auto fake = std::make_unique<FakeParticleClock>();
    clock = fake.get();
    view.setClock(std::move(fake));
    view.setExtent(136);
    view.setPadding(24);
    view.setReduced(reduced);
    view.setSize(size);
    view.begin();
    view.flushPendingSize();
  }
  // Frames 1/60 s apart until `done` or `limit` frames; returns the count.
  int framesUntil(const std::function<bool()>& done, int limit = 5000) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return i;
      elapsed += frameUs;
      if (!clock->frame(elapsed)) return i;
    }
    return limit;
  }
  ZdsParticles view;
  FakeParticleClock* clock;
  qint64 elapsed = 0;
};

TEST(ZdsParticlesTest, ConfiguresForItsSizeAndStartsTheTicker) {
  View v;
  EXPECT_EQ(v.view.configurations(), 1);
  EXPECT_EQ(v.view.configuredSize(), QSizeF(400, 200));
  EXPECT_GT(v.view.field().count, 500);
  EXPECT_TRUE(v.clock->tickerRunning());
  EXPECT_FALSE(v.clock->timerActive());
}

TEST(ZdsParticlesTest, AViewWithoutWidthOrHeightNeverConfigures) {
  for (const QSizeF size : {QSizeF(0, 200), QSizeF(400, 0), QSizeF(0, 0)}) {
    View v(size);
    EXPECT_EQ(v.view.configurations(), 0);
    EXPECT_EQ(v.view.field().count, 0);
    EXPECT_FALSE(v.clock->tickerRunning());
  }
}

TEST(ZdsParticlesTest, AFrameRunsAtMostFourStepsAndCarriesTheFraction) {
  View v;
  ZdsParticleField& f = v.view.field();
  struct {
    qint64 elapsed;
    std::int64_t steps;
  } const frames[] = {
      {1000, 1},           // the first frame after a start: one step
      {1000 + 100000, 4},  // 100 ms later: 6 frames' worth, 4 steps
      {109000, 0},         // about half a frame
      {118000, 1},         // a little more than the other half
      {118000 + 2 * frameUs, 2},
  };
  for (const auto& frame : frames) {
    const std::int64_t before = f.tick;
    const int repaints = v.view.repaintCount();
    v.clock->frame(frame.elapsed);
    EXPECT_EQ(f.tick - before, frame.steps) << frame.elapsed;
    EXPECT_EQ(v.view.repaintCount() - repaints, frame.steps > 0 ? 1 : 0) << frame.elapsed;
  }
}

TEST(ZdsParticlesTest, SettledFieldMovesToTheThirtyHertzTimerThenFadesAndStops) {
  View v;
  ZdsParticleField& f = v.view.field();
  v.framesUntil([&] { return !v.clock->tickerRunning(); });
  ASSERT_TRUE(f.settled);
  EXPECT_EQ(f.energy, 1);
  ASSERT_TRUE(v.clock->timerActive());
  EXPECT_EQ(v.clock->period, 33334);
  // Each timer tick runs two steps and one repaint.
  const std::int64_t tick = f.tick;
  const int repaints = v.view.repaintCount();
  v.clock->fireTimer();
  EXPECT_EQ(f.tick - tick, 2);
  EXPECT_EQ(v.view.repaintCount() - repaints, 1);
  // After 1 200 settled steps the energy falls over 48 steps to 0, then
  // everything stops with the last frame drawn.
  std::int64_t firstFadeTick = -1;
  int fires = 0;
  while (v.clock->fireTimer() && fires < 2000) {
    ++fires;
    if (firstFadeTick < 0 && f.energyTarget == 0) firstFadeTick = f.tick;
  }
  EXPECT_FALSE(v.view.ticking());
  EXPECT_EQ(f.energy, 0);
  ASSERT_GE(firstFadeTick, 0);
  EXPECT_LE(f.tick - firstFadeTick, 49);
  EXPECT_GE(f.tick - firstFadeTick, 46);
  // A pointer near the mark wakes it: back to frame ticks at full energy.
  const QRectF square = *f.markRect;
  v.view.pointerMoved(square.left() - 20, square.center().y());
  EXPECT_TRUE(v.clock->tickerRunning());
  EXPECT_FALSE(v.clock->timerActive());
  EXPECT_EQ(f.energyTarget, 1);
  EXPECT_EQ(f.pointer, QPointF(square.left() - 20, square.center().y()));
}

TEST(ZdsParticlesTest, RestStartsAfterTwelveHundredSettledSteps) {
  View v;
  ZdsParticleField& f = v.view.field();
  EXPECT_EQ(v.view.restMilliseconds(), 20000);
  v.framesUntil([&] { return f.settled; });
  int steps = 0;
  // Count steps from the first settled one until the energy target drops.
  while (f.energyTarget == 1 && steps < 5000) {
    if (v.clock->tickerRunning()) {
      const std::int64_t before = f.tick;
      v.elapsed += frameUs;
      v.clock->frame(v.elapsed);
      steps += static_cast<int>(f.tick - before);
    } else {
      v.clock->fireTimer();
      steps += 2;
    }
  }
  EXPECT_GE(steps, 1199);
  EXPECT_LE(steps, 1201);
}

TEST(ZdsParticlesTest, APressOrACelebrationBringsBackFrameTicks) {
  View v;
  ZdsParticleField& f = v.view.field();
  v.framesUntil([&] { return v.clock->timerActive(); });
  ASSERT_TRUE(v.clock->timerActive());
  v.view.celebrate();
  EXPECT_EQ(f.celebration, 11);
  EXPECT_TRUE(v.clock->tickerRunning());
  EXPECT_FALSE(v.clock->timerActive());
  v.framesUntil([&] { return v.clock->timerActive(); });
  ASSERT_TRUE(v.clock->timerActive());
  // A press on the mark bursts: the field is unsettled and the timer hands
  // back to the ticker at its next tick.
  v.view.pointerPressed(f.markRect->center().x(), f.markRect->center().y());
  EXPECT_FALSE(f.settled);
  EXPECT_TRUE(v.clock->tickerRunning());
  v.view.pointerReleased();
  EXPECT_FALSE(f.pointer.has_value());
}

TEST(ZdsParticlesTest, PointerOnNearAndFarFromTheMark) {
  View v;
  ZdsParticleField& f = v.view.field();
  f.settle();
  const QRectF s = *f.markRect;  // 136 px: on = 13.6 px out, near = 40 px out
  // Far: ignored and any pointer forgotten.
  f.pointer = QPointF(1, 1);
  v.view.pointerPressed(s.left() - 41, s.center().y());
  EXPECT_FALSE(f.pointer.has_value());
  EXPECT_TRUE(f.settled);
  // Near but off the mark: the pointer is known, nothing is kicked.
  v.view.pointerPressed(s.left() - 20, s.center().y());
  EXPECT_TRUE(f.pointer.has_value());
  EXPECT_EQ(f.pointerAge, 0);
  for (int i = 0; i < f.count; ++i) ASSERT_EQ(f.vx[i], 0);
  // On the mark: kicked.
  v.view.pointerPressed(s.left() - 10, s.center().y());
  double fastest = 0;
  for (int i = 0; i < f.count; ++i) fastest = std::max(fastest, std::hypot(double(f.vx[i]), double(f.vy[i])));
  EXPECT_GE(fastest, 2);
}

TEST(ZdsParticlesTest, SmallResizesKeepTheFieldAndLargerOnesRebuildFromThePlaces) {
  View v;
  ZdsParticleField& f = v.view.field();
  v.framesUntil([&] { return f.tick >= 60; });
  v.view.setSize({402, 208});
  v.view.flushPendingSize();
  EXPECT_EQ(v.view.configurations(), 1);
  EXPECT_EQ(v.view.configuredSize(), QSizeF(400, 200));
  const std::vector<float> x = f.x;
  v.view.setSize({403, 200});
  v.view.flushPendingSize();
  EXPECT_EQ(v.view.configurations(), 2);
  EXPECT_EQ(v.view.configuredSize(), QSizeF(403, 200));
  for (int i = 0; i < std::min<int>(f.count, static_cast<int>(x.size())); ++i) {
    ASSERT_EQ(f.x[i], x[i]);
    ASSERT_EQ(f.delay[i], 0);
  }
  // Only the last of several pending sizes is used.
  v.view.setSize({500, 300});
  v.view.setSize({600, 300});
  v.view.flushPendingSize();
  EXPECT_EQ(v.view.configurations(), 3);
  EXPECT_EQ(v.view.configuredSize(), QSizeF(600, 300));
}

TEST(ZdsParticlesTest, ReducedMotionShowsTheMarkAtOnceAndNeverSchedules) {
  View v({400, 200}, true);
  ZdsParticleField& f = v.view.field();
  EXPECT_TRUE(v.view.still());
  EXPECT_TRUE(f.settled);
  EXPECT_EQ(f.x[0], f.tx[0]);
  EXPECT_FALSE(v.view.ticking());
  EXPECT_EQ(v.clock->tickerStarts, 0);
  v.view.celebrate();
  EXPECT_EQ(f.celebration, 0);
  v.view.pointerPressed(f.markRect->center().x(), f.markRect->center().y());
  EXPECT_EQ(v.clock->tickerStarts, 0);
  // A new coverage settles at once too.
  v.view.setCoverage(0.5);
  v.view.applyUpdate();
  EXPECT_EQ(f.lockedCount(), static_cast<int>(std::round(f.count * 0.5)));
  EXPECT_TRUE(f.settled);
  EXPECT_EQ(v.clock->tickerStarts, 0);
  // Motion coming back wakes it.
  v.view.setReduced(false);
  EXPECT_TRUE(v.clock->tickerRunning());
}

TEST(ZdsParticlesTest, AStoppedViewWakesWhenTheApplicationResumes) {
  View v;
  v.view.setRestMicroseconds(100000);  // 100 ms: six settled steps
  EXPECT_EQ(v.view.restMilliseconds(), 100);
  ZdsParticleField& f = v.view.field();
  v.framesUntil([&] { return !v.view.ticking(); });
  while (v.clock->fireTimer()) {
  }
  ASSERT_FALSE(v.view.ticking());
  EXPECT_EQ(f.energy, 0);
  // Other application states change nothing; becoming active again wakes.
  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_FALSE(v.view.ticking());
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(v.clock->tickerRunning());
  EXPECT_EQ(f.energyTarget, 1);
}

TEST(ZdsParticlesTest, ZeroRestIsStill) {
  View v;
  v.view.setRestMicroseconds(0);
  EXPECT_TRUE(v.view.still());
  EXPECT_FALSE(v.view.ticking());
  EXPECT_TRUE(v.view.field().settled);
}

TEST(ZdsParticlesTest, DisablingTickersStopsAndEnablingWakes) {
  View v;
  ASSERT_TRUE(v.clock->tickerRunning());
  v.view.setActive(false);
  EXPECT_FALSE(v.view.ticking());
  v.view.celebrate();
  EXPECT_EQ(v.view.field().celebration, 0);
  v.view.setActive(true);
  EXPECT_TRUE(v.clock->tickerRunning());
}

TEST(ZdsParticlesTest, ChangingTheReadingDirectionMirrorsTheMarkAtOnce) {
  View v;
  EXPECT_EQ(v.view.field().markRect->left(), 240);
  v.view.setRightToLeft(true);
  EXPECT_EQ(v.view.configurations(), 2);
  EXPECT_EQ(v.view.field().markRect->left(), 24);
}

TEST(ZdsParticlesTest, ANewMarkOrStyleRebuildsAndIntensityOnlyRepaints) {
  View v;
  v.view.setShapeIndex(static_cast<int>(ZdsParticleShape::key));
  v.view.applyUpdate();
  EXPECT_EQ(v.view.configurations(), 2);
  EXPECT_EQ(v.view.field().shape, ZdsParticleShape::key);
  v.view.setPalette({QColor(Qt::red)});
  v.view.applyUpdate();
  EXPECT_EQ(v.view.configurations(), 3);
  EXPECT_EQ(v.view.field().palette(), std::vector<QRgb>{0xFFFF0000});
  const int repaints = v.view.repaintCount();
  v.view.setIntensity(0.5);
  v.view.applyUpdate();
  EXPECT_EQ(v.view.configurations(), 3);
  EXPECT_EQ(v.view.field().intensity, 0.5);
  EXPECT_EQ(v.view.repaintCount(), repaints + 1);
}

TEST(ZdsParticlesTest, ScrollingOutOfAFlickableStopsAndBackWakes) {
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  component.setData(R"(import QtQuick
import Zelvane
Flickable {
    width: 400; height: 300; contentHeight: 2000
    ZdsParticles { objectName: "particles"; y: 0; width: 400; height: 200; extent: 136; padding: 24 }
})",
                    QUrl());
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  auto* view = root->findChild<ZdsParticles*>("particles");
  ASSERT_NE(view, nullptr);
  auto fake = std::make_unique<FakeParticleClock>();
  FakeParticleClock* clock = fake.get();
  view->setClock(std::move(fake));
  view->flushPendingSize();
  ASSERT_EQ(view->configurations(), 1);
  view->celebrate();
  ASSERT_TRUE(clock->tickerRunning());
  ASSERT_EQ(view->field().celebration, 11);
  // 15 of 200 pixels visible (7.5 %): out.
  root->setProperty("contentY", 185);
  EXPECT_TRUE(view->scrolledOut());
  EXPECT_FALSE(clock->tickerRunning());
  EXPECT_EQ(view->field().celebration, 0);
  // 30 of 200 (15 %): visible again.
  root->setProperty("contentY", 170);
  EXPECT_FALSE(view->scrolledOut());
  EXPECT_TRUE(clock->tickerRunning());
  // Exactly 20 pixels (10 %) is still in.
  root->setProperty("contentY", 180);
  EXPECT_FALSE(view->scrolledOut());
}

}  // namespace
}  // namespace zelvane
