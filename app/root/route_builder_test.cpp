// The route builder over the root state on the real session stack: every row
// of the route table from a root state of its own, shown by the navigator's
// view offscreen (a screenshot per row in the build folder); the home route
// deciding again without navigation; sign-in routes keyed by their path; the
// first vault set-up's fences.
#include "app/root/route_builder.h"

#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickView>
#include <QTest>

#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/auth/session/zelvane_initialization_session_continuation.h"
#include "app/core/async/launch_detached.h"
#include "app/core/async/run_to_completion.h"
#include "app/key_authority/z7_heartbeat_errors.h"
#include "app/records/zelvane_kyc_profile_state.h"
#include "app/root/pairing/root_paired_vault_unlock.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"
#include "app/signin/auth_flow_diagnostics.h"
#include "app/vault_crypto/release/vault_release_protocol_router.h"
#include "tests/support/quick_render.h"
#include "tests/support/root_session_rig.h"

namespace zelvane {
namespace {

using test::RootSessionRig;

// The builder, a navigator over it and its view in an offscreen window.
struct RouteStage {
  // The order of construction follows the dependencies: the services get the router before the
  // builder is made over the root, the navigator takes the builder, and the root learns of the
  // navigator last. The lambdas capture this, so a stage must stay where it was built.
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
    parts.initialize =
        [this](VaultReleaseInitializationRequest request) -> QCoro::Task<VaultReleaseInitializationResult> {
      // One string per call, such as "user token stepup", with "-" in third place when the request
      // has no step-up token. Tests compare the whole list, so an extra call shows up too.
      initializations.push_back(request.userId + " " + request.sessionToken + " " +
                                request.stepUpAccessToken.value_or("-"));
      // Runs after the call is recorded and before the result is returned, so whatever it changes
      // is already in effect when the caller resumes. The fence tests use this to move the state
      // halfway through a set-up.
      if (duringInitialization) duringInitialization();
      co_return VaultReleaseInitializationResult{};
    };
    router = std::make_unique<VaultReleaseProtocolRouter>(std::move(parts));
    // The services hold a plain pointer; the stage keeps the ownership.
    rig.context().services.vaultReleaseProtocolRouter = router.get();
    builder = std::make_unique<ZelvaneRouteBuilder>(rig.root(), ZelvaneRouteBuilderServices{});
    navigator = std::make_unique<RootNavigator>(*builder, rig.base.frames);
    rig.root().setNavigator(navigator.get());
  }
  // The view goes first, as it holds a pointer to the navigator. The root must forget the
  // navigator before it is deleted, and the builder goes after the navigator that refers to it.
  ~RouteStage() {
    view.reset();
    rig.root().setNavigator(nullptr);
    navigator.reset();
    builder.reset();
  }

  // Returns null when the route's controller is of another type. The controller is told its route
  // after the push, because the route does not exist before. A route opened straight on the
  // navigator, as with replaceAll, skips this step.
  ZelvaneRouteController* push(const QString& name) {
    auto route = navigator->push(RouteSettings{name});
    auto* controller = qobject_cast<ZelvaneRouteController*>(route->controller());
    if (controller) controller->setNavigatorRoute(route);
    return controller;
  }
  // Needs at least one route on the navigator, since the top route is dereferenced unchecked.
  ZelvaneRouteController* top() const { return qobject_cast<ZelvaneRouteController*>(navigator->top()->controller()); }

