// The living card in a window, as the home and check-in pages show it: the
// processor share of this whole process (rendering included) while a hero
// card's particle mark flies in and lives on, over 25 s from the window's
// first frame. Not part of CTest; it needs an X display (run it under
// `xvfb-run -a -s "-screen 0 1920x1080x24"`). The scene graph backend is Qt
// Quick's choice unless set: QT_QUICK_BACKEND=software for the software
// renderer, QSG_RHI_BACKEND=opengl for OpenGL.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include "app/design/zds_font_book.h"

namespace zelvane {
namespace {

double processorSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

constexpr char kCardPage[] = R"(
import QtQuick
import Zelvane

Rectangle {
    width: 1100
    height: 420
    color: "#FFF5F4F0"
    ZdsLivingCard {
        x: 32
        y: 32
        width: 1036
        height: 300
        shape: 0
        trailingMark: true
        ZdsText {
            text: "Total wealth"
            textStyle: Zds.theme.style("sectionTitle")
            color: "#FFF5EAD0"
        }
    }
}
)";

void LivingCardInAWindow(benchmark::State& state) {
  ZdsFontBook::ensureLoaded();
  for (auto _ : state) {
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(view.engine());
    component.setData(kCardPage, QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/design/qml/LivingCardWindow.qml")));
    QObject* created = component.create();
    auto* root = qobject_cast<QQuickItem*>(created);
    if (root == nullptr) {
      state.SkipWithError(qPrintable(component.errorString()));
      return;
    }
    view.setContent(component.url(), &component, root);
    view.resize(1100, 420);
    bool shown = false;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&shown] { shown = true; });
    view.show();
    QElapsedTimer waited;
    waited.start();
    while (!shown && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double before = processorSeconds();
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer::singleShot(25000, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    state.counters["cpu_percent_of_a_core"] = 100.0 * (processorSeconds() - before) / seconds;
    // The frames the particle mark painted over the run.
    for (QQuickItem* item : root->findChildren<QQuickItem*>()) {
      if (item->metaObject()->indexOfProperty("repaintCount") >= 0) {
        state.counters["mark_repaints"] = item->property("repaintCount").toDouble();
      }
    }
    state.SetIterationTime(seconds);
    state.SetLabel(view.rendererInterface()->graphicsApi() == QSGRendererInterface::Software ? "software renderer"
                                                                                             : "OpenGL");
  }
}
BENCHMARK(LivingCardInAWindow)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace zelvane

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
