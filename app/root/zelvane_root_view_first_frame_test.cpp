// The first frame of the root view waits for nothing from outside the
// process: over the app rig, with every answer from outside held (the secure
// store's keychain calls, the app server, hosted auth, the drand relay and the
// Key Authority behind one loopback server that reads each request and never
// answers, and the window's admission that never connects), the window as the
// program builds it (the root over the window's own frames, then its view)
// draws its first frame, and that frame shows the loading view alone (the
// app's layers behind it are made only once the gate shows more). The
// scheduler runs its due calls as the event loop turns, so whatever the start
// asks for is asked; none of it answers. Screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/secure_store.h"
#include "app/root/session_admission_gate.h"
#include "app/root/zelvane_app.h"
#include "app/root/zelvane_root_view.h"
#include "app/screen_kit/frame_scheduler.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/quick_render.h"
#include "tests/support/rigs/zelvane_app_rig.h"
#include "tests/support/test_scene_graph.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::ZelvaneAppRig;

// Longer than any test runs in virtual time: an answer held this long never comes.
constexpr Duration kHeld = std::chrono::hours(24 * 365);

// A secure store whose every call waits (on the rig's virtual clock, which
// these tests never move) before it reaches the store below: the keychain
// that does not answer.
class HeldSecureStore final : public SecureStore {
 public:
  HeldSecureStore(Scheduler& scheduler, std::shared_ptr<SecureStore> inner)
      : scheduler_(scheduler), inner_(std::move(inner)) {}

  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    ++asked;
    co_await scheduler_.sleepFor(kHeld);
    co_return co_await inner_->read(std::move(key));
  }
  QCoro::Task<void> write(std::string key, std::string value) override {
    ++asked;
    co_await scheduler_.sleepFor(kHeld);
    co_await inner_->write(std::move(key), std::move(value));
  }
  QCoro::Task<void> remove(std::string key) override {
    ++asked;
    co_await scheduler_.sleepFor(kHeld);
    co_await inner_->remove(std::move(key));
  }
  QCoro::Task<bool> contains(std::string key) override {
    ++asked;
    co_await scheduler_.sleepFor(kHeld);
    co_return co_await inner_->contains(std::move(key));
  }
  QCoro::Task<std::map<std::string, std::string>> readAll() override {
    ++asked;
    co_await scheduler_.sleepFor(kHeld);
    co_return co_await inner_->readAll();
  }

  int asked = 0;

 private:
  Scheduler& scheduler_;
  std::shared_ptr<SecureStore> inner_;
};

// The window as the program shows it, over the rig; with `held`, every
// answer from outside is held.
class ProgramWindowStage {
 public:
  ProgramWindowStage(ZelvaneAppRig& rig, bool held) : rig_(rig), held_(held) {
    if (held_) {
      rig_.admissionConnectDelay = kHeld;
      rig_.preferencesDelay = kHeld;
    }
    silent_.setFallback([](const LoopbackHttpRequest&) { return LoopbackHttpResponse::stalled(); });
  }
  ~ProgramWindowStage() {
    view_.reset();
    if (app_) {
      app_->dispose();
      rig_.drain(20ms);
      app_.reset();
    }
    frames_.reset();
    window_.reset();
    rig_.drain(20ms);
  }

  // Builds the root over the window's frames, starts it, makes its view and
  // shows the window; true once the window has drawn its first frame, when
  // `firstFrame*` hold what that frame showed.
  ::testing::AssertionResult showFirstFrame() {
    zelvane::testing::useTestSceneGraph();
    window_ = std::make_unique<QQuickView>();
    window_->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    window_->setResizeMode(QQuickView::SizeRootObjectToView);
    frames_ = std::make_unique<QuickWindowFrameScheduler>(window_.get());

    ZelvaneAppEnvironment environment = rig_.environment();
    environment.frames = frames_.get();
    if (held_) {
      store_ = std::make_shared<HeldSecureStore>(rig_.scheduler, environment.secureStore);
      environment.secureStore = store_;
      const std::string silent = silent_.origin();
      environment.endpoints.apiBaseUrl = silent + "/";
      environment.endpoints.hostedAuthUrl = silent;
      environment.endpoints.drandRelayUrl = silent;
      environment.endpoints.keyAuthorityOrigin = silent;
    }
    app_ = std::make_unique<ZelvaneApp>(rig_.settings, std::move(environment));
    app_->start();
    view_ = std::make_unique<ZelvaneRootView>(*app_);
    ZelvaneRootView* view = view_.get();
    QObject::connect(view, &ZelvaneRootView::firstScreenDecided, view,
                     [this](const QString& screen) { decided.push_back(screen); });
    QObject::connect(view, &ZelvaneRootView::screenShown, view,
                     [this](const QString& screen) { shown.push_back(screen); });
    view_->installInto(*window_->engine()->rootContext());
    view_->watchHumanActivity(*window_);

    QObject::connect(
        window_.get(), &QQuickWindow::frameSwapped, window_.get(),
        [this] {
          if (drawn_) return;
          drawn_ = true;
          // What the frame just drawn showed, before anything else runs.
          firstFrameLoading = shows("session-admission-loading");
          firstFrameApp = shows("sessionAdmissionApp");
          firstFrameLayersMade = made("rootAppLockGate");
          firstFrameOnlyLoading = view_->admissionGate().showsOnlyLoading();
          askedBeforeFirstFrame = store_ ? store_->asked : 0;
          requestsBeforeFirstFrame = static_cast<int>(silent_.requests().size());
        },
        Qt::DirectConnection);
    window_->setInitialProperties({{"view", QVariant::fromValue(static_cast<QObject*>(view_.get()))}});
    window_->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/root/qml/ZelvaneRootView.qml")));
    if (window_->status() != QQuickView::Ready)
      return ::testing::AssertionFailure() << window_->errors().value(0).toString().toStdString();
    window_->resize(1024, 700);
    window_->show();
    if (!rig_.runUntil([&] { return drawn_; }, 10000ms)) return ::testing::AssertionFailure() << "no first frame";
    return ::testing::AssertionSuccess();
  }

