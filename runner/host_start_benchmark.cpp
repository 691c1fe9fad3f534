// Start of the program to its first frame under a private Xvfb display: each
// iteration starts the program Zelvane anew and measures from the start of
// the process to the arrival of its "first frame shown" diagnostic line; then
// the program is stopped. With argument 0 every start gets a fresh sandbox
// (home, data and runtime folders: no shader or other per-user cache, as on a
// first start); with 1 the starts share one sandbox, as later starts of a
// user do. The second argument 1 holds the program on Qt Quick's OpenGL
// path (QSG_RHI_BACKEND=opengl) instead of the backend it chooses.
//
// The program's first screen needs the session admission, which this build
// takes from logind (without it the window stays on the loading view), so
// the start to the decided screen is measured with the development build
// (build-local-services/, `scripts/run --local-services` builds it) against
// one zelvane-local-services on its fixed ports: each start a fresh profile,
// measured to "decided screen shown" (the first frame drawn after the root
// view decided its first screen), with the first frame and the peak memory
// 2.5 s after the start as counters.
//
// Without logind the program stays on its loading view, whose spinner turns:
// the processor time it takes there over 30 s is the cost of the spinner.
// Argument 0 lets the program choose its scene graph backend; argument 1
// holds it on Qt Quick's OpenGL path (QSG_RHI_BACKEND=opengl), as before the
// program chose.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "runner/host_process_test_support.h"
#include "runner/startup/host_log.h"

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
    QProcessEnvironment environment = SandboxEnvironment(sandbox.path(), xvfb.display());
    if (state.range(1) == 1) environment.insert("QSG_RHI_BACKEND", "opengl");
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
BENCHMARK(BM_ColdStartToFirstFrame)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"shared_sandbox", "opengl"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The processor time (user and system) of a process in seconds, from /proc.
double processorSeconds(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = stat.readAll();
  // The fields after the command's closing parenthesis; utime and stime are
  // fields 14 and 15 of the whole line.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  return static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong()) /
         static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A kibibyte figure of /proc/<pid>/status ("VmHWM:" the peak resident set).
double statusMebibytes(qint64 pid, const QByteArray& field) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field)) return line.mid(field.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
  }
  return -1;
}

// Lets `program` run (reading its output) for `milliseconds`.
void letRun(ProgramRun& program, int milliseconds) {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < milliseconds) {
    program.waitForLine(QStringLiteral("\x01 no such line"), static_cast<int>(milliseconds - waited.elapsed()));
  }
}

void BM_LoadingViewSpinnerCpu(benchmark::State& state) {
  XvfbDisplay xvfb;
  if (xvfb.display().isEmpty()) {
    state.SkipWithError("Xvfb is not installed or did not start");
    return;
  }
  double share = 0;
  double peak = 0;
  int runs = 0;
  for (auto _ : state) {
    QTemporaryDir sandbox;
    QProcessEnvironment environment = SandboxEnvironment(sandbox.path(), xvfb.display());
    if (state.range(0) == 1) environment.insert("QSG_RHI_BACKEND", "opengl");
    ProgramRun program(QStringLiteral(ZELVANE_PROGRAM_FILE), {}, environment);
    if (!program.waitForLine(QStringLiteral("first frame shown"), 30000)) {
      state.SkipWithError("the program showed no first frame");
      return;
    }
    letRun(program, 2500);
    peak += statusMebibytes(program.pid(), "VmHWM:");
    const double before = processorSeconds(program.pid());
    QElapsedTimer timer;
    timer.start();
    letRun(program, 30000);
    const double used = processorSeconds(program.pid()) - before;
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    program.stop();
    share += 100.0 * used / seconds;
    ++runs;
    state.SetIterationTime(seconds);
  }
  state.counters["cpu_percent_of_a_core"] = share / runs;
  state.counters["peak_memory_MiB"] = peak / runs;
  state.SetLabel(state.range(0) == 1 ? "OpenGL path" : "backend of the program's choice");
}
BENCHMARK(BM_LoadingViewSpinnerCpu)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// Milliseconds from `start` (monotonic) to the time stamp of the first line
// with `text`, or nullopt when none came in time.
std::optional<double> millisecondsTo(ProgramRun& program, const QString& text, long long start, int limit) {
  const std::optional<QString> line = program.waitForLine(text, limit);
  if (!line) return std::nullopt;
  const long long at = timeOf(*line);
  if (at < 0) return std::nullopt;
  return static_cast<double>(at - start);
}

