// The app's C++ side inside the program: the platform services under the
// user's data folder, the composition root over them and the runner's
// channels, started on the launch arguments, and the root view the app's QML
// entry shows (its `app.rootView`).
#pragma once

#include <memory>

#include <QObject>

#include "runner/engine_window.h"

namespace zelvane {

class QuickFileOpenDialog;
class QuickFileSaveDialog;
class QuickWindowFrameScheduler;
class ZelvaneApp;
class ZelvaneAppPlatform;
class ZelvaneRootView;

// Owns everything the app's side is made of and lets it go in order: the
// root view before the root, the root before the services it runs on.
class ZelvaneProgramApp final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* rootView READ rootView CONSTANT)

 public:
  explicit ZelvaneProgramApp(AppEngine& engine);
  ~ZelvaneProgramApp() override;

  QObject* rootView() const;
  ZelvaneApp& app() { return *app_; }

 private:
  void reportDecidedScreen(QQuickWindow& window);

  std::unique_ptr<ZelvaneAppPlatform> platform_;
  std::unique_ptr<QuickWindowFrameScheduler> frames_;
  // Made in the window's engine; the app's asset form picks documents with it.
  std::unique_ptr<QuickFileOpenDialog> fileOpenDialog_;
  // Made in the window's engine too; the vault export asks where to save with it.
  std::unique_ptr<QuickFileSaveDialog> fileSaveDialog_;
  std::unique_ptr<ZelvaneApp> app_;
  std::unique_ptr<ZelvaneRootView> view_;
};

// The entry point `RunZelvane` starts the engine with.
AppEntryPoint ZelvaneAppEntryPoint();

}  // namespace zelvane