  // Runs the event loop and the scheduler's due calls for a while, with frames.
  void run(std::chrono::milliseconds period) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < period.count()) {
      rig_.drain(20ms);
      window_->update();
    }
  }

  bool made(const char* name) const {
    return testing::findQuickItem(window_->rootObject(), QString::fromUtf8(name)) != nullptr;
  }
  bool shows(const char* name) const {
    QQuickItem* found = testing::findQuickItem(window_->rootObject(), QString::fromUtf8(name));
    return found != nullptr && found->isVisible();
  }
  QImage grab(const QString& file) {
    QImage image = window_->grabWindow();
    EXPECT_FALSE(testing::saveScreenshot(image, file).isEmpty());
    return image;
  }

  HeldSecureStore& store() { return *store_; }
  ZelvaneRootView& view() { return *view_; }
  const LoopbackHttpServer& silentServer() const { return silent_; }

  bool firstFrameLoading = false;
  bool firstFrameApp = true;
  bool firstFrameOnlyLoading = false;
  // Whether the layers inside the admission gate (app lock, navigator) were made by then.
  bool firstFrameLayersMade = true;
  int askedBeforeFirstFrame = -1;
  int requestsBeforeFirstFrame = -1;
  // What the view's firstScreenDecided() reported, in order.
  std::vector<QString> decided;
  // What its screenShown() reported, in order.
  std::vector<QString> shown;

 private:
  ZelvaneAppRig& rig_;
  bool held_;
  bool drawn_ = false;
  LoopbackHttpServer silent_;
  std::shared_ptr<HeldSecureStore> store_;
  std::unique_ptr<QQuickView> window_;
  std::unique_ptr<QuickWindowFrameScheduler> frames_;
  std::unique_ptr<ZelvaneApp> app_;
  std::unique_ptr<ZelvaneRootView> view_;
};

// Whether every sampled pixel of the picture's middle band is near the
// canvas colour except for a small centred spot (the progress indicator):
// no screen's text or buttons drawn.
bool onlyCanvasAndSpinner(const QImage& image) {
  const QColor canvas = image.pixelColor(4, 4);
  const QPoint centre(image.width() / 2, image.height() / 2);
  for (int x = 0; x < image.width(); x += 5) {
    for (int y = 0; y < image.height(); y += 5) {
      if ((QPoint(x, y) - centre).manhattanLength() < 60) continue;
      if (!testing::nearColour(image.pixelColor(x, y), canvas, 4)) return false;
    }
  }
  return true;
}

