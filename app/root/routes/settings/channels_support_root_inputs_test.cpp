// The home shell that the route builder makes for a signed-in, onboarded
// owner: its channels and support destinations hold the verified channels
// and support tickets sections (view and controller), and selecting each
// shows that section inside the chrome's page (a screenshot of each in the
// build folder).
#include "app/root/routes/settings/channels_support_root_inputs.h"

#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickView>
#include <QTest>

#include <memory>

#include "app/home/home_shell_controller.h"
#include "app/records/zelvane_kyc_profile_state.h"
#include "app/root/routes/route_builder.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"
#include "app/screen_kit/root_navigator.h"
#include "app/settings/channels/verified_channels_section.h"
#include "app/settings/support/support_ticket_section.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "tests/support/quick_render.h"
#include "tests/support/rigs/root_session_rig.h"
#include "tests/support/test_scene_graph.h"

namespace zelvane {
namespace {

using test::RootSessionRig;

// Goes from a signed-in account to rendered pixels: it first checks the shell's view addresses and
// controller types, then loads the real navigator view and selects both destinations in it.
TEST(ChannelsSupportRootInputs, TheShellsChannelsAndSupportDestinationsShowTheSections) {
  RootSessionRig rig;
  ASSERT_TRUE(rig.run(rig.runtime->ensureBootstrapped()).has_value());
  // A verified profile for the rig's own user, followed by completed onboarding, puts the account
  // in the state where the "/" route is the home shell, as asserted below.
  rig.appState->updateKycProfile(ZelvaneKycProfileState::fromBackendFields(std::string("provider"), "VERIFIED",
                                                                           std::string(test::kSessionRigUser)));
  rig.appState->completeOnboarding();
  // A new account: the key protocol ready, nothing set up yet.
  VaultReleaseProtocolRouterParts parts;
  // Canned answers take the place of the key protocol's backend. Both coroutines finish without
  // waiting, so no network or timing enters the test.
  parts.readRuntime = [](std::string, std::string) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
    ZelvaneZ7RuntimeReadback readback;
    readback.runtimeState = ZelvaneZ7RuntimeState::ready;
    readback.protocolReady = true;
    readback.accountState = ZelvaneZ7AccountState::onboardingRequired;
    co_return readback;
  };
  parts.initialize = [](VaultReleaseInitializationRequest) -> QCoro::Task<VaultReleaseInitializationResult> {
    co_return VaultReleaseInitializationResult{};
  };
  auto router = std::make_unique<VaultReleaseProtocolRouter>(std::move(parts));
  // The services get the plain pointer while the local keeps ownership, so the router has to
  // outlive the shell that is built below.
  rig.context().services.vaultReleaseProtocolRouter = router.get();
  auto builder = std::make_unique<ZelvaneRouteBuilder>(rig.root(), ZelvaneRouteBuilderServices{});
  auto navigator = std::make_unique<RootNavigator>(*builder, rig.base.frames);
  // The root is told of the navigator before the first push, so the home route is built with it in
  // place.
  rig.root().setNavigator(navigator.get());
  {
    // The inner scope drops this reference to the route before the navigator is torn down.
    auto route = navigator->push(RouteSettings{QStringLiteral("/")});
    auto* home = qobject_cast<ZelvaneRouteController*>(route->controller());
    ASSERT_NE(home, nullptr);
    ASSERT_EQ(home->screenName(), QStringLiteral("homeShell"));
    auto* shell = qobject_cast<HomeShellController*>(home->screen());
    ASSERT_NE(shell, nullptr);

    // Only the end of the address is compared, which leaves the resource prefix free to change.
    EXPECT_TRUE(shell->pageView(kHomeShellChannelsIndex)
                    .toString()
                    .endsWith(QStringLiteral("/settings/channels/qml/VerifiedChannelsSection.qml")));
    EXPECT_TRUE(shell->pageView(kHomeShellSupportIndex)
                    .toString()
                    .endsWith(QStringLiteral("/settings/support/qml/SupportTicketSection.qml")));
    EXPECT_NE(qobject_cast<VerifiedChannelsSection*>(shell->pageController(kHomeShellChannelsIndex)), nullptr);
    EXPECT_NE(qobject_cast<SupportTicketSection*>(shell->pageController(kHomeShellSupportIndex)), nullptr);

    // Chosen before the first window exists, because Qt settles its scene graph backend when a
    // window is set up.
    zelvane::testing::useTestSceneGraph();
    auto view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    // Initial properties are applied while the root object is created, so they must be set before
    // setSource().
    view->setInitialProperties({{"navigator", QVariant::fromValue(static_cast<QObject*>(navigator.get()))}});
    view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/root/qml/RootNavigatorView.qml")));
    ASSERT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
    view->resize(1200, 900);
    view->show();
    // A window that is not exposed may not render, and the items and screenshots below need
    // rendered frames.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));

    // One destination to select, with the object names of the section and of the page around it,
    // and the name of its screenshot.
    struct Case {
      int index;
      const char* section;
      const char* page;
      const char* file;
    };
    for (const Case& c : {Case{kHomeShellChannelsIndex, "profile-notification-channels", "channels-notifications-page",
                               "root_home_shell_channels.png"},
                          Case{kHomeShellSupportIndex, "support-ticket-section", "support-ticket-page",
                               "root_home_shell_support.png"}}) {
      SCOPED_TRACE(c.section);
      shell->selectDestination(c.index);
      // The first wait lets the event loop handle the selection, drawFrame() steps the fake frame
      // scheduler by hand, and the second wait lets QML settle on the result.
      QTest::qWait(120);
      rig.base.frames.drawFrame();
      QTest::qWait(60);
      QQuickItem* page = testing::findQuickItem(view->rootObject(), QString::fromLatin1(c.page));
      ASSERT_NE(page, nullptr);
      // The search starts at the page item and not at the window's root, which proves that the
      // section sits inside that page.
      QQuickItem* section = testing::findQuickItem(page, QString::fromLatin1(c.section));
      ASSERT_NE(section, nullptr);
      EXPECT_TRUE(section->isVisible());
      // Visible alone is not enough: an item whose content failed to lay out can be visible with
      // no height.
      EXPECT_GT(section->height(), 100);
      EXPECT_FALSE(testing::saveScreenshot(view->grabWindow(), QString::fromLatin1(c.file)).isEmpty());
    }
    // The view goes first, since its root object was given the navigator as a property.
    view.reset();
  }
  // Taken apart in reverse: the root forgets the navigator, then the navigator goes, then the
  // builder it was constructed with.
  rig.root().setNavigator(nullptr);
  navigator.reset();
  builder.reset();
  // No event loop runs after this point, so objects waiting on deleteLater() are deleted here,
  // while the rig is still alive.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace zelvane
