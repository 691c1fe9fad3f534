// The root view over the composition root as the program builds it (the
// loopback fakes of the app rig), offscreen: the loading view alone until the
// session bootstrap starts, then the first screen the route builder decides,
// in the layers around the navigator. Screenshots go into the build folder.
#include <gtest/gtest.h>

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <chrono>
#include <memory>

#include "app/api/client/zelvane_api_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/recovery/recovery_public_link_screen.h"
#include "app/root/routes/route_builder.h"
#include "app/root/zelvane_app.h"
#include "app/root/zelvane_root_view.h"
#include "app/screen_kit/root_navigator.h"
#include "tests/support/quick_render.h"
#include "tests/support/rigs/root_view_window.h"
#include "tests/support/rigs/zelvane_app_rig.h"
#include "tests/support/test_scene_graph.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::ZelvaneAppRig;

class RootViewStage {
 public:
  explicit RootViewStage(ZelvaneAppRig& rig) : rig_(rig) {}
  ~RootViewStage() {
    window_.reset();
    view_.reset();
  }

  // The root started, its root view made and shown as the program shows it.
  ::testing::AssertionResult open() {
    ZelvaneApp& app = rig_.build();
    app.start();
    view_ = std::make_unique<ZelvaneRootView>(app);
    zelvane::testing::useTestSceneGraph();
    window_ = std::make_unique<QQuickView>();
    const ::testing::AssertionResult shown = testing::showRootView(*window_, *view_, QSize(1024, 700));
    if (!shown) return shown;
    settle();
    return ::testing::AssertionSuccess();
  }

  void settle() {
    for (int i = 0; i < 4; ++i) {
      rig_.drain(30ms);
      rig_.frames.drawFrame();
      QTest::qWait(20);
    }
  }

  QQuickItem* item(const char* name) const {
    return testing::findQuickItem(window_->rootObject(), QString::fromUtf8(name));
  }
  bool shows(const char* name) const {
    QQuickItem* found = item(name);
    return found != nullptr && found->isVisible();
  }
  // The screen the navigator's page shows now.
  QString screen() const {
    auto* route = qobject_cast<ZelvaneRouteController*>(view_->navigator().top()->controller());
    return route ? route->screenName() : QString();
  }
  QImage grab(const QString& file) {
    QImage image = window_->grabWindow();
    EXPECT_FALSE(testing::saveScreenshot(image, file).isEmpty());
    return image;
  }

  ZelvaneRootView& view() { return *view_; }

 private:
  ZelvaneAppRig& rig_;
  std::unique_ptr<ZelvaneRootView> view_;
  std::unique_ptr<QQuickView> window_;
};

// Whether the picture is more than one colour in its middle band.
bool hasContent(const QImage& image) {
  const QRgb first = image.pixel(image.width() / 2, image.height() / 2);
  int differing = 0;
  for (int x = 0; x < image.width(); x += 7) {
    for (int y = image.height() / 4; y < image.height() * 3 / 4; y += 7) {
      if (image.pixel(x, y) != first) ++differing;
    }
  }
  return differing > 50;
}

// A fresh installation: the loading view alone while the window's admission
// has not connected (the bootstrap waits for it), then the welcome page of a
// newcomer, in the app lock gate and with no loading view over it.
TEST(ZelvaneRootViewTest, AFreshInstallationShowsTheLoadingViewThenTheWelcomePage) {
  ZelvaneAppRig rig;
  rig.admissionConnectDelay = 5s;
  RootViewStage stage(rig);
  ASSERT_TRUE(stage.open());

  EXPECT_TRUE(stage.shows("session-admission-loading"));
  EXPECT_FALSE(stage.shows("sessionAdmissionApp"));
  stage.grab(QStringLiteral("root_view_loading.png"));

  rig.advanceBy(6s);
  ASSERT_TRUE(rig.runUntil([&] {
    stage.settle();
    return stage.screen() == QStringLiteral("preAuthWelcome") && !stage.shows("session-admission-loading");
  })) << stage.screen().toStdString();
  EXPECT_TRUE(stage.shows("sessionAdmissionApp"));
  EXPECT_TRUE(stage.shows("rootNavigatorView"));
  const QImage welcome = stage.grab(QStringLiteral("root_view_welcome.png"));
  EXPECT_TRUE(hasContent(welcome));
}

// The recovery routes and the level-2 password step run on the
// installation's own coordinators: "/recovery" and a recovery e-mail link
// show their pages, and the auth callback's level-2 reset drives the level-2
// recovery (here there is none to resume).
TEST(ZelvaneRootViewTest, TheRecoveryPagesAndTheLevel2ResetAreTheInstallationsOwn) {
  ZelvaneAppRig rig;
  RootViewStage stage(rig);
  ASSERT_TRUE(stage.open());
  ASSERT_TRUE(rig.runUntil([&] {
    stage.settle();
    return stage.screen() == QStringLiteral("preAuthWelcome");
  })) << stage.screen().toStdString();

  RootNavigator& navigator = stage.view().navigator();
  navigator.push(RouteSettings{QStringLiteral("/recovery")});
  stage.settle();
  EXPECT_EQ(stage.screen(), QStringLiteral("currentRecovery"));
  EXPECT_TRUE(stage.shows("current-recovery-screen"));
  stage.grab(QStringLiteral("root_view_current_recovery.png"));
  navigator.push(
      RouteSettings{QStringLiteral("/recovery-requests/3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b/continue?token=t1")});
  stage.settle();
  EXPECT_EQ(stage.screen(), QStringLiteral("recoveryPublicLink"));
  auto* link = qobject_cast<ZelvaneRouteController*>(navigator.top()->controller());
  ASSERT_NE(link, nullptr);
  EXPECT_NE(qobject_cast<RecoveryPublicLinkScreen*>(link->screen()), nullptr);

  const auto& reset = stage.view().routeBuilder().services().resumeLevel2AndResetAuthentication;
  ASSERT_TRUE(reset);
  try {
    runToCompletion(reset("desktop", "Correct-Horse-Battery-9"));
    ADD_FAILURE() << "the reset ran without a recovery to resume";
  } catch (const ZelvaneApiConfigurationException& e) {
    EXPECT_STREQ(e.what(), "ZelvaneApiConfigurationException: No pre-auth Z7 Level 2 recovery is resumable.");
  }
}

// A start route with a language sets the root's language before the first
// frame: the window's title and direction follow it.
TEST(ZelvaneRootViewTest, TheStartRoutesLanguageIsTheViewsFromTheFirstFrame) {
  ZelvaneAppRig rig;
  rig.admissionConnectDelay = 5s;
  rig.settings.initialRoute = "/login?lang=ar";
  RootViewStage stage(rig);
  ASSERT_TRUE(stage.open());
  EXPECT_TRUE(stage.view().rightToLeft());
  EXPECT_FALSE(stage.view().title().isEmpty());

  rig.advanceBy(6s);
  ASSERT_TRUE(rig.runUntil([&] {
    stage.settle();
    return stage.screen() == QStringLiteral("auth") && !stage.shows("session-admission-loading");
  })) << stage.screen().toStdString();
  stage.grab(QStringLiteral("root_view_login_ar.png"));
}

}  // namespace
}  // namespace zelvane
