/*
 * Builds a root with a session runtime, app lock and lifecycle around it, so that a sign-out can
 * run from start to finish on virtual time. The constructor stores a session if asked, builds the
 * services over the stores, points the logout steps and callbacks back at the root's sign-out
 * members, and restores the session last. The destructor takes this apart in a fixed order,
 * because the pieces hold plain pointers to one another.
 */
#include "tests/support/rigs/root_sign_out_rig.h"

#include <utility>

#include <QString>
#include <QUrl>

#include "app/auth/lifecycle/retired_device_secret_cleanup.h"
#include "app/auth/session/zelvane_session_persistence.h"
#include "app/core/async/launch_detached.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/platform/http_client.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane::test {

RouteContent PathRouteFactory::buildRoute(const RouteSettings& settings) {
  // The prefix ends without a slash, so the name has to bring its own: "/home" gives
  // qrc:/views/home.
  return {nullptr, QUrl(QStringLiteral("qrc:/views") + settings.name)};
}

RootSignOutRig::RootSignOutRig() : RootSignOutRig(Stores{}, Options{}) {}

// The stores are moved into their member first because secureStore and preferences are declared
// after it and open its backings while they are being initialized.
RootSignOutRig::RootSignOutRig(Stores givenStores, Options options) : stores(std::move(givenStores)) {
  VirtualScheduler& clockSource = scheduler();
  const Clock& clock = clockSource.clock();
  if (options.storeSession) {
    const ZelvaneRuntimeSession stored =
        ZelvaneRuntimeSession::fromZ2Token(sessionTokenOfAccount(kSignOutBearer), clock.now());
    stores.secure->entries[std::string("zelvane.user.") + kSignOutAccount + ".session.record.v2"] =
        ZelvaneSessionPersistence::recordText(stored, "owner@example.com");
    stores.preferences->values[std::string(kZelvaneActiveUserIdKey)] = std::string(kSignOutAccount);
  }
  // A fresh view of the backings, as a process that just started reads them.
  preferences.reload();

  keyStore = std::make_shared<SecureDeviceSigningKeyStore>(storage, preferences, native, runtimeRandom);
  restoreLatch = std::make_unique<Z7HeartbeatRestoreLatch>(clock);
  // Has to exist before the environment below, which takes its plain pointer.
  onboardingIntent = std::make_unique<Z7OnboardingRestartIntent>(clock);
  ZelvaneDeviceBoundSessionEnvironment environment{storage,       preferences,      clock,
                                                   runtimeRandom, persistenceLocks, onboardingIntent.get()};
  runtime =
      std::make_unique<ZelvaneDeviceBoundSessionRuntime>(keyStore, session_test::unscriptedSessionSteps(), environment);

  auto security = std::make_unique<ScriptedDeviceSecurity>();
  // Taken before ownership moves into the app lock, so this pointer is valid only as long as
  // appLock keeps the object.
  deviceSecurity = security.get();
  SecureVaultKeyStore* keys = &vaultKeys;
  // A pointer to the flag rather than its value, so a test can set vaultKeyClearFails after
  // construction and the next clearing sees it. Both captures are read before the coroutine first
  // suspends.
  const bool* clearFails = &vaultKeyClearFails;
  auto clearVaultKey = [keys, clearFails](std::string user) -> QCoro::Task<void> {
    if (*clearFails) throw StateError("vault key clear broke");
    co_await keys->clearPackageKey(std::move(user));
  };
  appLock = std::make_unique<ZelvaneAppLockController>(
      std::move(clearVaultKey), storage, preferences, native, clock, std::move(security),
      std::make_unique<NativeRetiredDeviceSecretCleanup>(storage, preferences));
  scheduler().runTaskUntilIdle(appLock->initialize());
  appState = std::make_unique<ZelvaneAppState>(clock);

  // The composition root's wiring of the lifecycle to the root's members.
  ZelvaneAppRootState* rootState = &root();
  // The steps look up signOut() only when they run, which is why the root's services may still be
  // filled in further down. They hold the root by plain pointer and do not keep it alive.
  orchestrator = std::make_shared<ZelvaneCurrentAppLogoutOrchestrator>(
      [rootState] { return rootState->signOut().revokeCurrentZelvaneFamilyAtServer(); },
      [rootState] { return rootState->signOut().signOutCurrentSupabaseSessionAtService(); },
      [rootState] { return rootState->signOut().clearLocalCurrentAppSession(); }, std::chrono::seconds(60),
      scheduler());
  ZelvaneSessionLifecycleCallbacks callbacks;
  ZelvaneDeviceBoundSessionRuntime* sessionRuntime = runtime.get();
  // Asks the runtime anew on each call, so a renewed lease shows without rewiring. Without a
  // current session there is no expiry to report.
  callbacks.readLeaseExpiry = [sessionRuntime]() -> std::optional<UtcInstant> {
    const auto session = sessionRuntime->currentSession();
    return session ? std::optional<UtcInstant>(session->leaseExpiresAt()) : std::nullopt;
  };
  callbacks.renewLease = [rootState](ZelvaneHumanActivityEvent event) {
    return rootState->leaseRenewal().renewCurrentSessionLease(event);
  };
  callbacks.synchronizeFromPeer = [](std::function<bool()>) -> QCoro::Task<bool> { co_return false; };
  callbacks.purgeRuntimeSecrets = [rootState] { return rootState->signOut().purgeRuntimeSecretsForBackground(); };
  callbacks.cleanUpAccountRefusedAtLeaseRenewal = [] { return false; };
  callbacks.onLogoutStarted = [this, rootState](ZelvaneCurrentAppLogoutReason reason) {
    // Noted before the root handles the start, so the reason is on record even if that handler
    // throws.
    logoutReasons.push_back(reason);
    rootState->signOut().handleLogoutStarted(reason);
  };
  callbacks.onLogoutCompleted = [this, rootState](const ZelvaneCurrentAppLogoutOutcome&) {
    // Counted before the closure check, which runs detached. A test can therefore see the logout
    // as completed while the check is still under way, and has to drive the scheduler further to
    // see what the check did.
    ++logoutsCompleted;
    launchDetached(rootState->accountClosures().reconcileAccountClosures(), "Account closure check after logout");
  };
  callbacks.onPreAuthExpired = [] {};
  // Queued before the controller receives the source, so the bytes are there even if it draws
  // while being constructed.
  lifecycleRandom.pushRepeated(0xcd, 16);
  lifecycle = std::make_unique<ZelvaneCurrentAppSessionLifecycleController>(orchestrator, std::move(callbacks), native,
                                                                            clock, scheduler(), lifecycleRandom);

  // The root already exists, so its services are set in place. It gets plain pointers while the
  // rig keeps ownership, hence these objects must outlive the root.
  RootServices& services = root().context().services;
  services.sessionRuntime = runtime.get();
  services.sessionLifecycle = lifecycle.get();
  services.appLock = appLock.get();
  services.appState = appState.get();
  services.preferences = &preferences;
  services.heartbeatRestoreLatch = restoreLatch.get();
  services.onboardingRestartIntent = onboardingIntent.get();
  services.referralCodes = &referralCodes;
  services.revokeSessionFamily = [this](std::string bearer, std::string userId) {
    return answerRevoke(std::move(bearer), std::move(userId));
  };
  navigator = std::make_unique<RootNavigator>(routes, base().frames);
  root().setNavigator(navigator.get());

  if (options.bootstrap) {
    // Comes after the wiring, so the root is complete when a session is bound. With storeSession
    // off and fresh stores nothing is restored, `initial` stays empty and the root is left
    // unbound.
    initial = scheduler().runTaskUntilIdle(runtime->ensureBootstrapped());
    if (initial) root().context().boundRuntimeSession = initial;
  }
}

