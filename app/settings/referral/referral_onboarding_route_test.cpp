// The onboarding route of the program with its referral section: the route
// builder over the root state on the real session stack and the fake app
// server's referral routes (real HTTP on 127.0.0.1), shown by the navigator's
// view offscreen. The invite entry opens the section's form; a code another
// account owns is applied; once the identity is verified the server refuses
// with 409 and the section, refreshed, is gone. Screenshots go into the
// build folder.
#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickView>
#include <QTest>

#include <memory>

#include "app/root/routes/route_builder.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/screen_kit/root_navigator.h"
#include "app/settings/referral/referral_section.h"
#include "app/signin/kyc/zelvane_kyc_onboarding_screen.h"
#include "tests/support/app_server/referral/fake_referral_routes.h"
#include "tests/support/quick_render.h"
#include "tests/support/rigs/root_session_rig.h"
#include "tests/support/test_scene_graph.h"

namespace zelvane {
namespace {

using test::RootSessionRig;

struct OnboardingStage {
  OnboardingStage() {
    rig.run(rig.runtime->ensureBootstrapped());
    builder = std::make_unique<ZelvaneRouteBuilder>(rig.root(), ZelvaneRouteBuilderServices{});
    navigator = std::make_unique<RootNavigator>(*builder, rig.base.frames);
    rig.root().setNavigator(navigator.get());
  }
  ~OnboardingStage() {
    view.reset();
    rig.root().setNavigator(nullptr);
    navigator.reset();
    builder.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void show() {
    zelvane::testing::useTestSceneGraph();
    view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setInitialProperties({{"navigator", QVariant::fromValue(static_cast<QObject*>(navigator.get()))}});
    view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/root/qml/RootNavigatorView.qml")));
    ASSERT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
    view->resize(900, 900);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }
  void screenshot(const QString& file) {
    QTest::qWait(80);
    rig.base.frames.drawFrame();
    QTest::qWait(40);
    EXPECT_FALSE(testing::saveScreenshot(view->grabWindow(), file).isEmpty());
  }
  QQuickItem* item(const char* name) const {
    return view ? testing::findQuickItem(view->rootObject(), QString::fromUtf8(name)) : nullptr;
  }

  RootSessionRig rig;
  FakeReferralRoutes referrals{rig.server};
  std::unique_ptr<ZelvaneRouteBuilder> builder;
  std::unique_ptr<RootNavigator> navigator;
  std::unique_ptr<QQuickView> view;
};

TEST(ReferralOnboardingRoute, TheOnboardingShowsTheReferralSectionUntilTheAttributionLocks) {
  OnboardingStage stage;
  stage.referrals.account("22222222-2222-4222-8222-222222222222").code = "QRST2345";
  auto route = stage.navigator->push(RouteSettings{QStringLiteral("/")});
  auto* content = qobject_cast<ZelvaneRouteController*>(route->controller());
  ASSERT_NE(content, nullptr);
  ASSERT_EQ(content->screenName(), QStringLiteral("onboarding"));
  auto* onboarding = qobject_cast<ZelvaneKycOnboardingScreen*>(content->screen());
  ASSERT_NE(onboarding, nullptr);
  auto* section = qobject_cast<ReferralSection*>(onboarding->referralSection());
  ASSERT_NE(section, nullptr);
  ASSERT_TRUE(stage.rig.runUntil([section] { return section->shown() && !section->busy(); }));
  EXPECT_FALSE(section->showsOwnInvite());  // onboarding: only the form
  EXPECT_TRUE(section->showsCodeForm());

  stage.show();
  // The section stands in the onboarding's slot once the invite entry opens it.
  EXPECT_EQ(stage.item("settings-referral-section"), nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(onboarding, "toggleReferral"));
  stage.screenshot(QStringLiteral("referral_onboarding_route.png"));
  QQuickItem* shown = stage.item("settings-referral-section");
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  QQuickItem* field = stage.item("settings-referral-code-field");
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->isVisible());
  EXPECT_NE(stage.item("kyc-onboarding-title"), nullptr);

  // A code typed with a dash in lower case is attributed as written by its owner.
  section->setCodeText(QStringLiteral("qrst-2345"));
  section->applyCode();
  ASSERT_TRUE(
      stage.rig.runUntil([section] { return !section->busy() && section->state() && section->state()->attribution; }));
  EXPECT_EQ(section->issue(), std::nullopt);
  EXPECT_EQ(section->codeText(), QStringLiteral("QRST2345"));
  EXPECT_EQ(stage.referrals.invitedCount("QRST2345"), 1);

  // After identity verification another code is refused with 409; the state
  // read again is locked and the onboarding hides the section.
  stage.referrals.account(test::kSessionRigUser).identityVerified = true;
  stage.referrals.account("33333333-3333-4333-8333-333333333333").code = "WXYZ2345";
  section->setCodeText(QStringLiteral("WXYZ2345"));
  section->applyCode();
  ASSERT_TRUE(stage.rig.runUntil([section] { return !section->busy() && !section->shown(); }));
  EXPECT_EQ(section->issue(), std::nullopt);
  EXPECT_TRUE(section->showsLockedCode());
  EXPECT_EQ(stage.referrals.invitedCount("WXYZ2345"), 0);
  stage.screenshot(QStringLiteral("referral_onboarding_route_locked.png"));
  QQuickItem* gone = stage.item("settings-referral-section");
  EXPECT_TRUE(gone == nullptr || !gone->isVisible());
}

}  // namespace
}  // namespace zelvane
