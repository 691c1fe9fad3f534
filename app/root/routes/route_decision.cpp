/*
 * Turns a snapshot of the root's state and a public route into one screen, with the row that
 * matched and a key. zelvaneRouteDecisionStateOf fills the snapshot from the root and its
 * services; decideZelvaneRoute then reads only that snapshot and the route, so equal inputs give
 * equal decisions. Its rows are tried from top to bottom and the first match returns, so several
 * rows rely on earlier ones having taken their cases. The gate tests build on each other and are
 * shared by rows 10 to 12.
 */
#include "app/root/routes/route_decision.h"

#include "app/auth/hosted/zelvane_supabase_auth_client.h"
#include "app/auth/lifecycle/zelvane_app_lock_controller.h"
#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/root/pairing/root_paired_vault_unlock.h"
#include "app/root/zelvane_app_root_state.h"
#include "app/root/zelvane_app_state.h"

namespace zelvane {

const char* zelvaneRouteScreenName(ZelvaneRouteScreen screen) {
  switch (screen) {
    case ZelvaneRouteScreen::authCallback:
      return "authCallback";
    case ZelvaneRouteScreen::kycCallback:
      return "kycCallback";
    case ZelvaneRouteScreen::publicClaim:
      return "publicClaim";
    case ZelvaneRouteScreen::ownerAliveCheck:
      return "ownerAliveCheck";
    case ZelvaneRouteScreen::currentRecovery:
      return "currentRecovery";
    case ZelvaneRouteScreen::recoveryPublicLink:
      return "recoveryPublicLink";
    case ZelvaneRouteScreen::appLockFollowing:
      return "appLockFollowing";
    case ZelvaneRouteScreen::devicePairingConsume:
      return "devicePairingConsume";
    case ZelvaneRouteScreen::restoreProgress:
      return "restoreProgress";
    case ZelvaneRouteScreen::preAuthSpinner:
      return "preAuthSpinner";
    case ZelvaneRouteScreen::preAuthWelcome:
      return "preAuthWelcome";
    case ZelvaneRouteScreen::preAuthTrust:
      return "preAuthTrust";
    case ZelvaneRouteScreen::auth:
      return "auth";
    case ZelvaneRouteScreen::homeShell:
      return "homeShell";
    case ZelvaneRouteScreen::onboarding:
      return "onboarding";
  }
  // Reached only by a value that is no enumerator; the name agrees with the default screen of a
  // decision.
  return "onboarding";
}

bool zelvaneShouldShowSupabaseAuth(const ZelvaneRouteDecisionState& state) {
  return state.hostedAuthConfigured && !state.runtimeHoldsSession;
}

bool zelvaneRequiresSupabaseAuthGate(const ZelvaneRouteDecisionState& state) {
  // A configuration error closes the gate too: with only that flag set, "/login" reaches the
  // sign-in row instead of falling through to onboarding.
  return zelvaneShouldShowSupabaseAuth(state) || (state.hostedAuthConfigurationError && !state.runtimeHoldsSession);
}

bool zelvaneNeedsPreAuthDecision(const ZelvaneRouteDecisionState& state, ZelvanePublicRoute route) {
  // A locked vault leaves here even without a session, so that it goes to sign-in and not to the
  // welcome.
  if (state.runtimeHoldsSession || state.vaultLocked) return false;
  if (!zelvaneRequiresSupabaseAuthGate(state)) return false;
  return route == ZelvanePublicRoute::home || route == ZelvanePublicRoute::registerAccount ||
         route == ZelvanePublicRoute::registerTrust;
}

bool zelvaneShouldShowPreAuthRoute(const ZelvaneRouteDecisionState& state, ZelvanePublicRoute route) {
  return zelvaneNeedsPreAuthDecision(state, route) && state.seenPreAuthPrequelLoaded && !state.seenPreAuthPrequel;
}

bool zelvaneShouldShowAuthRoute(const ZelvaneRouteDecisionState& state, ZelvanePublicRoute route) {
  // Must stay ahead of the session test: a vault can be locked while a session is held, and the
  // next line would then answer no.
  if (state.vaultLocked) return true;
  if (state.runtimeHoldsSession) return false;
  if (!zelvaneRequiresSupabaseAuthGate(state)) return false;
  if (route == ZelvanePublicRoute::login) return true;
  // The opposite of zelvaneShouldShowPreAuthRoute once the flag is read: for home, exactly one of
  // the two is true. While it is unread both are false, which row 10 has to catch.
  if (zelvaneNeedsPreAuthDecision(state, route) && state.seenPreAuthPrequelLoaded) return state.seenPreAuthPrequel;
  return false;
}

namespace {

ZelvaneRouteDecision decided(ZelvaneRouteScreen screen, int row) {
  ZelvaneRouteDecision decision;
  decision.screen = screen;
  decision.row = row;
  // The screen's name is the default key, so rows 7 and 13 share one; rows 4 and 12 replace it.
  decision.key = zelvaneRouteScreenName(screen);
  return decision;
}

}  // namespace

ZelvaneRouteDecision decideZelvaneRoute(const ZelvaneRouteDecisionState& state, ZelvanePublicRoute route) {
  using R = ZelvanePublicRoute;
  using S = ZelvaneRouteScreen;
  const bool home = route == R::home;
  if (route == R::authCallback) return decided(S::authCallback, 1);
  if (route == R::kycCallback) return decided(S::kycCallback, 2);
  if (route == R::beneficiaryClaim) return decided(S::publicClaim, 3);
  if (route == R::ownerAliveCheck) {
    ZelvaneRouteDecision decision = decided(S::ownerAliveCheck, 4);
    decision.key += "-" + std::to_string(state.authenticationGeneration);
    return decision;
  }
  if (route == R::currentRecovery) return decided(S::currentRecovery, 5);
  if (route == R::recoveryContinue || route == R::recoveryClaimStart) return decided(S::recoveryPublicLink, 6);
  // Ahead of the sign-in row, so the app lock wins on home even if the vault is locked; "/login"
  // in that same state gets row 12.
  if (home && state.appLocked && state.windowsRetainsSharedNavigator) return decided(S::appLockFollowing, 7);
  if (route == R::devicePairing) return decided(S::devicePairingConsume, 8);
  // Has to precede row 12, which matches any locked vault and would show sign-in during the
  // unlock.
  if (home && state.pairedVaultUnlockInFlight && state.runtimeHoldsSession && state.vaultLocked) {
    return decided(S::restoreProgress, 9);
  }
  // Without this row an unread flag would match neither row 11 nor row 12, and a signed-out home
  // would fall through to rows 13 to 15.
  if (zelvaneNeedsPreAuthDecision(state, route) && !state.seenPreAuthPrequelLoaded) {
    return decided(S::preAuthSpinner, 10);
  }
  // While the start restores a stored session, the welcome and the sign-in
  // or sign-up form would show only until the session is back.
  if (state.restoringStoredSession && !state.runtimeHoldsSession &&
      (zelvaneShouldShowPreAuthRoute(state, route) || zelvaneShouldShowAuthRoute(state, route))) {
    return decided(S::preAuthSpinner, 10);
  }
  if (zelvaneShouldShowPreAuthRoute(state, route)) {
    return decided(route == R::registerTrust ? S::preAuthTrust : S::preAuthWelcome, 11);
  }
  if (zelvaneShouldShowAuthRoute(state, route)) {
    ZelvaneRouteDecision decision = decided(S::auth, 12);
    // A locked vault forces sign-in on any route here, but the key follows the path alone:
    // "/register" with a locked vault has mode signIn and key "auth-route-/register".
    decision.authMode =
        state.vaultLocked || route == R::login ? ZelvaneRouteAuthMode::signIn : ZelvaneRouteAuthMode::registerAccount;
    decision.key = "auth-route-" + std::string(zelvanePublicRoutePath(route));
    return decision;
  }
  // Home with this state has already matched row 7, so only other routes get here.
  if (state.appLocked && state.windowsRetainsSharedNavigator) return decided(S::appLockFollowing, 13);
  // The route no longer matters: "/login" with a held session, an unlocked vault and finished
  // onboarding shows the home shell.
  if (state.onboardingComplete) return decided(S::homeShell, 14);
  return decided(S::onboarding, 15);
}

ZelvaneRouteDecisionState zelvaneRouteDecisionStateOf(ZelvaneAppRootState& root) {
  const RootServices& services = root.context().services;
  ZelvaneRouteDecisionState state;
  // A null service leaves its fields at their defaults: no runtime reads as no session and an
  // unlocked vault, no hosted client as no gate.
  if (const ZelvaneDeviceBoundSessionRuntime* runtime = services.sessionRuntime) {
    state.runtimeHoldsSession = runtime->heldSession().has_value();
    state.vaultLocked = runtime->vaultLocked();
  }
  if (const ZelvaneSupabaseAuthClient* hosted = services.supabaseAuth.get()) {
    state.hostedAuthConfigured = hosted->isConfigured();
    state.hostedAuthConfigurationError = hosted->config().configurationError().has_value();
  }
  state.seenPreAuthPrequelLoaded = root.preAuthDwell().seenPreAuthPrequelLoaded();
  state.seenPreAuthPrequel = root.preAuthDwell().seenPreAuthPrequel();
  state.pairedVaultUnlockInFlight = root.pairedVaultUnlock().pairedVaultUnlockInFlight();
  const RootPairingAdmission& admission = root.pairingAdmission();
  // Any one of the three holds is enough.
  state.windowsRetainsSharedNavigator = admission.windowsSharedPairing() != nullptr ||
                                        admission.heldRenewalSession().has_value() ||
                                        admission.windowsResumedRestoreHold() != nullptr;
  if (const ZelvaneAppLockController* lock = services.appLock) state.appLocked = lock->isLocked();
  if (const ZelvaneAppState* model = services.appState) state.onboardingComplete = model->onboardingComplete();
  state.restoringStoredSession = root.sessionBootstrap().restoringStoredSessionAtStart();
  state.authenticationGeneration = root.authenticationGeneration();
  return state;
}

}  // namespace zelvane
