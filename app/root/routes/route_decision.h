// Which screen a public route shows, decided from a snapshot of the root's
// state: the hosted-auth gate, the pre-auth decision, the sign-in gate and
// the first-match table of screens. Pure: the route builder reads the
// snapshot from the root and builds what the decision names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/root/routes/launch_routes.h"

namespace zelvane {

class ZelvaneAppRootState;

// What the decisions read, taken from the root at one moment.
struct ZelvaneRouteDecisionState {
  // The runtime holds a session at all (an expired one too).
  bool runtimeHoldsSession = false;
  // The runtime's vault-unlock gate is closed.
  bool vaultLocked = false;
  // The hosted-auth client's build-time configuration is complete.
  bool hostedAuthConfigured = false;
  // The hosted-auth configuration carries an error.
  bool hostedAuthConfigurationError = false;
  bool seenPreAuthPrequelLoaded = false;
  bool seenPreAuthPrequel = false;
  // The paired-vault-unlock flag is set, and set in the current generation.
  bool pairedVaultUnlockInFlight = false;
  bool windowsRetainsSharedNavigator = false;
  // Held for a session transition, or enabled and locked.
  bool appLocked = false;
  bool onboardingComplete = false;
  // The start restores a stored session (the runtime had one when the start's
  // bootstrap began, and the bootstrap has not settled whether it holds).
  bool restoringStoredSession = false;
  // The root's authentication generation (the alive check is keyed by it).
  std::int64_t authenticationGeneration = 0;
};

// The screens a route can show.
enum class ZelvaneRouteScreen {
  authCallback,
  kycCallback,
  publicClaim,
  ownerAliveCheck,
  currentRecovery,
  recoveryPublicLink,
  // Rows 7 and 13: a spinner while the app is locked, then the route's screen.
  appLockFollowing,
  devicePairingConsume,
  restoreProgress,
  preAuthSpinner,
  preAuthWelcome,
  preAuthTrust,
  auth,
  homeShell,
  onboarding,
};

// The screen's name in tests, logs and object names ("authCallback", ...).
const char* zelvaneRouteScreenName(ZelvaneRouteScreen screen);

enum class ZelvaneRouteAuthMode { signIn, registerAccount };

struct ZelvaneRouteDecision {
  ZelvaneRouteScreen screen = ZelvaneRouteScreen::onboarding;
  // The table's row that matched (1 to 15).
  int row = 15;
  // The sign-in screen's mode (row 12 only).
  ZelvaneRouteAuthMode authMode = ZelvaneRouteAuthMode::registerAccount;
  // The screen's identity: a route whose key changes builds a new screen.
  // The sign-in screen's is "auth-route-" and the route's canonical path;
  // the alive check's carries the generation it is built under.
  std::string key;
};

// Hosted auth is configured and the runtime holds no session.
bool zelvaneShouldShowSupabaseAuth(const ZelvaneRouteDecisionState& state);
// The above, or the hosted-auth configuration carries an error while the
// runtime holds no session.
bool zelvaneRequiresSupabaseAuthGate(const ZelvaneRouteDecisionState& state);
// No session, vault not locked, the hosted-auth gate required, and the route
// is home, sign-up or the trust page.
bool zelvaneNeedsPreAuthDecision(const ZelvaneRouteDecisionState& state, ZelvanePublicRoute route);
// A pre-auth decision is needed, the seen flag is read and it is not set.
bool zelvaneShouldShowPreAuthRoute(const ZelvaneRouteDecisionState& state, ZelvanePublicRoute route);
// First match: vault locked; a session (no); no gate (no); "/login"; a
// pre-auth decision with the flag read (the flag); otherwise no.
bool zelvaneShouldShowAuthRoute(const ZelvaneRouteDecisionState& state, ZelvanePublicRoute route);

// The first row of the table that matches.
ZelvaneRouteDecision decideZelvaneRoute(const ZelvaneRouteDecisionState& state, ZelvanePublicRoute route);

// The snapshot of the root now.
ZelvaneRouteDecisionState zelvaneRouteDecisionStateOf(ZelvaneAppRootState& root);

}  // namespace zelvane