  // Shows the navigator offscreen and saves a screenshot of it.
  void screenshot(const QString& file) {
    // The window is built at the first screenshot and reused by later ones, so tests that take
    // none never open a window.
    if (!view) {
      // Has to come before the window is created, because Qt fixes the scene graph's backend with
      // the first one. The software backend needs no graphics hardware.
      QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
      view = std::make_unique<QQuickView>();
      view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
      view->setResizeMode(QQuickView::SizeRootObjectToView);
      view->setInitialProperties({{"navigator", QVariant::fromValue(static_cast<QObject*>(navigator.get()))}});
      view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelvane/root/qml/RootNavigatorView.qml")));
      // A fatal assertion leaves just this function; the calling test carries on with its own
      // checks.
      ASSERT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
      view->resize(900, 640);
      view->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // The first wait lets the view load and lay out, the stepped scheduler then runs the work
    // queued for a frame, and the second wait lets the outcome be drawn before the grab.
    QTest::qWait(80);
    rig.base.frames.drawFrame();
    QTest::qWait(40);
    // An empty path means that the screenshot was not saved.
    EXPECT_FALSE(testing::saveScreenshot(view->grabWindow(), file).isEmpty());
  }

  // Held by reference and used in the destructor, so the rig must be declared before the stage.
  RootSessionRig& rig;
  // What the release router's initialization was asked (user, token, step-up
  // token), and what happens while it runs.
  std::vector<std::string> initializations;
  // Empty by default, in which case the initialization returns without a side effect.
  std::function<void()> duringInitialization;
  std::unique_ptr<VaultReleaseProtocolRouter> router;
  std::unique_ptr<ZelvaneRouteBuilder> builder;
  std::unique_ptr<RootNavigator> navigator;
  std::unique_ptr<QQuickView> view;
};

// The states of the table's rows, each set up on a fresh rig.
enum class Setup {
  // The order of these values matters: the table test gives the rig a stored session when setup >=
  // Setup::signedIn. A new signed-out state belongs before signedIn, a new one with a session
  // after it.
  signedOutUnread,  // hosted auth, no session, the seen flag not read
  signedOutUnseen,  // read, not seen
  signedOutSeen,
  signedIn,           // the stored session restored, onboarding open
  signedInOnboarded,  // identity verified, onboarding complete
  vaultLocked,        // the stored session behind the vault-unlock gate
  pairedRestore,      // locked, a paired-vault unlock in flight
  retainedLocked,     // signed in, the app locked while a renewal session is held
};

// Works in two stages. The signed-out states return from the first switch, so the runtime is never
// bootstrapped for them; the others restore the stored session and then add what sets them apart.
// signedIn needs nothing more and falls to the second default.
void prepare(RootSessionRig& rig, Setup setup) {
  ZelvaneAppRootState& root = rig.root();
  switch (setup) {
    case Setup::signedOutUnread:
      return;
    case Setup::signedOutUnseen:
      // On a fresh rig nothing has been stored, so reading the flag turns "unknown" into "not
      // seen".
      rig.run(root.preAuthDwell().loadSeenPreAuthPrequel());
      return;
    case Setup::signedOutSeen:
      // Storing the flag also makes it known, so no separate read is needed.
      rig.run(root.preAuthDwell().persistSeenPreAuthPrequel());
      return;
    default:
      break;
  }
  // Needs a rig with a stored session; without one there is nothing to restore and the set-up
  // stops here. As a fatal assertion in a helper it ends prepare but not the test.
  ASSERT_TRUE(rig.run(rig.runtime->ensureBootstrapped()).has_value());
  switch (setup) {
    case Setup::signedInOnboarded:
      // The verified profile carries the session's own user and is set before onboarding is
      // completed; the assertion then confirms that the completion took effect.
      rig.appState->updateKycProfile(ZelvaneKycProfileState::fromBackendFields(std::string("provider"), "VERIFIED",
                                                                               std::string(test::kSessionRigUser)));
      rig.appState->completeOnboarding();
      ASSERT_TRUE(rig.appState->onboardingComplete());
      return;
    case Setup::vaultLocked:
      rig.run(rig.runtime->purgeEphemeralSecretsForBackground());
      ASSERT_TRUE(rig.runtime->vaultLocked());
      return;
    case Setup::pairedRestore:
      // The paired device's gate: the session stays held behind it.
      rig.run(rig.runtime->requireVaultUnlock(test::kSessionRigUser));
      ASSERT_TRUE(rig.runtime->heldSession().has_value());
      // The flag is set together with the current authentication generation, which ties the unlock
      // to this sign-in.
      root.pairedVaultUnlock().setPairedVaultUnlockInFlight(true, root.authenticationGeneration());
      return;
    case Setup::retainedLocked:
      // The renewal session is held before the app is locked, so the lock already finds it in
      // place.
      root.pairingAdmission().setHeldRenewalSession(HeldRenewalSession{*rig.storedSession, 0});
      rig.appLock->lockForSessionTransition();
      return;
    default:
      return;
  }
}

// One expectation: the path pushed on a state must be decided by this row number, show this screen
// and report this framing.
struct TableRow {
  int row;
  const char* route;
  Setup setup;
  const char* screen;
  bool framed;
};

TEST(ZelvaneRouteBuilder, EveryRowOfTheTableShowsItsScreen) {
  // The path alone does not decide. "/" leads to rows 7, 9, 10, 14 and 15 and "/register" to 12
  // and 13, depending on the state, so those rows also check which condition wins over another.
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
    // Adds the row to every failure message inside the loop, as all rows share the same
    // assertions.
    SCOPED_TRACE(std::string("row ") + std::to_string(row.row) + " " + row.route);
    RootSessionRig rig(RootSessionRig::Options{.storedSession = row.setup >= Setup::signedIn});
    // The state is complete before the builder and navigator exist, so the first build of the
    // route already sees it and no rebuild is involved.
    prepare(rig, row.setup);
    RouteStage stage(rig);
    ZelvaneRouteController* route = stage.push(QString::fromUtf8(row.route));
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->decision().row, row.row);
    EXPECT_EQ(route->screenName(), QString::fromUtf8(row.screen));
    EXPECT_EQ(route->framed(), row.framed);
    // The row is padded to two digits so that the files sort in table order, for example
    // route_row_01_authCallback.png.
    stage.screenshot(QStringLiteral("route_row_%1_%2.png").arg(row.row, 2, 10, QChar('0')).arg(row.screen));
  }
}

