#include "runner/zelvane_app_entry.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/design/zds_font_book.h"
#include "app/platform/dialogs/file_open_dialog.h"
#include "app/platform/dialogs/file_save_dialog.h"
#include "app/root/routes/launch_routes.h"
#include "app/root/zelvane_app.h"
#include "app/root/zelvane_root_view.h"
#include "app/screen_kit/frame_scheduler.h"
#include "runner/startup/host_log.h"
#include "runner/startup/runner_data_folder.h"

namespace zelvane {
namespace {

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The app's own data beside the runner's: "<data folder>/zelvane/app".
std::filesystem::path appDataFolder() {
  const std::optional<std::filesystem::path> runner =
      RunnerDataFolder(environmentValue("XDG_DATA_HOME"), environmentValue("HOME"));
  if (!runner) return std::filesystem::temp_directory_path() / "zelvane" / "app";
  return runner->parent_path() / "app";
}

}  // namespace

ZelvaneProgramApp::ZelvaneProgramApp(AppEngine& engine)
    : platform_(std::make_unique<ZelvaneAppPlatform>(appDataFolder())),
      frames_(std::make_unique<QuickWindowFrameScheduler>(&engine.window)) {
  const ZelvaneLaunch launch = prepareZelvaneLaunch(engine.arguments);
  // Text that sets no font of its own is drawn by the bundled faces too.
  ZdsFontBook::ensureLoaded();
  QGuiApplication::setFont(ZdsFontBook::defaultFont(ZdsTypography::scriptOf(launch.initialLocale.toQLocale())));
  ZelvaneAppEnvironment environment = platform_->environment();
  environment.frames = frames_.get();
  fileOpenDialog_ = std::make_unique<QuickFileOpenDialog>(engine.qml);
  environment.fileOpenDialog = fileOpenDialog_.get();
  fileSaveDialog_ = std::make_unique<QuickFileSaveDialog>(engine.qml);
  environment.fileSaveDialog = fileSaveDialog_.get();
  InProcessMessenger* messenger = &engine.messenger;
  environment.channels = [messenger](QString name) { return messenger->appChannel(std::move(name)); };
  ZelvaneAppSettings settings;
  settings.initialLocale = launch.initialLocale;
  settings.initialRoute = launch.initialRoute;
  app_ = std::make_unique<ZelvaneApp>(std::move(settings), std::move(environment));
  app_->start();
  view_ = std::make_unique<ZelvaneRootView>(*app_);
  view_->installInto(*engine.qml.rootContext());
  view_->watchHumanActivity(engine.window);
  reportDecidedScreen(engine.window);
}

// The start-up diagnostics of the decided screen: the moment the root view
// first decides what the window shows, then the first frame drawn after it.
void ZelvaneProgramApp::reportDecidedScreen(QQuickWindow& window) {
  QQuickWindow* shown = &window;
  const auto decided = [this, shown](const QString& screen) {
    qCInfo(hostLog, "%lld screen decided %s", monotonicMilliseconds(), qPrintable(screen));
    auto once = std::make_shared<QMetaObject::Connection>();
    const auto drawn = [once, screen] {
      QObject::disconnect(*once);
      qCInfo(hostLog, "%lld decided screen shown %s", monotonicMilliseconds(), qPrintable(screen));
    };
    // frameSwapped comes from the render thread: the line is written on this one.
    *once = connect(shown, &QQuickWindow::frameSwapped, this, drawn, Qt::QueuedConnection);
    shown->update();
  };
  connect(view_.get(), &ZelvaneRootView::firstScreenDecided, this, decided);
  // Every later screen too, for whoever follows the window (the window walk
  // of the development build's check): its name only, nothing of the account.
  connect(view_.get(), &ZelvaneRootView::screenShown, this, [](const QString& screen) {
    qCInfo(hostLog, "%lld screen shown %s", monotonicMilliseconds(), qPrintable(screen));
  });
  if (const QString screen = view_->decidedScreen(); !screen.isEmpty()) decided(screen);
}

ZelvaneProgramApp::~ZelvaneProgramApp() {
  view_.reset();
  app_->dispose();
  app_.reset();
}

QObject* ZelvaneProgramApp::rootView() const { return view_.get(); }

AppEntryPoint ZelvaneAppEntryPoint() {
  return [](AppEngine& engine) -> std::unique_ptr<QObject> { return std::make_unique<ZelvaneProgramApp>(engine); };
}

}  // namespace zelvane