// Whether something listens on 127.0.0.1:`port`.
bool listening(quint16 port) {
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), port);
  return socket.waitForConnected(200);
}

void BM_ColdStartToDecidedScreen(benchmark::State& state) {
  const QString program = QStringLiteral(ZELVANE_DEVELOPMENT_PROGRAM_FILE);
  const QString servicesProgram = QStringLiteral(ZELVANE_DEVELOPMENT_SERVICES_FILE);
  if (!QFileInfo::exists(program) || !QFileInfo::exists(servicesProgram)) {
    state.SkipWithError("the development build is not built (scripts/run --local-services builds it)");
    return;
  }
  if (listening(47100)) {
    state.SkipWithError("127.0.0.1:47100 is taken (another zelvane-local-services?)");
    return;
  }
  XvfbDisplay xvfb;
  if (xvfb.display().isEmpty()) {
    state.SkipWithError("Xvfb is not installed or did not start");
    return;
  }
  ProgramRun services(servicesProgram, {}, QProcessEnvironment::systemEnvironment());
  QElapsedTimer waited;
  waited.start();
  while (!listening(47100) && waited.elapsed() < 10000) services.waitForLine(QStringLiteral("ready"), 100);
  if (!listening(47100)) {
    state.SkipWithError("zelvane-local-services did not start");
    return;
  }
  double firstFrames = 0;
  double decidedScreens = 0;
  double peaks = 0;
  int runs = 0;
  QString screen;
  for (auto _ : state) {
    // A fresh profile, as scripts/run makes it.
    QTemporaryDir sandbox;
    QProcessEnvironment environment = SandboxEnvironment(sandbox.path(), xvfb.display());
    const QDir folder(sandbox.path());
    for (const char* name : {"config", "cache", "state"}) folder.mkpath(QString::fromLatin1(name));
    environment.insert("XDG_CONFIG_HOME", folder.filePath("config"));
    environment.insert("XDG_CACHE_HOME", folder.filePath("cache"));
    environment.insert("XDG_STATE_HOME", folder.filePath("state"));
    environment.insert("ZELVANE_SECURE_STORE_KEY_FILE", folder.filePath("secure-store.key"));
    if (state.range(0) == 1) environment.insert("QSG_RHI_BACKEND", "opengl");
    const long long start = monotonicMilliseconds();
    ProgramRun run(program, {}, environment);
    const std::optional<double> firstFrame = millisecondsTo(run, QStringLiteral("first frame shown"), start, 30000);
    const std::optional<double> decided = millisecondsTo(run, QStringLiteral("decided screen shown"), start, 30000);
    if (decided) {
      const std::optional<QString> line = run.waitForLine(QStringLiteral("decided screen shown"), 0);
      screen = line->section(QLatin1Char(' '), -1);
      letRun(run, static_cast<int>(std::max<long long>(0, start + 2500 - monotonicMilliseconds())));
      peaks += statusMebibytes(run.pid(), "VmHWM:");
    }
    run.stop();
    if (!firstFrame || !decided) {
      state.SkipWithError(!firstFrame ? "the program showed no first frame" : "the program decided no screen");
      std::fprintf(stderr, "%s\n", qPrintable(run.lines().join(QLatin1Char('\n'))));
      return;
    }
    firstFrames += *firstFrame;
    decidedScreens += *decided;
    ++runs;
    state.SetIterationTime(*decided / 1000.0);
  }
  services.stop();
  state.counters["first_frame_ms"] = firstFrames / runs;
  state.counters["decided_screen_ms"] = decidedScreens / runs;
  state.counters["peak_memory_2_5_s_MiB"] = peaks / runs;
  state.SetLabel(("fresh profile, decided screen " + screen).toStdString());
}
BENCHMARK(BM_ColdStartToDecidedScreen)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("opengl")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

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