TEST(ZelvaneRouteBuilder, HomeDecidesAgainWithoutNavigationWhenTheSeenFlagIsRead) {
  RootSessionRig rig(RootSessionRig::Options{.storedSession = false});
  RouteStage stage(rig);
  // The flag has not been read on this rig, so home can't yet choose between the welcome and
  // sign-in and shows the spinner.
  ZelvaneRouteController* home = stage.push(QStringLiteral("/"));
  EXPECT_EQ(home->screenName(), QStringLiteral("preAuthSpinner"));
  // "/login" is sign-in before the flag is read.
  ZelvaneRouteController* login = stage.push(QStringLiteral("/login"));
  EXPECT_EQ(login->screenName(), QStringLiteral("auth"));
  stage.navigator->pop();

  rig.run(rig.root().preAuthDwell().loadSeenPreAuthPrequel());
  // One route and the same controller as before: the screen changed inside the existing route, not
  // by a push or a replacement.
  EXPECT_EQ(stage.navigator->routes().size(), 1U);
  EXPECT_EQ(stage.top(), home);
  EXPECT_EQ(home->screenName(), QStringLiteral("preAuthWelcome"));
  // The first build came with the push, the second with the flag. Pushing and popping "/login" in
  // between must not have rebuilt home.
  EXPECT_EQ(home->buildCount(), 2);
  // The dwell started with the route's path.
  EXPECT_EQ(rig.root().preAuthDwell().preAuthDwellEntryRoute(), std::optional<std::string>("/"));

  rig.run(rig.root().preAuthDwell().persistSeenPreAuthPrequel());
  EXPECT_EQ(home->screenName(), QStringLiteral("auth"));
  // The key is "auth-route-" followed by the route's path, here "/".
  EXPECT_EQ(home->screenKey(), QStringLiteral("auth-route-/"));
}

TEST(ZelvaneRouteBuilder, RegisterThenLoginBuildsANewSignInScreen) {
  RootSessionRig rig(RootSessionRig::Options{.storedSession = false});
  rig.run(rig.root().preAuthDwell().persistSeenPreAuthPrequel());
  RouteStage stage(rig);
  ZelvaneRouteController* registration = stage.push(QStringLiteral("/register"));
  ASSERT_EQ(registration->screenName(), QStringLiteral("auth"));
  // Once replaceAll has removed the route, this pointer serves for comparing addresses alone, so
  // the screen's sign-in mode is read before that.
  QObject* registrationScreen = registration->screen();
  EXPECT_EQ(registration->screenKey(), QStringLiteral("auth-route-/register"));
  EXPECT_FALSE(registrationScreen->property("signInMode").toBool());

  // Both paths show the "auth" screen, so the name can't tell them apart. The differing keys must
  // lead to a new screen object; a reused one would keep the registration mode.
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
  // The flag is cleared under the generation it was set with. That alone must make home decide
  // again: the session is still behind its gate, so sign-in follows, in sign-in mode although the
  // path is "/".
  rig.root().pairedVaultUnlock().setPairedVaultUnlockInFlight(false, rig.root().authenticationGeneration());
  EXPECT_EQ(stage.navigator->routes().size(), 1U);
  EXPECT_EQ(home->screenName(), QStringLiteral("auth"));
  EXPECT_EQ(home->screen()->property("signInMode").toBool(), true);
}

