// Start of the program to its first frame under a private Xvfb display: each
// iteration starts the program Zelvane anew and measures from the start of
// the process to the arrival of its "first frame shown" diagnostic line; then
// the program is stopped. With argument 0 every start gets a fresh sandbox
// (home, data and runtime folders: no shader or other per-user cache, as on a
// first start); with 1 the starts share one sandbox, as later starts of a
// user do.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <memory>

#include "runner/host_process_test_support.h"

namespace zelvane {
namespace {

void BM_ColdStartToFirstFrame(benchmark::State& state) {
  XvfbDisplay xvfb;
  if (xvfb.display().isEmpty()) {
    state.SkipWithError("Xvfb is not installed or did not start");
    return;
  }
  const bool shared = state.range(0) == 1;
  std::unique_ptr<QTemporaryDir> kept;
  for (auto _ : state) {
    if (!shared || !kept) kept = std::make_unique<QTemporaryDir>();
    QTemporaryDir& sandbox = *kept;
    const QProcessEnvironment environment = SandboxEnvironment(sandbox.path(), xvfb.display());
    QElapsedTimer timer;
    timer.start();
    ProgramRun program(QStringLiteral(ZELVANE_PROGRAM_FILE), {}, environment);
    const bool shown = program.waitForLine(QStringLiteral("first frame shown"), 30000).has_value();
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    program.stop();
    if (!shown) {
      state.SkipWithError("the program showed no first frame");
      return;
    }
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_ColdStartToFirstFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace zelvane

int main(int argc, char** argv) {
  // The program under test gets its own Xvfb display; this process only
  // waits for it and needs no display of its own.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