TEST(ZelvaneRootViewFirstFrameTest, TheFirstFrameShowsTheLoadingViewWhileEveryOutsideAnswerIsHeld) {
  struct Case {
    const char* name;
    // An earlier start left the owner's hosted session and bound device.
    bool storedSession;
    const char* screenshot;
  };
  const std::vector<Case> cases = {
      {"fresh installation", false, "root_view_first_frame_fresh.png"},
      {"stored session", true, "root_view_first_frame_stored_session.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZelvaneAppRig rig;
    if (c.storedSession) {
      rig.bindDevice();
      rig.storeHostedSession("aal1");
    }
    ProgramWindowStage stage(rig, true);
    ASSERT_TRUE(stage.showFirstFrame());
    EXPECT_TRUE(stage.firstFrameLoading);
    EXPECT_FALSE(stage.firstFrameApp);
    EXPECT_TRUE(stage.firstFrameOnlyLoading);
    // The frame was drawn without making the app's layers behind the loading view.
    EXPECT_FALSE(stage.firstFrameLayersMade);
    std::printf("%s: before the first frame %d secure-store calls and %d requests were asked, none answered\n", c.name,
                stage.askedBeforeFirstFrame, stage.requestsBeforeFirstFrame);

    // Held for longer, the window stays on the loading view: nothing held
    // answered, and nothing that did answer moved it on.
    stage.run(500ms);
    EXPECT_TRUE(stage.shows("session-admission-loading"));
    EXPECT_FALSE(stage.shows("sessionAdmissionApp"));
    const QImage picture = stage.grab(QString::fromUtf8(c.screenshot));
    EXPECT_TRUE(onlyCanvasAndSpinner(picture));
    EXPECT_TRUE(stage.decided.empty());
    EXPECT_TRUE(stage.view().decidedScreen().isEmpty());
    std::printf("%s: after 500 ms %d secure-store calls and %d requests held\n", c.name, stage.store().asked,
                static_cast<int>(stage.silentServer().requests().size()));
  }
}

// The view reports its first decided screen once, for the start-up
// diagnostics: nothing while the loading view covers the app (the admission
// not yet connected), then the welcome page of a fresh installation once the
// bootstrap let it show, and nothing more as the root moves on.
TEST(ZelvaneRootViewFirstFrameTest, TheFirstDecidedScreenIsReportedOnceWhenTheLoadingViewLeaves) {
  ZelvaneAppRig rig;
  rig.admissionConnectDelay = 5s;
  ProgramWindowStage stage(rig, false);
  ASSERT_TRUE(stage.showFirstFrame());
  EXPECT_TRUE(stage.firstFrameLoading);
  stage.run(200ms);
  EXPECT_TRUE(stage.decided.empty());
  EXPECT_TRUE(stage.view().decidedScreen().isEmpty());

  rig.advanceBy(6s);
  ASSERT_TRUE(rig.runUntil([&] {
    stage.run(20ms);
    return !stage.decided.empty();
  }));
  EXPECT_EQ(stage.decided, std::vector<QString>{QStringLiteral("preAuthWelcome")});
  EXPECT_EQ(stage.view().decidedScreen(), QStringLiteral("preAuthWelcome"));
  EXPECT_FALSE(stage.shows("session-admission-loading"));
  EXPECT_TRUE(stage.shows("rootNavigatorView"));

  rig.advanceBy(30s);
  stage.run(200ms);
  EXPECT_EQ(stage.decided.size(), 1u);
  stage.grab(QStringLiteral("root_view_first_decided_screen.png"));

  // Every later screen is reported as it shows (the development build's
  // diagnostics follow the window through them); the first only once.
  stage.view().navigator().push(RouteSettings{QStringLiteral("/register/trust")});
  ASSERT_TRUE(rig.runUntil([&] {
    stage.run(20ms);
    return stage.shown.size() >= 2;
  })) << "shown "
      << stage.shown.size() << ", now " << stage.view().decidedScreen().toStdString();
  ASSERT_EQ(stage.shown.size(), 2u);
  EXPECT_EQ(stage.shown[0], QStringLiteral("preAuthWelcome"));
  EXPECT_NE(stage.shown[1], stage.shown[0]);
  EXPECT_EQ(stage.shown[1], stage.view().decidedScreen());
  EXPECT_EQ(stage.decided.size(), 1u);
}

// A start of an installation whose owner is signed in shows the loading
// spinner until the stored session is back, then the owner's screen: never
// the welcome page or the sign-up form in between.
TEST(ZelvaneRootViewFirstFrameTest, AStartWithAStoredSessionShowsNoFormBeforeTheSessionIsBack) {
  ZelvaneAppRig rig;
  rig.bindDevice();
  rig.storeHostedSession("aal2");
  const auto signedIn = [](const QString& screen) {
    return screen == QStringLiteral("homeShell") || screen == QStringLiteral("onboarding");
  };
  QString ownerScreen;
  {
    // The first start signs the owner in from the hosted session and stores
    // the device's session.
    ProgramWindowStage first(rig, false);
    ASSERT_TRUE(first.showFirstFrame());
    ASSERT_TRUE(rig.runUntil([&] {
      first.run(20ms);
      return signedIn(first.view().decidedScreen());
    })) << first.view().decidedScreen().toStdString();
    ownerScreen = first.view().decidedScreen();
  }
  ProgramWindowStage second(rig, false);
  ASSERT_TRUE(second.showFirstFrame());
  ASSERT_TRUE(rig.runUntil([&] {
    second.run(20ms);
    return !second.decided.empty();
  }));
  EXPECT_EQ(second.decided, std::vector<QString>{ownerScreen});
  second.run(200ms);
  EXPECT_EQ(second.view().decidedScreen(), ownerScreen);
}

}  // namespace
}  // namespace zelvane
