// The route decision as a table: each row of the first-match table with a
// state that reaches it, the gate tests and their edge cases.
#include "app/root/routes/route_decision.h"

#include <gtest/gtest.h>

namespace zelvane {
namespace {

using R = ZelvanePublicRoute;
using S = ZelvaneRouteScreen;

ZelvaneRouteDecisionState signedOut() {
  ZelvaneRouteDecisionState state;
  state.hostedAuthConfigured = true;
  state.seenPreAuthPrequelLoaded = true;
  state.seenPreAuthPrequel = true;
  return state;
}

ZelvaneRouteDecisionState signedIn() {
  ZelvaneRouteDecisionState state = signedOut();
  state.runtimeHoldsSession = true;
  return state;
}

ZelvaneRouteDecisionState with(ZelvaneRouteDecisionState state, bool ZelvaneRouteDecisionState::*flag, bool value) {
  state.*flag = value;
  return state;
}

struct Row {
  int row;
  ZelvanePublicRoute route;
  ZelvaneRouteDecisionState state;
  ZelvaneRouteScreen screen;
};

TEST(ZelvaneRouteDecision, EachRowOfTheTableIsTheFirstMatchOfItsState) {
  using D = ZelvaneRouteDecisionState;
  ZelvaneRouteDecisionState locked = signedIn();
  locked.vaultLocked = true;
  ZelvaneRouteDecisionState retained = signedIn();
  retained.appLocked = true;
  retained.windowsRetainsSharedNavigator = true;
  ZelvaneRouteDecisionState restoring = locked;
  restoring.pairedVaultUnlockInFlight = true;
  const std::vector<Row> rows = {
      // The public links come first, whatever the state.
      {1, R::authCallback, locked, S::authCallback},
      {2, R::kycCallback, locked, S::kycCallback},
      {3, R::beneficiaryClaim, retained, S::publicClaim},
      {4, R::ownerAliveCheck, locked, S::ownerAliveCheck},
      {5, R::currentRecovery, signedOut(), S::currentRecovery},
      {6, R::recoveryContinue, signedOut(), S::recoveryPublicLink},
      {6, R::recoveryClaimStart, signedIn(), S::recoveryPublicLink},
      {7, R::home, retained, S::appLockFollowing},
      {8, R::devicePairing, locked, S::devicePairingConsume},
      {9, R::home, restoring, S::restoreProgress},
      {10, R::home, with(signedOut(), &D::seenPreAuthPrequelLoaded, false), S::preAuthSpinner},
      {11, R::home, with(signedOut(), &D::seenPreAuthPrequel, false), S::preAuthWelcome},
      {11, R::registerAccount, with(signedOut(), &D::seenPreAuthPrequel, false), S::preAuthWelcome},
      {11, R::registerTrust, with(signedOut(), &D::seenPreAuthPrequel, false), S::preAuthTrust},
      {12, R::home, signedOut(), S::auth},
      {12, R::login, locked, S::auth},
      // Row 7 is only for home: another route of a retained locked app follows the lock at row 13.
      {13, R::registerAccount, retained, S::appLockFollowing},
      {14, R::home, with(signedIn(), &D::onboardingComplete, true), S::homeShell},
      {15, R::home, signedIn(), S::onboarding},
      // The paired restore needs the locked vault; without it home goes on.
      {15, R::home, with(restoring, &D::vaultLocked, false), S::onboarding},
      // While the start restores a stored session, no welcome and no form
      // shows before the session is back.
      {10, R::home, with(signedOut(), &D::restoringStoredSession, true), S::preAuthSpinner},
      {10, R::login, with(signedOut(), &D::restoringStoredSession, true), S::preAuthSpinner},
      {10, R::registerAccount, with(with(signedOut(), &D::seenPreAuthPrequel, false), &D::restoringStoredSession, true),
       S::preAuthSpinner},
      // Once it is back, or where the vault is locked, the restore holds nothing.
      {14, R::home, with(with(signedIn(), &D::onboardingComplete, true), &D::restoringStoredSession, true),
       S::homeShell},
      {12, R::login, with(locked, &D::restoringStoredSession, true), S::auth},
      // The public links are not held either.
      {1, R::authCallback, with(signedOut(), &D::restoringStoredSession, true), S::authCallback},
  };
  for (const Row& row : rows) {
    const ZelvaneRouteDecision decision = decideZelvaneRoute(row.state, row.route);
    SCOPED_TRACE(std::string(zelvanePublicRoutePath(row.route)) + " row " + std::to_string(row.row));
    EXPECT_EQ(decision.row, row.row);
    EXPECT_EQ(decision.screen, row.screen) << zelvaneRouteScreenName(decision.screen);
  }
}

TEST(ZelvaneRouteDecision, HostedAuthWithoutSessionShowsTheSpinnerTheWelcomeThenRegistration) {
  ZelvaneRouteDecisionState state = signedOut();
  state.seenPreAuthPrequelLoaded = false;
  state.seenPreAuthPrequel = false;
  EXPECT_EQ(decideZelvaneRoute(state, R::home).screen, S::preAuthSpinner);
  EXPECT_EQ(decideZelvaneRoute(state, R::registerAccount).screen, S::preAuthSpinner);
  // "/login" is the sign-in screen even before the flag is read.
  ZelvaneRouteDecision login = decideZelvaneRoute(state, R::login);
  EXPECT_EQ(login.screen, S::auth);
  EXPECT_EQ(login.authMode, ZelvaneRouteAuthMode::signIn);

  state.seenPreAuthPrequelLoaded = true;
  EXPECT_EQ(decideZelvaneRoute(state, R::home).screen, S::preAuthWelcome);
  EXPECT_EQ(decideZelvaneRoute(state, R::login).screen, S::auth);

  state.seenPreAuthPrequel = true;
  const ZelvaneRouteDecision home = decideZelvaneRoute(state, R::home);
  EXPECT_EQ(home.screen, S::auth);
  EXPECT_EQ(home.authMode, ZelvaneRouteAuthMode::registerAccount);
  EXPECT_EQ(decideZelvaneRoute(state, R::login).authMode, ZelvaneRouteAuthMode::signIn);
}

TEST(ZelvaneRouteDecision, ALockedVaultShowsSignInOnEveryRouteReachingTheSignInRow) {
  ZelvaneRouteDecisionState locked = signedIn();
  locked.vaultLocked = true;
  locked.seenPreAuthPrequelLoaded = false;
  locked.seenPreAuthPrequel = false;
  locked.onboardingComplete = true;
  for (const R route : {R::home, R::registerAccount, R::registerTrust, R::login}) {
    const ZelvaneRouteDecision decision = decideZelvaneRoute(locked, route);
    SCOPED_TRACE(std::string(zelvanePublicRoutePath(route)));
    EXPECT_EQ(decision.screen, S::auth);
    EXPECT_EQ(decision.authMode, ZelvaneRouteAuthMode::signIn);
    // Never the pre-auth pages.
    EXPECT_FALSE(zelvaneNeedsPreAuthDecision(locked, route));
  }
}

TEST(ZelvaneRouteDecision, TheSignInScreenIsKeyedByTheRoutesCanonicalPath) {
  const ZelvaneRouteDecisionState state = signedOut();
  EXPECT_EQ(decideZelvaneRoute(state, R::registerAccount).key, "auth-route-/register");
  EXPECT_EQ(decideZelvaneRoute(state, R::login).key, "auth-route-/login");
  EXPECT_EQ(decideZelvaneRoute(state, R::home).key, "auth-route-/");
  EXPECT_EQ(decideZelvaneRoute(signedIn(), R::home).key, "onboarding");
  // The alive check is keyed by the generation it is built under.
  ZelvaneRouteDecisionState later = signedIn();
  later.authenticationGeneration = 4;
  EXPECT_EQ(decideZelvaneRoute(signedIn(), R::ownerAliveCheck).key, "ownerAliveCheck-0");
  EXPECT_EQ(decideZelvaneRoute(later, R::ownerAliveCheck).key, "ownerAliveCheck-4");
}

TEST(ZelvaneRouteDecision, TheGateTests) {
  ZelvaneRouteDecisionState state;
  EXPECT_FALSE(zelvaneShouldShowSupabaseAuth(state));
  EXPECT_FALSE(zelvaneRequiresSupabaseAuthGate(state));
  // Without a gate nothing asks for sign-in: home goes on to onboarding.
  EXPECT_FALSE(zelvaneShouldShowAuthRoute(state, R::login));
  EXPECT_EQ(decideZelvaneRoute(state, R::login).screen, S::onboarding);

  state.hostedAuthConfigurationError = true;
  EXPECT_FALSE(zelvaneShouldShowSupabaseAuth(state));
  EXPECT_TRUE(zelvaneRequiresSupabaseAuthGate(state));
  EXPECT_TRUE(zelvaneShouldShowAuthRoute(state, R::login));

  state.hostedAuthConfigurationError = false;
  state.hostedAuthConfigured = true;
  EXPECT_TRUE(zelvaneShouldShowSupabaseAuth(state));
  EXPECT_TRUE(zelvaneRequiresSupabaseAuthGate(state));
  // A route outside the pre-auth set is no sign-in route without a session.
  EXPECT_FALSE(zelvaneShouldShowAuthRoute(state, R::devicePairing));

  state.runtimeHoldsSession = true;
  EXPECT_FALSE(zelvaneShouldShowSupabaseAuth(state));
  EXPECT_FALSE(zelvaneRequiresSupabaseAuthGate(state));
  EXPECT_FALSE(zelvaneShouldShowAuthRoute(state, R::login));
  state.vaultLocked = true;
  EXPECT_TRUE(zelvaneShouldShowAuthRoute(state, R::devicePairing));
}

}  // namespace
}  // namespace zelvane