TEST(ZelvaneRouteBuilder, TheAppLockFollowingHomeShowsTheScreenOnceUnlocked) {
  RootSessionRig rig;
  prepare(rig, Setup::retainedLocked);
  RouteStage stage(rig);
  ZelvaneRouteController* home = stage.push(QStringLiteral("/"));
  EXPECT_EQ(home->screenName(), QStringLiteral("appLockFollowing"));
  // Dropping the held renewal session and rebuilding is enough to move home on to onboarding. The
  // rebuild is requested explicitly here, unlike in the test of the paired unlock flag.
  rig.root().pairingAdmission().setHeldRenewalSession(std::nullopt);
  rig.root().context().rebuildView();
  EXPECT_EQ(home->screenName(), QStringLiteral("onboarding"));
}

TEST(ZelvaneRouteBuilder, AnAliveCheckBuiltUnderANewGenerationIsAFreshScreen) {
  RootSessionRig rig;
  prepare(rig, Setup::signedIn);
  RouteStage stage(rig);
  ZelvaneRouteController* first = stage.push(QStringLiteral("/alive-check/abc?generation=3"));
  QObject* firstScreen = first->screen();
  // The path and its query stay the same for both pushes, so the authentication generation is the
  // one input that differs. The first route remains on the stack below the second.
  rig.root().advanceAuthenticationGeneration();
  ZelvaneRouteController* second = stage.push(QStringLiteral("/alive-check/abc?generation=3"));
  EXPECT_EQ(second->screenName(), QStringLiteral("ownerAliveCheck"));
  EXPECT_NE(second->screen(), firstScreen);
}

TEST(ZelvaneRouteBuilder, OnboardingOrHomeShellByTheOnboardingFlag) {
  RootSessionRig rig;
  prepare(rig, Setup::signedIn);
  RouteStage stage(rig);
  ZelvaneRouteController* home = stage.push(QStringLiteral("/"));
  EXPECT_EQ(home->screenName(), QStringLiteral("onboarding"));
  // The same steps as in the signedInOnboarded set-up, but with home already showing, so the
  // switch has to happen in place on the single route.
  rig.appState->updateKycProfile(ZelvaneKycProfileState::fromBackendFields(std::string("provider"), "VERIFIED",
                                                                           std::string(test::kSessionRigUser)));
  rig.appState->completeOnboarding();
  EXPECT_EQ(home->screenName(), QStringLiteral("homeShell"));
  EXPECT_EQ(stage.navigator->routes().size(), 1U);
}

// ---- The first vault set-up's fences