RootSignOutRig::~RootSignOutRig() {
  // Whatever still runs ends first, then the root, then its services.
  scheduler().runUntilIdle();
  // Draining the scheduler does not draw frames, so work waiting for the next frame gets one while
  // the root is still there to receive it.
  base().frames.drawFrame();
  // `admission` is the first member and would be destroyed last, after the services its root
  // points to. Resetting the root here turns that order round.
  admission.base.root.reset();
  scheduler().runUntilIdle();
  lifecycle.reset();
  scheduler().runUntilIdle();
}

ZelvaneUserSessionToken RootSignOutRig::sessionTokenOfAccount(std::string bearer) {
  ZelvaneUserSessionToken token;
  token.userId = kSignOutAccount;
  token.sessionToken = std::move(bearer);
  token.sessionId = "22222222-2222-4222-8222-222222222222";
  token.deviceId = "33333333-3333-4333-8333-333333333333";
  token.deviceGeneration = 1;
  token.audience = "zelvane-api";
  // Both times count from the rig's fixed start and not from the current virtual time: the lease
  // ends at 1'768'464'000 + 7200 = 1'768'471'200. A token made after a test has advanced further
  // than that has a lease that is already over.
  token.expiresAt = UtcInstant::fromSeconds(RootStateRig::kStartSeconds + 86'400);
  token.leaseExpiresAt = UtcInstant::fromSeconds(RootStateRig::kStartSeconds + 7200);
  return token;
}

std::string RootSignOutRig::hostedAccessToken() {
  return accessTokenWithPayload(std::string(R"({"sub":")") + kSignOutAccount + R"(","session_id":")" +
                                kSignOutHostedSessionId + R"(","aal":"aal2"})");
}

void RootSignOutRig::rememberHostedSession(std::string userId) {
  // The access token names kSignOutAccount whatever `userId` says. Only the user object takes the
  // argument, so another id gives a session whose token and user differ.
  ZelvaneSupabaseAuthSession session(hostedAccessToken(), "bearer", std::string("hosted-refresh-secret"),
                                     UtcInstant::fromSeconds(RootStateRig::kStartSeconds + 3600),
                                     ZelvaneSupabaseUser{std::move(userId), "owner@example.com", {}});
  // Not run until idle: remembering starts the pre-authentication window's timer.
  auto remembering = observe(root().hostedAuthSession().rememberSupabaseAuthSessionForAuthentication(
      session, root().authenticationGeneration()));
  // Advancing by zero runs what is due now without moving the clock, so the remembering can finish
  // while the timer it started stays pending.
  scheduler().advanceBy(Duration(0));
  if (!remembering->done) throw StateError("The hosted-auth session was not remembered.");
  if (remembering->error) std::rethrow_exception(remembering->error);
}

std::vector<std::string> RootSignOutRig::routeNames() const {
  std::vector<std::string> names;
  for (const auto& route : navigator->routes()) names.push_back(route->name().toStdString());
  return names;
}

QCoro::Task<ZelvaneSessionFamilyActionReceipt> RootSignOutRig::answerRevoke(std::string bearer, std::string userId) {
  // Noted before the wait, so a test can see the call while its answer is outstanding.
  // revokeUnreachable is read after the wait, so with a delay of 5 s a test may still change the
  // outcome during those seconds.
  revokeCalls.push_back(RevokeCall{std::move(bearer), std::move(userId)});
  if (revokeDelay > Duration(0)) co_await scheduler().sleepFor(revokeDelay);
  if (revokeUnreachable) throw HttpTransportException(HttpTransportException::Kind::connectionFailed, "unreachable");
  co_return ZelvaneSessionFamilyActionReceipt{};
}

}  // namespace zelvane::test
