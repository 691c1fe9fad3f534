// The living card's cost: one fixed step of a particle field at the 640
// particle budget (settled, with the pointer pushing, and during a
// celebration), and one painter frame of it into a card-sized image.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "app/design/effects/zds_living_card.h"
#include "app/design/effects/zds_particle_painter.h"

namespace zelvane {
namespace {

ZdsParticleMark cardMark(ZdsParticleShape shape) {
  ZdsParticleMark mark;
  mark.shape = shape;
  mark.extent = 168;
  mark.padding = ZdsDirectionalInsets::all(24);
  return mark;
}

// A pointer-ramp hero card's field, flown in and settled.
ZdsParticleField cardField(ZdsParticleShape shape) {
  ZdsParticleField field;
  field.configure(ZdsEffects::particleBudget, false, false, cardMark(shape), QSizeF(420, 216), false,
                  ZdsLivingCardRules::style(ZdsUrgency::normal), 7);
  for (int i = 0; i < 400; ++i) field.step();
  return field;
}

void FieldStep(benchmark::State& state) {
  ZdsParticleField field = cardField(static_cast<ZdsParticleShape>(state.range(0)));
  if (state.range(1) == 1) {
    field.pointer = field.markRect->center();
  }
  for (auto _ : state) {
    if (state.range(1) == 1) field.pointerAge = 0;
    if (state.range(1) == 2 && field.celebration == 0) field.celebrate();
    field.step();
    benchmark::DoNotOptimize(field.x.data());
  }
  state.counters["particles"] = field.count;
}
// (shape, 0 settled / 1 pointer / 2 celebrating)
BENCHMARK(FieldStep)->Args({0, 0})->Args({0, 1})->Args({0, 2})->Args({4, 0})->Args({3, 0})->Unit(
    benchmark::kMicrosecond);

void PainterFrame(benchmark::State& state) {
  ZdsParticleField field = cardField(ZdsParticleShape::shield);
  ZdsParticleStyle style = ZdsLivingCardRules::style(ZdsUrgency::normal);
  if (state.range(0) == 1) style.glow.reset();
  QImage image(420, 216, QImage::Format_ARGB32_Premultiplied);
  ZdsParticlePainter painter(&field, style);
  for (auto _ : state) {
    image.fill(Qt::transparent);
    QPainter p(&image);
    painter.paint(p);
    p.end();
    field.tick += 1;  // the twinkle moves dots between buckets
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["calls"] = painter.lastDrawCalls();
}
// (0 with the glow, 1 the dots alone)
BENCHMARK(PainterFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void Bucketize(benchmark::State& state) {
  ZdsParticleField field = cardField(ZdsParticleShape::shield);
  for (auto _ : state) {
    field.bucketize();
    field.tick += 1;
    benchmark::DoNotOptimize(field.points.data());
  }
}
BENCHMARK(Bucketize)->Unit(benchmark::kMicrosecond);

void Configure(benchmark::State& state) {
  ZdsParticleField field;
  const ZdsParticleMark mark = cardMark(ZdsParticleShape::shield);
  const ZdsParticleStyle style = ZdsLivingCardRules::style(ZdsUrgency::normal);
  for (auto _ : state) {
    field.configure(ZdsEffects::particleBudget, false, false, mark, QSizeF(420, 216), false, style, 7);
    benchmark::DoNotOptimize(field.count);
  }
}
BENCHMARK(Configure)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelvane

int main(int argc, char** argv) {
  // Glyph paths and painting need a GUI application; no window is opened.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