ZelvaneVaultReleaseStepRequest setUpRequest(const ZelvaneRuntimeSession& session, std::int64_t generation,
                                            UtcInstant now) {
  // The generation is passed in as it stood when the set-up began, so a later change can be
  // noticed by comparing. The step-up session holds the access token that reaches the router as
  // the third recorded part, and it expires an hour after the given time, well after the test's
  // own steps.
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
  // An exception is turned into a failure with its text, so the checks below still run and show
  // how far the set-up got.
  try {
    rig.run(stage.builder->initializeVaultReleaseForFirstSetUp(
        setUpRequest(session, rig.root().authenticationGeneration(), rig.base.now())));
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
  // Exactly one call, carrying the session's user and token and the step-up token.
  EXPECT_EQ(stage.initializations, std::vector<std::string>{session.userId() + " " + session.sessionToken() + " " +
                                                            test::kSessionRigAccessToken});
  EXPECT_TRUE(rig.appState->vaultReleaseMaterialsConfirmed());
  // The builder keeps the last continuation after the set-up has ended, which is what lets a test
  // see that it was closed.
  ASSERT_NE(stage.builder->lastSetUpContinuation(), nullptr);
  EXPECT_TRUE(stage.builder->lastSetUpContinuation()->closed());
}

TEST(ZelvaneRouteBuilder, FirstSetUpStopsWhenTheGenerationMovesAndClosesItsContinuation) {
  RootSessionRig rig;
  prepare(rig, Setup::signedIn);
  RouteStage stage(rig);
  // The sign-out of another window moves the generation while the release
  // initialization runs.
  ZelvaneAppRootState* root = &rig.root();
  // The request is built before the run starts and so holds the old generation; this hook advances
  // it while the initialization is pending.
  stage.duringInitialization = [root] { root->advanceAuthenticationGeneration(); };
  EXPECT_THROW(rig.run(stage.builder->initializeVaultReleaseForFirstSetUp(
                   setUpRequest(*rig.storedSession, rig.root().authenticationGeneration(), rig.base.now()))),
               ZelvaneAuthenticationAttemptInvalidatedException);
  // The router was reached, so the set-up stopped after the initialization. Its result must then
  // not be confirmed, and the continuation must be closed on the failing path too.
  EXPECT_EQ(stage.initializations.size(), 1U);
  EXPECT_FALSE(rig.appState->vaultReleaseMaterialsConfirmed());
  ASSERT_NE(stage.builder->lastSetUpContinuation(), nullptr);
  EXPECT_TRUE(stage.builder->lastSetUpContinuation()->closed());
}

TEST(ZelvaneRouteBuilder, FirstSetUpOfASupersededSessionStopsAndClosesItsContinuation) {
  RootSessionRig rig;
  prepare(rig, Setup::signedIn);
  RouteStage stage(rig);
  // Never advanced in this test, so both refusals come from the session and not from the
  // generation.
  const std::int64_t generation = rig.root().authenticationGeneration();
  // A session the runtime no longer holds (its token replaced) opens no continuation.
  const ZelvaneRuntimeSession& held = *rig.storedSession;
  // Equal to the held session in everything but the token, which has an "x" added: matching user,
  // session and device ids must not be enough.
  const ZelvaneRuntimeSession replaced(held.userId(), held.sessionId(), held.deviceId(), held.deviceGeneration(),
                                       held.audience(), held.sessionToken() + "x", held.expiresAt(),
                                       held.leaseExpiresAt());
  EXPECT_THROW(
      rig.run(stage.builder->initializeVaultReleaseForFirstSetUp(setUpRequest(replaced, generation, rig.base.now()))),
      ZelvaneVaultSessionSupersededException);
  // Refused before the router is called. The continuation is null because this is the builder's
  // first set-up and it never opened one.
  EXPECT_TRUE(stage.initializations.empty());
  EXPECT_EQ(stage.builder->lastSetUpContinuation(), nullptr);

  // The held one is dropped while the initialization runs.
  ZelvaneDeviceBoundSessionRuntime* runtime = rig.runtime.get();
  // The hook is a plain function and can't await, so the purge is started detached while the
  // initialization is still pending. It is the same purge that puts a rig into the vaultLocked
  // state.
  stage.duringInitialization = [runtime] { launchDetached(runtime->purgeEphemeralSecretsForBackground(), "purge"); };
  EXPECT_THROW(
      rig.run(stage.builder->initializeVaultReleaseForFirstSetUp(setUpRequest(held, generation, rig.base.now()))),
      ZelvaneVaultSessionSupersededException);
  // The count covers both attempts: none from the refused session and one from this run, which got
  // past the first check and was stopped afterwards.
  EXPECT_EQ(stage.initializations.size(), 1U);
  EXPECT_FALSE(rig.appState->vaultReleaseMaterialsConfirmed());
  ASSERT_NE(stage.builder->lastSetUpContinuation(), nullptr);
  EXPECT_TRUE(stage.builder->lastSetUpContinuation()->closed());
}

}  // namespace
}  // namespace zelvane
