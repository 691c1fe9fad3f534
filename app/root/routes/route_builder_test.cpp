// The route builder over the root state on the real session stack: every row
// of the route table from a root state of its own, shown by the navigator's
// view offscreen (a screenshot per row in the build folder); the home route
// deciding again without navigation; sign-in routes keyed by their path; the
// first vault set-up's fences.
#include "app/root/routes/route_builder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QQmlEngine>
#include <QQuickView>
#include <QTest>

#include "app/auth/intents/referral_pending_code_store.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/session/zelvane_initialization_session_continuation.h"
#include "app/core/async/launch_detached.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/iso8601.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/records/zelvane_kyc_profile_state.h"
#include "app/recovery/current/current_recovery_world_fake.h"
#include "app/recovery/current_recovery_screen.h"
#include "app/recovery/kyc_return/zelvane_kyc_callback_screen.h"
#include "app/recovery/public_claim/public_claim_copy.h"
#include "app/recovery/public_claim/zelvane_public_claim_screen.h"
#include "app/recovery/recovery_public_link_copy.h"
#include "app/recovery/recovery_public_link_screen.h"
#include "app/recovery/z7_level2_recovery_exception.h"
#include "app/root/pairing/root_paired_vault_unlock.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"
#include "app/settings/pairing/device_pairing_consume_screen.h"
#include "app/settings/pairing/device_pairing_restore_progress.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "tests/support/app_server/device_enrollment_fixtures.h"
#include "tests/support/quick_render.h"
#include "tests/support/rigs/root_session_rig.h"
#include "tests/support/test_scene_graph.h"

namespace zelvane {
namespace {

using test::RootSessionRig;

// The builder, a navigator over it and its view in an offscreen window.
struct RouteStage {
  // The build order follows what each part holds: the root's services get the router before a
  // route can be built, the navigator takes the builder by reference, and the root learns of the
  // navigator last. The initialize lambda keeps `this`, so a stage must stay where it was
  // constructed.
  explicit RouteStage(RootSessionRig& rig) : rig(rig) {
    VaultReleaseProtocolRouterParts parts;
    // A new account: the key protocol ready, nothing set up yet.
    parts.readRuntime = [](std::string, std::string) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
      ZelvaneZ7RuntimeReadback readback;
      readback.runtimeState = ZelvaneZ7RuntimeState::ready;
      readback.protocolReady = true;
      readback.accountState = ZelvaneZ7AccountState::onboardingRequired;
      co_return readback;
    };
    // Each call leaves one line of user, session token and step-up token in `initializations`,
    // with "-" for an absent step-up token. Tests compare that line as a whole and count the lines
    // to see how far a set-up got.
    parts.initialize =
        [this](VaultReleaseInitializationRequest request) -> QCoro::Task<VaultReleaseInitializationResult> {
      initializations.push_back(request.userId + " " + request.sessionToken + " " +
                                request.stepUpAccessToken.value_or("-"));
      // The hook runs after the request is recorded and before the result is returned. A test that
      // moves the generation or drops the session here therefore still finds one recorded
      // initialization, and the caller meets the change only when it resumes.
      if (duringInitialization) duringInitialization();
      co_return VaultReleaseInitializationResult{};
    };
    router = std::make_unique<VaultReleaseProtocolRouter>(std::move(parts));
    rig.context().services.vaultReleaseProtocolRouter = router.get();
    builder = std::make_unique<ZelvaneRouteBuilder>(rig.root(), ZelvaneRouteBuilderServices{});
    navigator = std::make_unique<RootNavigator>(*builder, rig.base.frames);
    rig.root().setNavigator(navigator.get());
  }
  // The parts go in the reverse order of use: the view reads the navigator, the root points at it,
  // and the navigator refers to the builder. Clearing the root's pointer before the navigator goes
  // keeps the root from pointing at a destroyed object.
  ~RouteStage() {
    view.reset();
    rig.root().setNavigator(nullptr);
    navigator.reset();
    builder.reset();
    // What the view and the routes left for deletion goes now, while the
    // rig's objects it may still point at are alive, not in the next row.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // A new builder over the given services, with a new navigator.
  void useServices(ZelvaneRouteBuilderServices services) {
    // Call this before the first push and the first screenshot. Controllers from earlier pushes
    // belong to the old navigator's routes, and the view is created once with the navigator of
    // that moment, so it would not take up the new one.
    rig.root().setNavigator(nullptr);
    navigator.reset();
    builder = std::make_unique<ZelvaneRouteBuilder>(rig.root(), std::move(services));
    navigator = std::make_unique<RootNavigator>(*builder, rig.base.frames);
    rig.root().setNavigator(navigator.get());
  }

  // The controller is borrowed: its navigator route owns it, so the pointer ends with a pop or a
  // replacement of that route. An exception thrown while the route is built passes through to the
  // test.
  ZelvaneRouteController* push(const QString& name) {
    auto route = navigator->push(RouteSettings{name});
    auto* controller = qobject_cast<ZelvaneRouteController*>(route->controller());
    // The builder links the content to its route as the navigator pushes it.
    EXPECT_EQ(controller ? controller->navigatorRoute() : nullptr, route);
    return controller;
  }
  ZelvaneRouteController* top() const { return qobject_cast<ZelvaneRouteController*>(navigator->top()->controller()); }

  // Shows the navigator offscreen and saves a screenshot of it.
  void screenshot(const QString& file) {
    // The window is made at the first screenshot and kept for later ones, so a second screenshot
    // shows a screen swap inside the same scene. A failed ASSERT here leaves only this function;
    // the calling test goes on.
    if (!view) {
      zelvane::testing::useTestSceneGraph();
      view = std::make_unique<QQuickView>();
      view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
      view->setResizeMode(QQuickView::SizeRootObjectToView);
      // Initial properties must be in place before setSource, because they are applied while the
      // root object is created. The navigator is passed as a plain QObject pointer, the type the
      // QVariant then carries.
      view->setInitialProperties({{"navigator", QVariant::fromValue(static_cast<QObject*>(navigator.get()))}});
      view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/root/qml/RootNavigatorView.qml")));
      ASSERT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
      view->resize(900, 640);
      view->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // The event loop runs first so that pending changes reach the scene. Then one frame is drawn
    // on the frames object the navigator was built with, and the loop runs again, so that what the
    // frame set going can show before the window is grabbed.
    QTest::qWait(80);
    rig.base.frames.drawFrame();
    QTest::qWait(40);
    EXPECT_FALSE(testing::saveScreenshot(view->grabWindow(), file).isEmpty());
  }

  // Without a screenshot there is no view, and every lookup answers null. A check that an item is
  // absent therefore proves something only after a screenshot was taken.
  QQuickItem* item(const char* name) const {
    return view ? testing::findQuickItem(view->rootObject(), QString::fromUtf8(name)) : nullptr;
  }

  // The rig is borrowed and must outlive the stage. Tests declare it first, so it is destroyed
  // last.
  RootSessionRig& rig;
  // What the release router's initialization was asked (user, token, step-up
  // token), and what happens while it runs.
  std::vector<std::string> initializations;
  // Empty by default, and then the initialization simply succeeds.
  std::function<void()> duringInitialization;
  // The router is declared before the builder, so it is destroyed after it: the destructor body
  // resets view, navigator and builder, and the router goes with the members.
  std::unique_ptr<VaultReleaseProtocolRouter> router;
  std::unique_ptr<ZelvaneRouteBuilder> builder;
  std::unique_ptr<RootNavigator> navigator;
  std::unique_ptr<QQuickView> view;
};

// The states of the table's rows, each set up on a fresh rig.
enum class Setup {
  // The order of the values counts: the table test gives a rig a stored session for signedIn and
  // everything after it. A new state without a session belongs above signedIn.
  signedOutUnread,  // hosted auth, no session, the seen flag not read
  signedOutUnseen,  // read, not seen
  signedOutSeen,
  signedIn,           // the stored session restored, onboarding open
  signedInOnboarded,  // identity verified, onboarding complete
  vaultLocked,        // the stored session behind the vault-unlock gate
  pairedRestore,      // locked, a paired-vault unlock in flight
  retainedLocked,     // signed in, the app locked while a renewal session is held
};

// Works in two steps: the signed-out states return from the first switch, and the others share the
// restoring of the stored session before their own changes. The ASSERTs leave only this function,
// so after a failure the calling test continues with a half-prepared rig.
void prepare(RootSessionRig& rig, Setup setup) {
  ZelvaneAppRootState& root = rig.root();
  switch (setup) {
    // A fresh rig has not read the flag, so there is nothing to do.
    case Setup::signedOutUnread:
      return;
    case Setup::signedOutUnseen:
      // Reading a flag that was never written makes it known and false, which is a different state
      // from not having read it: home shows the welcome page instead of the spinner.
      rig.run(root.preAuthDwell().loadSeenPreAuthPrequel());
      return;
    case Setup::signedOutSeen:
      // Persisting is enough by itself: no separate load is needed before the root counts the flag
      // as seen.
      rig.run(root.preAuthDwell().persistSeenPreAuthPrequel());
      return;
    default:
      break;
  }
  // Only states with a stored session get here; on a rig made without one the restore yields no
  // session and the assertion fails.
  ASSERT_TRUE(rig.run(rig.runtime->ensureBootstrapped()).has_value());
  switch (setup) {
    case Setup::signedInOnboarded:
      // The verified profile carries the rig's own user id and is set before onboarding is
      // completed. The assertion afterwards confirms that the flag really turned on, since row 14
      // rests on it.
      rig.appState->updateKycProfile(ZelvaneKycProfileState::fromBackendFields(std::string("provider"), "VERIFIED",
                                                                               std::string(test::kSessionRigUser)));
      rig.appState->completeOnboarding();
      ASSERT_TRUE(rig.appState->onboardingComplete());
      return;
    case Setup::vaultLocked:
      // Dropping the in-memory secrets is what puts the restored session behind the unlock gate.
      // Unlike the paired restore below, no unlock is marked as in flight, so sign-in shows
      // instead of the restore panel.
      rig.run(rig.runtime->purgeEphemeralSecretsForBackground());
      ASSERT_TRUE(rig.runtime->vaultLocked());
      return;
    case Setup::pairedRestore:
      // The paired device's gate: the session stays held behind it.
      rig.run(rig.runtime->requireVaultUnlock(test::kSessionRigUser));
      ASSERT_TRUE(rig.runtime->heldSession().has_value());
      // The flag is recorded together with the root's current generation. A test that ends the
      // restore passes the generation along in the same way.
      root.pairedVaultUnlock().setPairedVaultUnlockInFlight(true, root.authenticationGeneration());
      return;
    case Setup::retainedLocked:
      root.pairingAdmission().setHeldRenewalSession(HeldRenewalSession{*rig.storedSession, 0});
      rig.appLock->lockForSessionTransition();
      return;
    default:
      return;
  }
}

// `row` is compared with the row number the decision reports, and it also selects the extra checks
// some rows get in the loop.
struct TableRow {
  int row;
  const char* route;
  Setup setup;
  const char* screen;
  bool framed;
};

TEST(ZelvaneRouteBuilder, EveryRowOfTheTableShowsItsScreen) {
  // The name alone does not settle the screen. "/" appears five times (rows 7, 9, 10, 14 and 15)
  // and "/register" twice (rows 12 and 13), and the setup makes the difference.
  const std::vector<TableRow> rows = {
      {1, "/auth/callback", Setup::signedOutSeen, "authCallback", true},
      {2, "/kyc/callback", Setup::signedIn, "kycCallback", true},
      {3, "/claim/abc", Setup::signedOutSeen, "publicClaim", true},
      {4, "/alive-check/abc?generation=3", Setup::signedIn, "ownerAliveCheck", true},
      {5, "/recovery", Setup::signedOutSeen, "currentRecovery", true},
      {6, "/recovery-requests/abc/continue", Setup::signedOutSeen, "recoveryPublicLink", true},
      {7, "/", Setup::retainedLocked, "appLockFollowing", false},
      {8, "/devices/pair", Setup::signedOutSeen, "devicePairingConsume", true},
      {9, "/", Setup::pairedRestore, "restoreProgress", false},
      {10, "/", Setup::signedOutUnread, "preAuthSpinner", false},
      {11, "/register/trust", Setup::signedOutUnseen, "preAuthTrust", true},
      {12, "/register", Setup::vaultLocked, "auth", true},
      {13, "/register", Setup::retainedLocked, "appLockFollowing", false},
      {14, "/", Setup::signedInOnboarded, "homeShell", false},
      {15, "/", Setup::signedIn, "onboarding", true},
  };
  for (const TableRow& row : rows) {
    SCOPED_TRACE(std::string("row ") + std::to_string(row.row) + " " + row.route);
    // signedOutSeen has the value 2 and signedIn the value 3, so rows such as 1, 3 and 5 start
    // without a stored session, while rows 2, 4 and 7 start with one.
    RootSessionRig rig(RootSessionRig::Options{.storedSession = row.setup >= Setup::signedIn});
    // The state is complete before the route is pushed, so the first decision already sees it and
    // no row depends on a later change.
    prepare(rig, row.setup);
    RouteStage stage(rig);
    // The recovery pages run over the installation's coordinators.
    test::CurrentRecoveryWorld world;
    test::CurrentRecoveryProcess process(world);
    // Without the coordinators the push of these two routes throws StateError. The other rows, the
    // claim page of row 3 among them, are built with default services.
    if (row.row == 5 || row.row == 6) {
      ZelvaneRouteBuilderServices services;
      services.currentRecovery = &process.coordinator;
      services.level2Recovery = &process.level2;
      stage.useServices(std::move(services));
    }
    ZelvaneRouteController* route = stage.push(QString::fromUtf8(row.route));
    // An ASSERT in this body ends the whole test, so the rows after a failing one do not run. A
    // failing EXPECT lets the loop go on.
    ASSERT_NE(route, nullptr);
    // The row is checked beside the name because a name can stand for two rows: 7 and 13 both show
    // appLockFollowing, and only the number tells which rule was applied.
    EXPECT_EQ(route->decision().row, row.row);
    EXPECT_EQ(route->screenName(), QString::fromUtf8(row.screen));
    EXPECT_EQ(route->framed(), row.framed);
    // The view the route shows is one of the module's files.
    if (!route->screenView().isEmpty()) {
      // QFile reads resources under a ":" prefix rather than a qrc address, so "qrc:/qt/qml/A.qml"
      // has the path "/qt/qml/A.qml" and is looked up as ":/qt/qml/A.qml". A screen that has no
      // view address skips the check.
      EXPECT_TRUE(QFile::exists(QStringLiteral(":") + route->screenView().path()))
          << route->screenView().toString().toStdString();
    }
    if (row.row == 3) {
      // The beneficiary's claim page; "abc" is no claim session id.
      auto* claim = qobject_cast<ZelvanePublicClaimScreen*>(route->screen());
      ASSERT_NE(claim, nullptr);
      EXPECT_EQ(route->screenView(),
                QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/recovery/public_claim/qml/ZelvanePublicClaimScreen.qml")));
      // The expected text is looked up with the page's own language tag, so the check holds
      // whatever language the page runs in.
      EXPECT_EQ(claim->body().toStdString(),
                std::string(publicClaimCopy(claim->localeTag().toStdString(), PublicClaimCopyKey::unavailableBody)));
      EXPECT_FALSE(claim->showsReplacement());
    }
    // The row number is padded to two digits so that the files sort in table order: row 3 gives
    // "route_row_03_publicClaim.png".
    stage.screenshot(QStringLiteral("route_row_%1_%2.png").arg(row.row, 2, 10, QChar('0')).arg(row.screen));
    if (row.row == 3) {
      EXPECT_NE(stage.item("public-claim-screen"), nullptr);
    }
    // A framed screen is the body of the page scaffold; a bare one fills the route.
    EXPECT_NE(stage.item(row.framed ? "routePageBody" : "routeBareBody"), nullptr);
    if (row.row == 9) {
      // The paired device's restore: the panel over its own controller, not a naming page.
      EXPECT_NE(qobject_cast<DevicePairingRestoreProgress*>(route->screen()), nullptr);
      EXPECT_NE(stage.item("device-pairing-restore-progress"), nullptr);
      EXPECT_NE(stage.item("devicePairingRestoreSpinner"), nullptr);
    }
    if (row.row == 2) {
      // The identity-verification return page, not a page that names the route.
      EXPECT_NE(qobject_cast<ZelvaneKycCallbackScreen*>(route->screen()), nullptr);
      EXPECT_NE(stage.item("kyc-callback-screen"), nullptr);
    }
    if (row.row == 8) {
      // The pairing link shows the new device's pairing page; signed out,
      // its request cannot be prepared.
      QQuickItem* page = stage.item("device-pairing-consume-screen");
      ASSERT_NE(page, nullptr);
      EXPECT_NE(stage.item("device-pairing-consume-error"), nullptr);
      auto* screen = qobject_cast<DevicePairingConsumeScreen*>(route->screen());
      ASSERT_NE(screen, nullptr);
      const std::string_view failed = screen->copy().requestFailed;
      // The copy is held as a string_view, which need not end in a zero byte, so its length is
      // passed along with its data.
      EXPECT_EQ(screen->errorText(), QString::fromUtf8(failed.data(), static_cast<qsizetype>(failed.size())));
    }
    if (row.row == 10) {
      // The pre-auth decision's spinner: centred, 28 x 28, stroke 2.4.
      QQuickItem* spinner = stage.item("routeSpinner");
      ASSERT_NE(spinner, nullptr);
      EXPECT_EQ(spinner->width(), 28);
      EXPECT_EQ(spinner->height(), 28);
      EXPECT_DOUBLE_EQ(spinner->property("strokeWidth").toDouble(), 2.4);
      // (14, 14) is the middle of the 28 x 28 item in its own coordinates. Mapped to the scene it
      // must be the middle of the 900 x 640 window, which is (450, 320).
      const QPointF centre = spinner->mapToScene(QPointF(14, 14));
      EXPECT_EQ(centre, QPointF(450, 320));
    }
  }
}

TEST(ZelvaneRouteBuilder, HomeDecidesAgainWithoutNavigationWhenTheSeenFlagIsRead) {
  RootSessionRig rig(RootSessionRig::Options{.storedSession = false});
  RouteStage stage(rig);
  ZelvaneRouteController* home = stage.push(QStringLiteral("/"));
  EXPECT_EQ(home->screenName(), QStringLiteral("preAuthSpinner"));
  stage.screenshot(QStringLiteral("route_home_before_flag.png"));
  EXPECT_NE(stage.item("routeSpinner"), nullptr);
  // "/login" is sign-in before the flag is read.
  ZelvaneRouteController* login = stage.push(QStringLiteral("/login"));
  // The same unread flag that holds home at the spinner does not hold this route back.
  EXPECT_EQ(login->screenName(), QStringLiteral("auth"));
  // The pop destroys the sign-in route, so `login` is not used again, and home is the one route
  // left for the count below.
  stage.navigator->pop();

  // Nothing here calls the navigator or redecide: home must notice by itself that the flag was
  // read.
  rig.run(rig.root().preAuthDwell().loadSeenPreAuthPrequel());
  EXPECT_EQ(stage.navigator->routes().size(), 1U);
  EXPECT_EQ(stage.top(), home);
  EXPECT_EQ(home->screenName(), QStringLiteral("preAuthWelcome"));
  // The spinner was the first build and the welcome page the second. A higher count would mean
  // that a screen was rebuilt although its key had not changed.
  EXPECT_EQ(home->buildCount(), 2);
  // The view swapped the spinner for the welcome page in place.
  stage.screenshot(QStringLiteral("route_home_after_flag.png"));
  // The same item was found in the earlier screenshot, so its absence now shows that the view
  // replaced the spinner and did not lay the page over it.
  EXPECT_EQ(stage.item("routeSpinner"), nullptr);
  EXPECT_NE(stage.item("pre-auth-welcome-page"), nullptr);
  // The dwell started with the route's path.
  EXPECT_EQ(rig.root().preAuthDwell().preAuthDwellEntryRoute(), std::optional<std::string>("/"));

  rig.run(rig.root().preAuthDwell().persistSeenPreAuthPrequel());
  EXPECT_EQ(home->screenName(), QStringLiteral("auth"));
  // The key is "auth-route-" followed by the route's path, here "/". Two sign-in routes with
  // different paths therefore never share a key.
  EXPECT_EQ(home->screenKey(), QStringLiteral("auth-route-/"));
}

TEST(ZelvaneRouteBuilder, RegisterThenLoginBuildsANewSignInScreen) {
  RootSessionRig rig(RootSessionRig::Options{.storedSession = false});
  rig.run(rig.root().preAuthDwell().persistSeenPreAuthPrequel());
  RouteStage stage(rig);
  ZelvaneRouteController* registration = stage.push(QStringLiteral("/register"));
  ASSERT_EQ(registration->screenName(), QStringLiteral("auth"));
  // Kept for comparing identity after the replacement. Its property is read below while the
  // registration route still exists; afterwards only the address is used.
  QObject* registrationScreen = registration->screen();
  EXPECT_EQ(registration->screenKey(), QStringLiteral("auth-route-/register"));
  EXPECT_FALSE(registrationScreen->property("signInMode").toBool());

  // Replacing all routes builds a new controller, so the sign-in mode comes from the new path and
  // not from the screen that was open before.
  stage.navigator->replaceAll(RouteSettings{QStringLiteral("/login")});
  ZelvaneRouteController* login = stage.top();
  EXPECT_EQ(login->screenKey(), QStringLiteral("auth-route-/login"));
  EXPECT_NE(login->screen(), nullptr);
  EXPECT_NE(login->screen(), registrationScreen);
  EXPECT_TRUE(login->screen()->property("signInMode").toBool());
}

TEST(ZelvaneRouteBuilder, HomeFollowsThePairedUnlockFlagWithoutNavigation) {
  RootSessionRig rig;
  prepare(rig, Setup::pairedRestore);
  RouteStage stage(rig);
  ZelvaneRouteController* home = stage.push(QStringLiteral("/"));
  EXPECT_EQ(home->screenName(), QStringLiteral("restoreProgress"));
  // The panel speaks the root's language and follows it.
  auto* panel = qobject_cast<DevicePairingRestoreProgress*>(home->screen());
  ASSERT_NE(panel, nullptr);
  rig.root().locale().setLocale(ZelvaneLocale(QStringLiteral("en")));
  // A change of language must reach the open panel. A rebuilt panel would also have the right
  // title, so the check on the object is the one that shows it was updated in place.
  EXPECT_EQ(home->screen(), panel);
  EXPECT_EQ(panel->title(), QStringLiteral("Completing pairing on this device"));
  // With the restore no longer in flight the vault is still locked, so the decision falls through
  // to the sign-in screen, opened in its sign-in mode.
  rig.root().pairedVaultUnlock().setPairedVaultUnlockInFlight(false, rig.root().authenticationGeneration());
  EXPECT_EQ(stage.navigator->routes().size(), 1U);
  EXPECT_EQ(home->screenName(), QStringLiteral("auth"));
  EXPECT_EQ(home->screen()->property("signInMode").toBool(), true);
}

TEST(ZelvaneRouteBuilder, TheAppLockFollowingRoutesShowTheirScreenOnceUnlocked) {
  RootSessionRig rig;
  prepare(rig, Setup::retainedLocked);
  RouteStage stage(rig);
  ZelvaneRouteController* home = stage.push(QStringLiteral("/"));
  EXPECT_EQ(home->screenName(), QStringLiteral("appLockFollowing"));
  ZelvaneRouteController* registration = stage.push(QStringLiteral("/register"));
  EXPECT_EQ(registration->screenName(), QStringLiteral("appLockFollowing"));
  // The lock opens while the renewal session is still held: both routes
  // follow the lock controller, without a rebuild of the root.
  const int changes = rig.base.rootChanges;
  auto verified = []() -> QCoro::Task<bool> { co_return true; };
  // Both callbacks agree to the unlock: the first answers at once, the second is a coroutine that
  // finishes with true.
  ASSERT_TRUE(rig.run(rig.appLock->completeCredentialUnlock([] { return true; }, verified)));
  ASSERT_FALSE(rig.appLock->isLocked());
  EXPECT_EQ(rig.base.rootChanges, changes);
  // Once unlocked, both routes settle on onboarding, because this account has a session but has
  // not completed onboarding. "/register" offers no registration to a signed-in account.
  EXPECT_EQ(home->screenName(), QStringLiteral("onboarding"));
  EXPECT_EQ(registration->screenName(), QStringLiteral("onboarding"));
  EXPECT_EQ(stage.navigator->routes().size(), 2U);
}

TEST(ZelvaneRouteBuilder, AnAliveCheckUnderANewGenerationIsAFreshScreenOfTheSameRoute) {
  RootSessionRig rig;
  prepare(rig, Setup::signedIn);
  RouteStage stage(rig);
  ZelvaneRouteController* check = stage.push(QStringLiteral("/alive-check/abc?generation=3"));
  // A QPointer turns null when its object is deleted, so the later comparisons stay valid whether
  // the old screen still waits for its deferred deletion or is already gone.
  QPointer<QObject> first = check->screen();
  const QString firstKey = check->screenKey();
  // A rebuild of the same generation keeps the screen.
  rig.root().context().rebuildView();
  EXPECT_EQ(check->screen(), first.data());
  EXPECT_EQ(check->buildCount(), 1);

  // Moving the generation changes the key the next decision gives; the rebuild on the next line is
  // what has the route decide again.
  rig.root().advanceAuthenticationGeneration();
  rig.root().context().rebuildView();
  EXPECT_EQ(stage.top(), check);
  EXPECT_EQ(check->screenName(), QStringLiteral("ownerAliveCheck"));
  EXPECT_NE(check->screenKey(), firstKey);
  // The rebuild under the same generation built nothing, so the count goes from 1 to 2 and not to
  // 3.
  EXPECT_EQ(check->buildCount(), 2);
  EXPECT_NE(check->screen(), first.data());
}

TEST(ZelvaneRouteBuilder, ARouteOtherThanHomeDecidesAgainWhenTheRootRebuilds) {
  RootSessionRig rig(RootSessionRig::Options{.storedSession = false});
  rig.run(rig.root().preAuthDwell().persistSeenPreAuthPrequel());
  RouteStage stage(rig);
  ZelvaneRouteController* login = stage.push(QStringLiteral("/login"));
  ASSERT_EQ(login->screenName(), QStringLiteral("auth"));
  QPointer<QObject> screen = login->screen();
  // A rebuild with nothing changed keeps the screen.
  rig.root().context().rebuildView();
  EXPECT_EQ(login->screen(), screen.data());
  // The decision ran again but gave the same key, and an unchanged key keeps the screen together
  // with whatever the user has typed into it.
  EXPECT_EQ(login->buildCount(), 1);
  // The sign-in that the screen runs ends with a session: at the root's
  // rebuild the same route shows what a signed-in account gets, without a
  // navigation.
  rig.storeSessionFromEarlierStart();
  // This rig started without a stored session, so the restore yields one only because it was
  // stored on the line before.
  ASSERT_TRUE(rig.run(rig.runtime->ensureBootstrapped()).has_value());
  rig.root().context().rebuildView();
  EXPECT_EQ(stage.top(), login);
  EXPECT_EQ(login->screenName(), QStringLiteral("onboarding"));
  EXPECT_EQ(login->buildCount(), 2);
  EXPECT_NE(login->screen(), screen.data());
}

TEST(ZelvaneRouteBuilder, OnboardingOrHomeShellByTheOnboardingFlag) {
  RootSessionRig rig;
  prepare(rig, Setup::signedIn);
  RouteStage stage(rig);
  // The starting value is checked so that the flag found set after the push can be credited to
  // building the route.
  ASSERT_FALSE(rig.context().authenticatedRefreshRequested);
  ZelvaneRouteController* home = stage.push(QStringLiteral("/"));
  EXPECT_EQ(home->screenName(), QStringLiteral("onboarding"));
  // The authenticated hydration was scheduled before the screen was built.
  EXPECT_TRUE(rig.context().authenticatedRefreshRequested);
  rig.appState->updateKycProfile(ZelvaneKycProfileState::fromBackendFields(std::string("provider"), "VERIFIED",
                                                                           std::string(test::kSessionRigUser)));
  // No rebuild of the root is requested here. Home follows the view model directly, and that alone
  // must bring up the home shell.
  rig.appState->completeOnboarding();
  EXPECT_EQ(home->screenName(), QStringLiteral("homeShell"));
  EXPECT_EQ(stage.navigator->routes().size(), 1U);
}

TEST(ZelvaneRouteBuilder, AnUnknownRouteNameShowsHome) {
  RootSessionRig rig;
  prepare(rig, Setup::signedIn);
  RouteStage stage(rig);
  ZelvaneRouteController* unknown = stage.push(QStringLiteral("/no/such/route"));
  EXPECT_EQ(unknown->route(), ZelvanePublicRoute::home);
  EXPECT_EQ(unknown->screenName(), QStringLiteral("onboarding"));
  // The name given here is a known one, yet it is not classified: this entry always answers home
  // and leaves the controller without a route name.
  const RouteContent content = stage.builder->onUnknownRoute(RouteSettings{QStringLiteral("/login")});
  auto* fallback = qobject_cast<ZelvaneRouteController*>(content.controller);
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->route(), ZelvanePublicRoute::home);
  EXPECT_TRUE(fallback->routeName().isEmpty());
  // This content was never pushed, so no navigator route owns it and the test has to delete it.
  // The builder tracks its controllers through QPointers, so its entry becomes null.
  delete fallback;
}

// The recovery routes and the claim page need their services: building one
// without them is a setup error of the program, not a page.
TEST(ZelvaneRouteBuilder, ARecoveryRouteOrTheClaimPageWithoutItsServiceIsASetupError) {
  RootSessionRig rig(RootSessionRig::Options{.storedSession = false});
  RouteStage stage(rig);
  for (const char* path : {"/recovery", "/recovery-requests/3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b/continue?token=t1"}) {
    SCOPED_TRACE(path);
    // The error surfaces in the push itself, because the route's content is built while the
    // navigator pushes it.
    EXPECT_THROW(stage.navigator->push(RouteSettings{QString::fromLatin1(path)}), StateError);
  }
}

// The recovery pages over the installation's coordinators: "/recovery" shows
// the current-recovery page, which gets the refusal its route was opened
// with (the auth callback hands a fresh identity-verification refusal over);
// the continue and the claim link show the public-link page with their action.
TEST(ZelvaneRouteBuilder, TheRecoveryRoutesShowTheirPagesWithTheRoutesArgument) {
  RootSessionRig rig(RootSessionRig::Options{.storedSession = false});
  prepare(rig, Setup::signedOutSeen);
  RouteStage stage(rig);
  test::CurrentRecoveryWorld world;
  test::CurrentRecoveryProcess process(world);
  ZelvaneRouteBuilderServices services;
  services.currentRecovery = &process.coordinator;
  services.level2Recovery = &process.level2;
  // This comes before any push, since it replaces the navigator and with it the routes pushed so
  // far.
  stage.useServices(std::move(services));

  ZelvaneRouteController* plain = stage.push(QStringLiteral("/recovery"));
  auto* page = qobject_cast<CurrentRecoveryScreen*>(plain->screen());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(plain->screenView(), QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/recovery/qml/CurrentRecoveryScreen.qml")));
  EXPECT_TRUE(page->restartNotice().isEmpty());

  const UtcInstant matures = *parseIso8601("2029-07-01T08:00:00Z");
  // The exception is carried by pointer and keeps its concrete type, so the page can tell this
  // refusal from other failures. Putting the struct into a QVariant relies on the metatype
  // declared in the header.
  const QVariant refusal = QVariant::fromValue(
      ZelvaneRouteFailureArgument{std::make_exception_ptr(Z7Level2FreshKycRequiredException(matures, std::nullopt))});
  // Pushed on the navigator directly, because the stage's own push passes a name without an
  // argument.
  auto refused = stage.navigator->push(RouteSettings{QStringLiteral("/recovery"), refusal});
  auto* refusedRoute = qobject_cast<ZelvaneRouteController*>(refused->controller());
  ASSERT_NE(refusedRoute, nullptr);
  auto* notified = qobject_cast<CurrentRecoveryScreen*>(refusedRoute->screen());
  ASSERT_NE(notified, nullptr);
  EXPECT_FALSE(notified->restartNotice().isEmpty());
  // The root deciding again builds the page anew with the same argument.
  refusedRoute->redecide();
  // The page is fetched from the controller again instead of reusing `notified`, which may be the
  // page that was replaced.
  EXPECT_FALSE(qobject_cast<CurrentRecoveryScreen*>(refusedRoute->screen())->restartNotice().isEmpty());

  const std::string trigger = "3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b";
  struct Link {
    std::string path;
    RecoveryPublicLinkCopyKey title;
  };
  for (const Link& link :
       {Link{"/recovery-requests/" + trigger + "/continue?token=t1", RecoveryPublicLinkCopyKey::continueTitle},
        Link{"/recovery-requests/" + trigger + "/claim/start?token=t1", RecoveryPublicLinkCopyKey::claimTitle}}) {
    SCOPED_TRACE(link.path);
    ZelvaneRouteController* route = stage.push(QString::fromStdString(link.path));
    auto* linkPage = qobject_cast<RecoveryPublicLinkScreen*>(route->screen());
    ASSERT_NE(linkPage, nullptr);
    EXPECT_EQ(route->screenView(),
              QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/recovery/qml/RecoveryPublicLinkScreen.qml")));
    // The id and the token from the path were both accepted, so the page has a link to work on;
    // the title then tells which of the two actions it took from the path.
    EXPECT_TRUE(linkPage->hasRoute());
    EXPECT_EQ(linkPage->title().toStdString(),
              std::string(recoveryPublicLinkCopy(linkPage->localeTag().toStdString(), link.title)));
  }
}

TEST(ZelvaneRouteBuilder, ARouteNameWithAnInviteCodeKeepsTheCodePending) {
  RootSessionRig rig(RootSessionRig::Options{.storedSession = false});
  ReferralPendingCodeStore codes(rig.preferences);
  // Set before the push, because the code is taken from the route name while the route is built.
  // The store is declared before the stage and so outlives the builder.
  rig.context().services.referralCodes = &codes;
  rig.run(rig.root().preAuthDwell().persistSeenPreAuthPrequel());
  RouteStage stage(rig);
  ZelvaneRouteController* registration = stage.push(QStringLiteral("/register?ref=ab2c-d3ef"));
  // The query does not enter the key: "/register?ref=ab2c-d3ef" and "/register" give the same one.
  EXPECT_EQ(registration->screenKey(), QStringLiteral("auth-route-/register"));
  // Saving the code is not finished when the push returns, so the pending work gets 50 ms before
  // the store is read.
  rig.drain(std::chrono::milliseconds(50));
  // The code is stored in its normal form: the dash is dropped and the letters become capitals, so
  // "ab2c-d3ef" turns into "AB2CD3EF".
  EXPECT_EQ(rig.run(codes.read()), std::optional<std::string>("AB2CD3EF"));
}

TEST(ZelvaneRouteBuilder, ARouteBuiltBeforeItsServicesIsRefusedAndALaterDecisionKeepsItsScreen) {
  RootSessionRig rig;
  prepare(rig, Setup::signedIn);
  RouteStage stage(rig);
  // The stage's constructor set this service; taking it away afterwards imitates a start sequence
  // that has not come to it yet.
  rig.context().services.vaultReleaseProtocolRouter = nullptr;
  // A first build has no earlier screen to fall back on, so the error goes to whoever pushed the
  // route. Onboarding needs no router, which is why the next push succeeds.
  EXPECT_THROW(stage.push(QStringLiteral("/alive-check/abc?generation=3")), StateError);
  ZelvaneRouteController* home = stage.push(QStringLiteral("/"));
  ASSERT_EQ(home->screenName(), QStringLiteral("onboarding"));
  QObject* onboarding = home->screen();
  rig.appState->updateKycProfile(ZelvaneKycProfileState::fromBackendFields(std::string("provider"), "VERIFIED",
                                                                           std::string(test::kSessionRigUser)));
  rig.appState->completeOnboarding();
  // The home shell cannot be built yet: the onboarding screen stays.
  EXPECT_EQ(home->screenName(), QStringLiteral("onboarding"));
  // The name alone could also come from a rebuilt onboarding screen. The same object shows that
  // the refused decision left the screen untouched.
  EXPECT_EQ(home->screen(), onboarding);
}

// ---- Root callbacks

DevicePairingCandidateRequest candidateRequest(const char* requestId) {
  // Everything but the id is fixed, so two requests made here differ by their id alone, and so do
  // their encoded payloads.
  return DevicePairingCandidateRequest(requestId, test::enrollmentTargetSigningPublicKey(),
                                       "0e000000-0000-4000-8000-000000000008", "desktop",
                                       UtcInstant::fromSeconds(2000000000));
}

TEST(ZelvaneRouteBuilder, TheCandidateDiscarderKeepsAnotherGenerationsOrAnotherRequestsCandidate) {
  RootSessionRig rig;
  RouteStage stage(rig);
  RootPairingAdmission& admission = rig.root().pairingAdmission();
  const std::int64_t built = rig.root().authenticationGeneration();
  const DevicePairingCandidateRequest held = candidateRequest("0e000000-0000-4000-8000-000000000003");
  admission.setWindowsCandidate(WindowsPairingCandidate{test::kSessionRigUser, held}, built);

  // Another request's payload: kept.
  stage.builder->discardPairingCandidate(built,
                                         candidateRequest("0e000000-0000-4000-8000-000000000004").encodedPayload());
  EXPECT_TRUE(admission.windowsCandidate().has_value());
  // A screen of an earlier generation: kept.
  rig.root().advanceAuthenticationGeneration();
  // The payload matches the held request this time, so it is the generation alone that keeps the
  // candidate: the screen was built under `built`, and the root has moved on by now.
  stage.builder->discardPairingCandidate(built, held.encodedPayload());
  EXPECT_TRUE(admission.windowsCandidate().has_value());
  // The held request's payload, and no payload at all, discard.
  stage.builder->discardPairingCandidate(rig.root().authenticationGeneration(), held.encodedPayload());
  EXPECT_FALSE(admission.windowsCandidate().has_value());
  // The candidate is again held under the older generation `built`, yet the next call discards it.
  // The discarder compares the screen's generation with the root's, not with the candidate's.
  admission.setWindowsCandidate(WindowsPairingCandidate{test::kSessionRigUser, held}, built);
  stage.builder->discardPairingCandidate(rig.root().authenticationGeneration(), std::nullopt);
  EXPECT_FALSE(admission.windowsCandidate().has_value());
}

ZelvaneSupabaseAuthSession hostedSession(UtcInstant now) {
  // The expiry is counted from the rig's clock, which the caller passes in, so the session is
  // valid for an hour of test time.
  return ZelvaneSupabaseAuthSession(test::kSessionRigAccessToken, "bearer", std::string("refresh-rig"),
                                    now + std::chrono::hours(1),
                                    ZelvaneSupabaseUser{test::kSessionRigUser, test::kSessionRigEmail, {}});
}

TEST(ZelvaneRouteBuilder, TheStepUpRecorderRemembersTheSessionAndMovesItsUsersCandidate) {
  RootSessionRig rig;
  RouteStage stage(rig);
  RootPairingAdmission& admission = rig.root().pairingAdmission();
  // The candidate starts without a generation, so the one found at the end can only have been set
  // by the recorder.
  admission.setWindowsCandidate(
      WindowsPairingCandidate{test::kSessionRigUser, candidateRequest("0e000000-0000-4000-8000-000000000003")},
      std::nullopt);
  // The advance returns the new generation, which is the value the candidate must carry
  // afterwards. The candidate moves because its user id equals that of the recorded session.
  const std::int64_t generation = rig.root().advanceAuthenticationGeneration();
  rig.run(stage.builder->recordStepUpSession(hostedSession(rig.base.now())));
  ASSERT_NE(rig.root().hostedAuthSession().supabaseAuthSession(), nullptr);
  EXPECT_EQ(rig.root().hostedAuthSession().supabaseAuthSession()->user().id, test::kSessionRigUser);
  EXPECT_EQ(admission.windowsCandidateGeneration(), std::optional<std::int64_t>(generation));
}

TEST(ZelvaneRouteBuilder, TheHostedSessionRecordersRememberWithTheirGeneration) {
  RootSessionRig rig;
  RouteStage stage(rig);
  rig.root().advanceAuthenticationGeneration();
  // A: the current generation.
  rig.run(stage.builder->rememberHostedSessionForCurrentGeneration(hostedSession(rig.base.now())));
  ASSERT_NE(rig.root().hostedAuthSession().supabaseAuthSession(), nullptr);
  EXPECT_EQ(rig.root().hostedAuthSession().supabaseAuthSession()->accessToken(), test::kSessionRigAccessToken);
  // B: the caller's generation; a shell of an earlier generation remembers nothing.
  rig.root().hostedAuthSession().forgetSupabaseAuthSession();
  const std::int64_t current = rig.root().authenticationGeneration();
  // One below the current value stands for a shell built before the last change. The recorder has
  // to throw, and the null check after it shows that nothing was stored first.
  EXPECT_THROW(rig.run(stage.builder->rememberHostedSession(hostedSession(rig.base.now()), current - 1)),
               ZelvaneAuthenticationAttemptInvalidatedException);
  EXPECT_EQ(rig.root().hostedAuthSession().supabaseAuthSession(), nullptr);
  // The same kind of session is accepted with the current generation, so the refusal above was due
  // to the generation and not to the session.
  rig.run(stage.builder->rememberHostedSession(hostedSession(rig.base.now()), current));
  EXPECT_NE(rig.root().hostedAuthSession().supabaseAuthSession(), nullptr);
}

TEST(ZelvaneRouteBuilder, TheLevel2ResetAsksForTheDesktopResetThenShowsThePromptUntilHandled) {
  RootSessionRig rig;
  RouteStage stage(rig);
  std::vector<std::string> resets;
  bool refuse = true;
  ZelvaneRouteBuilderServices services;
  services.resumeLevel2AndResetAuthentication = [&resets, &refuse](std::string client,
                                                                   std::string password) -> QCoro::Task<void> {
    resets.push_back(client + " " + password);
    // The request is recorded before the refusal, so the refused attempt also appears in `resets`.
    if (refuse) throw StateError("refused");
    co_return;
  };
  // Only the callbacks are tested here, so the builder is replaced without a new navigator and the
  // root is left with none. The navigator goes first because it refers to the old builder.
  rig.root().setNavigator(nullptr);
  stage.navigator.reset();
  stage.builder = std::make_unique<ZelvaneRouteBuilder>(rig.root(), std::move(services));
  const int changesBefore = rig.base.rootChanges;
  // A refused reset goes back to the screen and shows no prompt.
  EXPECT_THROW(rig.run(stage.builder->resetLevel2Password("new password 1")), StateError);
  EXPECT_FALSE(rig.context().showLevel2CheckInPrompt);
  refuse = false;
  rig.run(stage.builder->resetLevel2Password("new password 2"));
  // Both attempts reached the service with the client type "desktop", which the builder adds
  // itself, since the caller passes only the password.
  EXPECT_EQ(resets, (std::vector<std::string>{"desktop new password 1", "desktop new password 2"}));
  EXPECT_TRUE(rig.context().showLevel2CheckInPrompt);
  stage.builder->level2PromptHandled();
  EXPECT_FALSE(rig.context().showLevel2CheckInPrompt);
  // The reset and the handled prompt each rebuilt the view.
  EXPECT_EQ(rig.base.rootChanges, changesBefore + 2);
}

// ---- The first vault set-up's fences

ZelvaneVaultReleaseStepRequest setUpRequest(const ZelvaneRuntimeSession& session, std::int64_t generation,
                                            UtcInstant now) {
  // The generation is a parameter of its own so that a test can pass one the root has already
  // left. The step-up session carries the rig's access token, which is the third part of a
  // recorded initialization.
  ZelvaneVaultReleaseStepRequest request{session};
  request.authenticationGeneration = generation;
  request.stepUpSession = std::make_shared<const ZelvaneSupabaseAuthSession>(
      test::kSessionRigAccessToken, "bearer", std::nullopt, now + std::chrono::hours(1),
      ZelvaneSupabaseUser{test::kSessionRigUser, test::kSessionRigEmail, {}});
  return request;
}

TEST(ZelvaneRouteBuilder, FirstSetUpInitializesConfirmsAndClosesItsContinuation) {
  RootSessionRig rig;
  prepare(rig, Setup::signedIn);
  RouteStage stage(rig);
  const ZelvaneRuntimeSession& session = *rig.storedSession;
  // An exception becomes a failure with its message, and the checks below still run and show how
  // far the set-up got.
  try {
    rig.run(stage.builder->initializeVaultReleaseForFirstSetUp(
        setUpRequest(session, rig.root().authenticationGeneration(), rig.base.now())));
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
  EXPECT_EQ(stage.initializations, std::vector<std::string>{session.userId() + " " + session.sessionToken() + " " +
                                                            test::kSessionRigAccessToken});
  EXPECT_TRUE(rig.appState->vaultReleaseMaterialsConfirmed());
  ASSERT_NE(stage.builder->lastSetUpContinuation(), nullptr);
  // The continuation is closed after success too, not only on the failing paths tested below.
  EXPECT_TRUE(stage.builder->lastSetUpContinuation()->closed());
}

TEST(ZelvaneRouteBuilder, FirstSetUpStopsWhenTheGenerationMovesAndClosesItsContinuation) {
  RootSessionRig rig;
  prepare(rig, Setup::signedIn);
  RouteStage stage(rig);
  // The sign-out of another window moves the generation while the release
  // initialization runs.
  ZelvaneAppRootState* root = &rig.root();
  stage.duringInitialization = [root] { root->advanceAuthenticationGeneration(); };
  // The request was made with the generation of this moment, so it is valid at the start and
  // becomes outdated only inside the initialization.
  EXPECT_THROW(rig.run(stage.builder->initializeVaultReleaseForFirstSetUp(
                   setUpRequest(*rig.storedSession, rig.root().authenticationGeneration(), rig.base.now()))),
               ZelvaneAuthenticationAttemptInvalidatedException);
  // One recorded call and no confirmation place the stop between the router's answer and the
  // confirming of the materials.
  EXPECT_EQ(stage.initializations.size(), 1U);
  EXPECT_FALSE(rig.appState->vaultReleaseMaterialsConfirmed());
  ASSERT_NE(stage.builder->lastSetUpContinuation(), nullptr);
  EXPECT_TRUE(stage.builder->lastSetUpContinuation()->closed());
}

TEST(ZelvaneRouteBuilder, FirstSetUpOfASupersededSessionStopsAndClosesItsContinuation) {
  RootSessionRig rig;
  prepare(rig, Setup::signedIn);
  RouteStage stage(rig);
  const std::int64_t generation = rig.root().authenticationGeneration();
  // A session the runtime no longer holds (its token replaced) opens no continuation.
  const ZelvaneRuntimeSession& held = *rig.storedSession;
  // The copy differs from the held session only in its token, which has one character more. User,
  // session id and device all match, so the token must be what gives it away.
  const ZelvaneRuntimeSession replaced(held.userId(), held.sessionId(), held.deviceId(), held.deviceGeneration(),
                                       held.audience(), held.sessionToken() + "x", held.expiresAt(),
                                       held.leaseExpiresAt());
  EXPECT_THROW(
      rig.run(stage.builder->initializeVaultReleaseForFirstSetUp(setUpRequest(replaced, generation, rig.base.now()))),
      ZelvaneVaultSessionSupersededException);
  EXPECT_TRUE(stage.initializations.empty());
  // The refusal came before a continuation was opened, so there is none to close, unlike in the
  // second half of this test.
  EXPECT_EQ(stage.builder->lastSetUpContinuation(), nullptr);

  // The held one is dropped while the initialization runs.
  ZelvaneDeviceBoundSessionRuntime* runtime = rig.runtime.get();
  // The hook is a plain function and cannot await, so the purge is started detached. The set-up
  // then finds the session gone when it resumes.
  stage.duringInitialization = [runtime] { launchDetached(runtime->purgeEphemeralSecretsForBackground(), "purge"); };
  EXPECT_THROW(
      rig.run(stage.builder->initializeVaultReleaseForFirstSetUp(setUpRequest(held, generation, rig.base.now()))),
      ZelvaneVaultSessionSupersededException);
  // The first attempt never reached the router, so this one call belongs to the second attempt.
  EXPECT_EQ(stage.initializations.size(), 1U);
  EXPECT_FALSE(rig.appState->vaultReleaseMaterialsConfirmed());
  ASSERT_NE(stage.builder->lastSetUpContinuation(), nullptr);
  EXPECT_TRUE(stage.builder->lastSetUpContinuation()->closed());
}

TEST(ZelvaneRouteBuilder, TheSignInRehydrationStopsWhenTheGenerationMoved) {
  RootSessionRig rig;
  prepare(rig, Setup::signedIn);
  RouteStage stage(rig);
  // Read before the advance, so the request is outdated from the start. The first set-up's test
  // moves the generation midway instead.
  const std::int64_t generation = rig.root().authenticationGeneration();
  rig.root().advanceAuthenticationGeneration();
  EXPECT_THROW(rig.run(stage.builder->rehydrateVaultReleaseForSignIn(
                   setUpRequest(*rig.storedSession, generation, rig.base.now()))),
               ZelvaneAuthenticationAttemptInvalidatedException);
  // The stop must leave the account unconfirmed, because the confirmation would otherwise belong
  // to an attempt that is no longer current.
  EXPECT_FALSE(rig.appState->vaultReleaseMaterialsConfirmed());
}

}  // namespace
}  // namespace zelvane
