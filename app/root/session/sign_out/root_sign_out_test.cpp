/*
 * Drives the root's sign-out through its logout, background purge and start-up hold, on a virtual
 * scheduler with fake stores and servers that a rig puts together. Tests that look at intermediate
 * states start a task with observe, which runs it up to its first wait, so the checks right after
 * it see the synchronous part. Then they move time by hand or run the scheduler until it is idle,
 * and check what the waiting steps left behind. The authentication generation is the shared
 * thread: a logout or purge raises it once, and a step that resumes under another generation must
 * not act on the app. Most scenarios are tables whose rows each get a fresh rig, except where two
 * rigs share stores to play a restart.
 */
#include "app/root/session/sign_out/root_sign_out.h"

#include <gtest/gtest.h>

#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/session/zelvane_session_persistence.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "tests/support/rigs/root_sign_out_rig.h"

namespace zelvane {
namespace {

using namespace std::chrono_literals;
using test::admissionEvent;
using test::kSignOutAccount;
using test::kSignOutBearer;
using test::RootSignOutRig;

// The runtime's session record in the secure store. Its presence tells whether the local step has
// already run, since the remote steps leave it alone.
const std::string kSessionRecordKey = std::string("zelvane.user.") + kSignOutAccount + ".session.record.v2";

// Callers assert that an error is there first, because std::rethrow_exception needs a non-null
// pointer. An exception that does not derive from std::exception passes through the catch and
// fails the test.
std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts the lock's audit entries for background locks, so that a test can tell one lock from two,
// which isLocked() cannot show. No audit key yet means that nothing was audited and counts as 0.
int backgroundLocksAudited(const RootSignOutRig& rig) {
  const auto it = rig.stores.preferences->values.find(ZelvaneAppLockController::auditKey);
  if (it == rig.stores.preferences->values.end()) return 0;
  const auto& entries = std::get<std::vector<std::string>>(it->second);
  return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](const std::string& entry) {
    return contains(entry, R"("action":"locked_for_background")");
  }));
}

// A session value made from a token on the rig's clock, without going through the runtime. A test
// can so bind a session to the root while the runtime itself holds none.
ZelvaneRuntimeSession sessionOfAccount(const RootSignOutRig& rig) {
  return ZelvaneRuntimeSession::fromZ2Token(RootSignOutRig::sessionTokenOfAccount("z1.Ym91bmQ.c2ln"),
                                            rig.admission.base.now());
}

// Neither a stored record nor a bootstrap: the runtime starts without a session, and a test adds
// just the one source it is about.
RootSignOutRig::Options withoutSession() { return {.storeSession = false, .bootstrap = false}; }

// ---- Logout

TEST(RootSignOut, LogoutWithNoNetworkSignsOutLocallyAfterBothRemoteStepsTimeOut) {
  // The two frame counts belong together: the page appears on the first frame drawn with a
  // navigator. With the navigator missing for three frames, frames 1 to 3 change nothing, the
  // navigator is set before frame 4, and frame 4 shows the page.
  struct Case {
    const char* name;
    int framesBeforeNavigator;  // the view makes its navigator after this many frames
    int framesUntilSignInPage;
  };
  for (const auto& c : std::vector<Case>{{"navigator ready", 0, 1}, {"navigator after three frames", 3, 4}}) {
    SCOPED_TRACE(c.name);
    RootSignOutRig rig;
    // Gives the second remote step an access token to sign out with; the single logout request
    // checked further down depends on it.
    rig.rememberHostedSession();
    // From here on the idle timers run: time moves only by advanceBy.
    rig.lifecycle->sessionBecameActive(rig.initial->leaseExpiresAt());
    ASSERT_TRUE(rig.lifecycle->hasActiveSession());
    // Two routes on the stack, so that a list of just "/login" at the end proves a replacement of
    // the whole stack and not a push on top.
    rig.navigator->push(RouteSettings{QStringLiteral("/"), {}});
    rig.navigator->push(RouteSettings{QStringLiteral("/settings"), {}});
    rig.admission.base.frames.drawFrame();
    if (c.framesBeforeNavigator > 0) rig.root().setNavigator(nullptr);
    // No network: the hosted-auth service and the app server answer only after two minutes, and then fail.
    rig.admission.base.hostedAuth->failNetwork(120s);
    // Twice as long as the whole logout may take, so the end at 60 seconds can come only from the
    // time limits and not from an answer.
    rig.revokeDelay = 120s;
    rig.revokeUnreachable = true;
    ASSERT_TRUE(rig.runtime->currentSession().has_value());
    ASSERT_TRUE(rig.admission.base.storedHostedAuthSession().has_value());
    const std::int64_t before = rig.root().authenticationGeneration();

    // No time passes between this call and the next three checks: the flag, the new generation and
    // the logout's start all come before the first wait.
    auto signingOut = observe(rig.root().signOut().handleSignOut());
    EXPECT_TRUE(rig.root().signOut().signOutInProgress());
    EXPECT_EQ(rig.root().authenticationGeneration(), before + 1);
    EXPECT_EQ(rig.logoutReasons,
              std::vector<ZelvaneCurrentAppLogoutReason>{ZelvaneCurrentAppLogoutReason::userInitiated});

    // 59 + 1 seconds bracket the limit: both remote steps together give up at 60 seconds. Until
    // then the local step must not touch the stored sessions, because the remote steps still need
    // their credentials.
    rig.scheduler().advanceBy(59s);
    EXPECT_FALSE(signingOut->done);
    EXPECT_TRUE(rig.stores.secure->entries.contains(kSessionRecordKey));  // the local step has not run yet
    EXPECT_TRUE(rig.admission.base.storedHostedAuthSession().has_value());

    rig.scheduler().advanceBy(1s);
    ASSERT_TRUE(signingOut->done);
    // Unreachable servers are no failure of the sign-out: both steps failed, and the task still
    // completes without an error.
    EXPECT_FALSE(signingOut->error);
    EXPECT_FALSE(rig.root().signOut().signOutInProgress());
    // Both remote steps were tried, with the session's own credentials.
    ASSERT_EQ(rig.revokeCalls.size(), 1u);
    EXPECT_EQ(rig.revokeCalls[0].bearer, kSignOutBearer);
    EXPECT_EQ(rig.revokeCalls[0].userId, kSignOutAccount);
    EXPECT_EQ(rig.admission.base.hostedAuth->requests(), std::vector<std::string>{"POST /auth/v1/logout?scope=local"});
    // The local step signed out everything on this device.
    EXPECT_FALSE(rig.runtime->currentSession().has_value());
    EXPECT_FALSE(rig.stores.secure->entries.contains(kSessionRecordKey));
    EXPECT_FALSE(rig.admission.base.storedHostedAuthSession().has_value());
    EXPECT_EQ(rig.root().hostedAuthSession().supabaseAuthSession(), nullptr);
    // The start of the logout locked the app; the local step has to release that lock and forget
    // the account, or the sign-in page would sit behind a lock that belongs to nobody.
    EXPECT_FALSE(rig.appLock->isLocked());
    EXPECT_FALSE(rig.appLock->userId().has_value());
    EXPECT_FALSE(rig.lifecycle->hasActiveSession());
    EXPECT_EQ(rig.logoutsCompleted, 1);
    EXPECT_FALSE(rig.root().context().boundRuntimeSession.has_value());
    // Still one step above the start: the local step does not raise the generation a second time.
    EXPECT_EQ(rig.root().authenticationGeneration(), before + 1);

    // The sign-in page replaces every route once a frame was drawn with the navigator there.
    for (int frame = 1; frame <= c.framesUntilSignInPage; ++frame) {
      // Checked before each frame is drawn, so the page may not appear early. In the first case
      // this runs once, in the second four times.
      EXPECT_NE(rig.routeNames(), std::vector<std::string>{"/login"}) << "frame " << frame;
      // Fires once for each case, just before the frame that is expected to show the page: at
      // frame 1 for 0 missing frames, at frame 4 for 3.
      if (frame - 1 == c.framesBeforeNavigator) rig.root().setNavigator(rig.navigator.get());
      rig.admission.base.frames.drawFrame();
    }
    EXPECT_EQ(rig.routeNames(), std::vector<std::string>{"/login"});
    // Lets whatever is still scheduled finish while the rig is alive.
    rig.scheduler().runUntilIdle();
  }
}

// The in-progress flag admits one logout at a time, but the cancellation of the pairing comes
// before that check, so a repeated tap still reaches it.
TEST(RootSignOut, ASecondTapWhileSigningOutOnlyCancelsThePairingAgain) {
  RootSignOutRig rig;
  // Keeps the first sign-out waiting in its revoke while the second tap arrives.
  rig.revokeDelay = 30s;
  auto& context = rig.root().context();
  auto first = observe(rig.root().signOut().handleSignOut());
  ASSERT_FALSE(first->done);

  // The first tap has already cancelled the pairing. Arming it again is what makes the second
  // cancellation visible.
  context.sharedPairingIntentDeadline = rig.admission.base.now() + 900s;
  context.sharedPairingGeneration = context.authenticationGeneration;
  const std::int64_t generation = rig.root().authenticationGeneration();
  auto second = observe(rig.root().signOut().handleSignOut());
  EXPECT_TRUE(second->done);
  EXPECT_FALSE(second->error);
  EXPECT_FALSE(context.sharedPairingIntentDeadline.has_value());  // cancelled again
  EXPECT_EQ(context.sharedPairingGeneration, -1);
  // The second tap completes at once and starts no logout: the generation stays, and the list of
  // reasons still has one entry.
  EXPECT_EQ(rig.root().authenticationGeneration(), generation);
  EXPECT_EQ(rig.logoutReasons.size(), 1u);

  rig.scheduler().runUntilIdle();
  EXPECT_TRUE(first->done);
  EXPECT_EQ(rig.revokeCalls.size(), 1u);
  EXPECT_EQ(rig.logoutsCompleted, 1);
  EXPECT_FALSE(rig.root().signOut().signOutInProgress());
  // After it finished, a tap signs out again.
  rig.scheduler().runTaskUntilIdle(rig.root().signOut().handleSignOut());
  EXPECT_EQ(rig.logoutReasons.size(), 2u);
}

// The clearing has two phases. Account state in memory goes synchronously at the logout's start,
// so nothing of the account shows while the servers are asked; the refresh flags wait for the
// local step.
TEST(RootSignOut, TheLogoutStartClearsTheSessionsMemoryAndHoldsTheAppLocked) {
  RootSignOutRig rig;
  rig.revokeDelay = 30s;
  auto& context = rig.root().context();
  context.serverProfileLocaleTag = "de-DE";
  context.profileLocaleUserId = kSignOutAccount;
  context.profileLocaleGeneration = context.authenticationGeneration;
  context.showLevel2CheckInPrompt = true;
  context.pairedVaultUnlockGeneration = context.authenticationGeneration;
  context.pairedVaultUnlockShown = true;
  context.authenticatedRefreshRequested = true;
  rig.restoreLatch->arm(kSignOutAccount);
  rig.onboardingIntent->arm(kSignOutAccount);
  // Any value other than 30 will do: 30 is what the setting returns to when the account state is
  // cleared.
  rig.appState->setHeartbeatFrequencyDays(60);
  ASSERT_TRUE(context.boundRuntimeSession.has_value());
  ASSERT_FALSE(rig.appLock->isLocked());
  const std::int64_t before = rig.root().authenticationGeneration();

  auto signingOut = observe(rig.root().signOut().handleSignOut());
  // Synchronously, before any remote step answered:
  EXPECT_EQ(rig.root().authenticationGeneration(), before + 1);
  // The || asks each optional whether it holds a value, not what the value is, so a generation of
  // 0 would still count as set. The expression is false only when all three are empty.
  EXPECT_FALSE(context.serverProfileLocaleTag || context.profileLocaleUserId || context.profileLocaleGeneration);
  EXPECT_FALSE(context.showLevel2CheckInPrompt);
  EXPECT_FALSE(context.pairedVaultUnlockGeneration.has_value());
  EXPECT_FALSE(context.pairedVaultUnlockShown);
  EXPECT_FALSE(rig.restoreLatch->hasEntry(kSignOutAccount));
  EXPECT_FALSE(rig.onboardingIntent->isArmedFor(kSignOutAccount));
  EXPECT_EQ(rig.appState->heartbeatFrequencyDays(), 30);
  // The bound session goes already here, while the revoke is still waiting: that step works with
  // the runtime's session and does not need this one.
  EXPECT_FALSE(context.boundRuntimeSession.has_value());
  EXPECT_TRUE(rig.appLock->isLocked());  // held for the session transition
  // The refresh flags belong to the local step.
  EXPECT_TRUE(context.authenticatedRefreshRequested);

  rig.scheduler().runUntilIdle();
  ASSERT_TRUE(signingOut->done);
  EXPECT_FALSE(context.authenticatedRefreshRequested);
  EXPECT_FALSE(context.queuedAuthenticatedRefreshGeneration.has_value());
  EXPECT_FALSE(rig.appLock->isLocked());  // cleared for sign-out
}

// A failing step must not keep the later ones from running, or a broken store would leave the user
// half signed in. The error is kept and raised once everything was attempted.
TEST(RootSignOut, TheLocalStepRunsEveryAttemptedStepAndRaisesTheFirstFailureAtTheEnd) {
  struct Case {
    const char* name;
    bool runtimeFails;   // the device's preferences refuse writes
    bool appLockFails;   // the app lock cannot clear the account's vault key
    bool hostedFails;    // the root's secure store is unavailable
    const char* raised;  // part of the raised failure's text, or none
  };
  // The rows with two failures fix the order: the runtime comes before the app lock, and the app
  // lock before the hosted-auth deletion. With the last two both failing, "vault key clear broke"
  // is raised and the storage error is dropped.
  const std::vector<Case> cases = {
      {"nothing fails", false, false, false, nullptr},
      {"app lock only", false, true, false, "vault key clear broke"},
      {"runtime before app lock", true, true, false, "Device session preferences are unavailable."},
      {"hosted-auth deletion only", false, false, true, "Secure storage is unavailable."},
      {"app lock before hosted-auth deletion", false, true, true, "vault key clear broke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootSignOutRig rig;
    rig.rememberHostedSession();
    rig.stores.preferences->writable = !c.runtimeFails;
    rig.vaultKeyClearFails = c.appLockFails;
    rig.admission.base.secureStore->backing()->available = !c.hostedFails;
    // Locked beforehand, so that the unlocked state checked below can come only from the app-lock
    // step. It holds even where clearing the vault key fails.
    rig.appLock->lockForSessionTransition();

    // Called directly, without the lifecycle controller and its remote steps, so an error seen
    // here is the local step's own.
    auto clearing = observe(rig.root().signOut().clearLocalCurrentAppSession());
    rig.scheduler().runUntilIdle();
    ASSERT_TRUE(clearing->done);
    if (c.raised) {
      ASSERT_TRUE(clearing->error);
      EXPECT_TRUE(contains(errorText(clearing->error), c.raised)) << errorText(clearing->error);
    } else {
      EXPECT_FALSE(clearing->error);
    }
    // Every step ran whatever failed before it.
    EXPECT_FALSE(rig.runtime->currentSession().has_value());
    EXPECT_FALSE(rig.appLock->isLocked());
    EXPECT_EQ(rig.root().hostedAuthSession().supabaseAuthSession(), nullptr);
    // The copy on disk survives just when its deletion failed, so the two flags must be equal. The
    // copy in memory is gone in every row.
    EXPECT_EQ(rig.admission.base.storedHostedAuthSession().has_value(), c.hostedFails);
    EXPECT_FALSE(rig.lifecycle->hasActiveSession());
    EXPECT_FALSE(rig.root().context().boundRuntimeSession.has_value());
    // The sign-in route was asked for before the failure was raised.
    rig.admission.base.frames.drawFrame();
    EXPECT_EQ(rig.routeNames(), std::vector<std::string>{"/login"});
  }
}

// A restore still in flight could publish its session after the clearing and sign the account in
// again. The local step therefore waits for it before it clears anything.
TEST(RootSignOut, TheLocalStepWaitsForTheRunningHostedAuthRestoreFirst) {
  RootSignOutRig rig;
  // A stored session about to expire: the restore refreshes it, and the service answers after five seconds.
  const std::int64_t expiresAt = test::RootStateRig::kStartSeconds + 30;
  rig.admission.base.storeHostedAuthSession(
      R"({"access_token":")" + RootSignOutRig::hostedAccessToken() +
      R"(","token_type":"bearer","refresh_token":"stored-refresh","expires_at":)" + std::to_string(expiresAt) +
      R"(,"user":{"id":")" + kSignOutAccount + R"(","email":"owner@example.com"}})");
  // The refreshed session is valid for an hour more, so the restore succeeds and has something to
  // publish. That is the harder case for the clearing.
  rig.admission.base.hostedAuth->answer(200,
                                        R"({"access_token":")" + RootSignOutRig::hostedAccessToken() +
                                            R"(","token_type":"bearer","expires_in":3600,"expires_at":)" +
                                            std::to_string(expiresAt + 3600) +
                                            R"(,"refresh_token":"refreshed-refresh","user":{"id":")" + kSignOutAccount +
                                            R"(","email":"owner@example.com"}})",
                                        5s);
  rig.root().hostedAuthSession().startSupabaseAuthSessionRestore();
  // The refresh has not answered, so no session is published yet and the wait below is a real one.
  ASSERT_EQ(rig.root().hostedAuthSession().supabaseAuthSession(), nullptr);

  auto clearing = observe(rig.root().signOut().clearLocalCurrentAppSession());
  rig.scheduler().advanceBy(4s);
  EXPECT_FALSE(clearing->done);
  // After four of the five seconds even the runtime's session is untouched: the wait is the first
  // step, not merely one before the hosted-auth part.
  EXPECT_TRUE(rig.runtime->currentSession().has_value());
  rig.scheduler().advanceBy(1s);
  ASSERT_TRUE(clearing->done);
  EXPECT_FALSE(clearing->error);
  // The one request is the restore's refresh. The local step sends nothing to the service itself.
  EXPECT_EQ(rig.admission.base.hostedAuth->requests().size(), 1u);
  EXPECT_FALSE(rig.runtime->currentSession().has_value());
  // What the restore published is gone with the rest.
  EXPECT_EQ(rig.root().hostedAuthSession().supabaseAuthSession(), nullptr);
  EXPECT_FALSE(rig.admission.base.storedHostedAuthSession().has_value());
}

// The code is cleared for an account that the sign-out can name. Without a session or a stored
// account there is nobody to clear it for, and a code entered before the first sign-in has to
// survive.
TEST(RootSignOut, TheLocalStepClearsThePendingReferralCodeOfAKnownAccountOnly) {
  for (const bool knownAccount : {true, false}) {
    SCOPED_TRACE(knownAccount);
    RootSignOutRig rig(RootSignOutRig::Stores{}, knownAccount ? RootSignOutRig::Options{} : withoutSession());
    rig.scheduler().runTaskUntilIdle(rig.referralCodes.save("ZELV-7Q2M", [] { return true; }));
    ASSERT_TRUE(rig.scheduler().runTaskUntilIdle(rig.referralCodes.read()).has_value());
    rig.scheduler().runTaskUntilIdle(rig.root().signOut().clearLocalCurrentAppSession());
    EXPECT_EQ(rig.scheduler().runTaskUntilIdle(rig.referralCodes.read()).has_value(), !knownAccount);
  }
}

TEST(RootSignOut, TheSignOutAccountIsTheFirstNonBlankOfRuntimeHostedAuthAndStoredAccount) {
  struct Case {
    const char* name;
    bool runtimeSession;
    std::optional<std::string> hostedUser;
    std::optional<std::string> storedUser;
    std::optional<std::string> expected;
  };
  const std::string other = "77777777-7777-4777-8777-777777777777";
  const std::string stored = "88888888-8888-4888-8888-888888888888";
  // The first row gives each source a different account, so the result shows which one was used. A
  // blank source counts as absent: "   " trims to nothing, and the stored account is taken
  // instead.
  const std::vector<Case> cases = {
      {"runtime session first", true, other, stored, std::string(kSignOutAccount)},
      {"hosted-auth user trimmed", false, "  " + other + "\t", stored, other},
      {"blank hosted-auth user", false, std::string("   "), stored, stored},
      {"stored account trimmed", false, std::nullopt, " " + stored + "  ", stored},
      {"blank stored account", false, std::nullopt, std::string("  "), std::nullopt},
      {"nothing at all", false, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootSignOutRig rig(RootSignOutRig::Stores{}, c.runtimeSession ? RootSignOutRig::Options{} : withoutSession());
    if (c.storedUser) {
      rig.preferences.setString(std::string(kZelvaneActiveUserIdKey), *c.storedUser);
    } else {
      // Removes what the rig may have stored itself, so that a row without a stored account really
      // has none.
      rig.preferences.remove(std::string(kZelvaneActiveUserIdKey));
    }
    if (c.hostedUser) rig.rememberHostedSession(*c.hostedUser);
    EXPECT_EQ(rig.root().signOut().resolveSignOutUserId(), c.expected);
  }
}

TEST(RootSignOut, TheSessionFamilyRevokeTakesTheHeldOrPersistedSessionAndFailsWithoutOne) {
  struct Case {
    const char* name;
    RootSignOutRig::Options options;
    std::optional<std::string> bearer;
  };
  // The second row has a record on disk but no bootstrap, so nothing is in memory and the revoke
  // has to load the session first. A logout soon after start-up thus still revokes it.
  const std::vector<Case> cases = {
      {"held session", {}, std::string(kSignOutBearer)},
      {"persisted, not restored yet", {.storeSession = true, .bootstrap = false}, std::string(kSignOutBearer)},
      {"no session anywhere", withoutSession(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootSignOutRig rig(RootSignOutRig::Stores{}, c.options);
    auto revoking = observe(rig.root().signOut().revokeCurrentZelvaneFamilyAtServer());
    rig.scheduler().runUntilIdle();
    ASSERT_TRUE(revoking->done);
    if (c.bearer) {
      EXPECT_FALSE(revoking->error);
      ASSERT_EQ(rig.revokeCalls.size(), 1u);
      EXPECT_EQ(rig.revokeCalls[0].bearer, *c.bearer);
    } else {
      ASSERT_TRUE(revoking->error);
      EXPECT_TRUE(contains(errorText(revoking->error), "Current Zelvane session family is unavailable."));
      // Without a session the step fails before the server action runs.
      EXPECT_TRUE(rig.revokeCalls.empty());
    }
  }
}

TEST(RootSignOut, ASignOutCancelsTheWindowAdmission) {
  RootSignOutRig rig;
  rig.admission.stream = {admissionEvent(1, "initial")};
  rig.admission.startAdmission();
  // Not recorded before the sign-out, so the record found afterwards is the sign-out's doing.
  ASSERT_FALSE(rig.admission.progressRecorded(26));
  rig.scheduler().runTaskUntilIdle(rig.root().signOut().handleSignOut());
  EXPECT_TRUE(rig.admission.progressRecorded(26));  // the admission's cancellation
}

// ---- Background purge

TEST(RootSignOut, TheBackgroundPurgeLocksOnlyWhenSomethingIsHeld) {
  // Each value names the one thing that is held in its row. One of them alone must be enough to
  // lock; an app that holds nothing must stay open, as there would be nothing to unlock.
  enum class Held { nothing, runtimeSession, vaultGate, hostedSession, boundSession, appLockEnabled, transitionLock };
  struct Case {
    const char* name;
    Held held;
    bool locks;
  };
  const std::vector<Case> cases = {
      {"nothing held, app lock off", Held::nothing, false},    {"runtime session", Held::runtimeSession, true},
      {"vault-unlock gate only", Held::vaultGate, true},       {"hosted-auth session", Held::hostedSession, true},
      {"bound vault session", Held::boundSession, true},       {"app lock enabled", Held::appLockEnabled, true},
      {"session-transition lock", Held::transitionLock, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootSignOutRig rig(RootSignOutRig::Stores{},
                       c.held == Held::runtimeSession ? RootSignOutRig::Options{} : withoutSession());
    auto& context = rig.root().context();
    switch (c.held) {
      case Held::nothing:
        break;
      case Held::runtimeSession:
        // The bootstrap also binds the session to the root. Dropping that copy leaves the
        // runtime's session as the sole reason to lock.
        context.boundRuntimeSession.reset();  // the runtime's session alone
        break;
      case Held::vaultGate:
        rig.scheduler().runTaskUntilIdle(rig.runtime->requireVaultUnlock(kSignOutAccount));
        break;
      case Held::hostedSession:
        rig.rememberHostedSession();
        break;
      case Held::boundSession:
        context.boundRuntimeSession = sessionOfAccount(rig);
        break;
      case Held::appLockEnabled:
        // Binds the lock to an account and installation before it is enabled. The lock is then
        // enabled but open, so the locked state seen later is the purge's work.
        rig.scheduler().runTaskUntilIdle(
            rig.appLock->bindAuthenticatedInstallation(kSignOutAccount, "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"));
        ASSERT_TRUE(rig.scheduler().runTaskUntilIdle(rig.appLock->setEnabled(true, "enable")));
        ASSERT_FALSE(rig.appLock->isLocked());
        break;
      case Held::transitionLock:
        // Already locked, but for another reason. The purge still has to record a background lock
        // of its own, which the audit count shows.
        rig.appLock->lockForSessionTransition();
        break;
    }
    // Set so that the purge can be seen to leave it alone: unlike a logout, the purge keeps this
    // flag.
    context.showLevel2CheckInPrompt = true;
    context.pairedVaultUnlockGeneration = context.authenticationGeneration;
    rig.restoreLatch->arm(kSignOutAccount);
    rig.onboardingIntent->arm(kSignOutAccount);
    rig.appState->setHeartbeatFrequencyDays(60);
    context.sharedPairingIntentDeadline = rig.admission.base.now() + 900s;
    context.sharedPairingGeneration = context.authenticationGeneration;
    const std::int64_t before = rig.root().authenticationGeneration();

    // The process may be suspended at the first wait, so the secrets have to be out of memory by
    // the time this call returns.
    auto purging = observe(rig.root().signOut().purgeRuntimeSecretsForBackground());
    // The memory is cleared before the first wait.
    EXPECT_EQ(rig.root().authenticationGeneration(), before + 1);
    EXPECT_FALSE(rig.restoreLatch->hasEntry(kSignOutAccount));
    EXPECT_FALSE(rig.onboardingIntent->isArmedFor(kSignOutAccount));
    EXPECT_FALSE(context.pairedVaultUnlockGeneration.has_value());
    EXPECT_FALSE(context.sharedPairingIntentDeadline.has_value());
    EXPECT_EQ(rig.appState->heartbeatFrequencyDays(), 30);
    EXPECT_FALSE(context.boundRuntimeSession.has_value());
    EXPECT_EQ(rig.root().hostedAuthSession().supabaseAuthSession(), nullptr);
    EXPECT_FALSE(rig.runtime->currentSession().has_value());
    // The logout's own flags stay.
    EXPECT_TRUE(context.showLevel2CheckInPrompt);
    // Locked at once, not only after the runtime's gate was written.
    EXPECT_EQ(rig.appLock->isLocked(), c.held != Held::nothing);

    rig.scheduler().runUntilIdle();
    ASSERT_TRUE(purging->done);
    EXPECT_FALSE(purging->error);
    // One audit entry in every locking row: when the lock still holds after the wait, the purge
    // does not lock a second time.
    EXPECT_EQ(backgroundLocksAudited(rig), c.locks ? 1 : 0);
    if (c.held != Held::nothing) {
      EXPECT_TRUE(rig.appLock->isLocked());
    } else {
      EXPECT_FALSE(rig.appLock->isLocked());
    }
    if (c.held == Held::hostedSession) {
      EXPECT_TRUE(rig.admission.base.storedHostedAuthSession().has_value());  // the stored copy stays
    }
  }
}

// The purge locks, then waits for the durable write, and the owner can unlock in between. The
// memory is already purged by then, so the purge checks the lock again at its end, whether the
// write succeeded or failed.
TEST(RootSignOut, ThePurgeLocksAgainWhenTheAppWasUnlockedWhileItWaited) {
  struct Case {
    const char* name;
    bool gateWriteFails;
    bool generationMoves;
    bool lockedAtEnd;
  };
  const std::vector<Case> cases = {
      {"purge succeeded", false, false, true},
      {"purge failed", true, false, true},
      {"purge succeeded, generation moved", false, true, false},
      {"purge failed, generation moved", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootSignOutRig rig;
    // Another persistence step holds the runtime's lock for ten seconds.
    VirtualScheduler* scheduler = &rig.scheduler();
    // The captured pointer lives in the closure and not in the coroutine's frame, so the closure
    // has to outlive the wait. That is why it is moved into the call below.
    auto busy = [scheduler]() -> QCoro::Task<void> { co_await scheduler->sleepFor(10s); };
    // The purge's durable write needs the lock of the same name, so it cannot finish before ten
    // seconds have passed.
    auto holding =
        observe(rig.persistenceLocks->runExclusive(std::string(kZelvaneSessionPersistenceLockName), std::move(busy)));
    auto purging = observe(rig.root().signOut().purgeRuntimeSecretsForBackground());
    ASSERT_TRUE(rig.appLock->isLocked());
    rig.scheduler().advanceBy(2s);
    ASSERT_FALSE(purging->done);

    // The owner unlocks meanwhile.
    auto unlocking = observe(
        rig.appLock->completeCredentialUnlock([] { return true; }, []() -> QCoro::Task<bool> { co_return true; }));
    // Three of the ten seconds are gone: the unlock completes while the purge is still waiting.
    rig.scheduler().advanceBy(1s);
    ASSERT_TRUE(unlocking->done);
    ASSERT_TRUE(*unlocking->value);
    ASSERT_FALSE(rig.appLock->isLocked());
    // Refused only after the unlock, so that the failure hits the purge's write and nothing before
    // it.
    if (c.gateWriteFails) rig.stores.preferences->writable = false;
    // A newer generation means that the app has moved on from the purged session. The late purge
    // must then leave the lock as it is, though its own failure is still reported.
    if (c.generationMoves) rig.root().advanceAuthenticationGeneration();
    rig.scheduler().runUntilIdle();
    ASSERT_TRUE(holding->done);

    ASSERT_TRUE(purging->done);
    EXPECT_EQ(static_cast<bool>(purging->error), c.gateWriteFails);
    EXPECT_EQ(rig.appLock->isLocked(), c.lockedAtEnd);
  }
}

// Goes through the lifecycle controller instead of calling the purge directly: the controller
// keeps the failure as a state, the app stays locked, and a running pairing admission is told of
// it.
TEST(RootSignOut, AFailedPurgeFailsTheLifecycleAndTheAdmissionClosed) {
  RootSignOutRig rig;
  rig.admission.stream = {admissionEvent(1, "initial")};
  rig.admission.startAdmission();
  // The admission has to exist here, as the last check dereferences it.
  ASSERT_TRUE(rig.root().pairingAdmission().windowsPairingAdmission() != nullptr);
  rig.stores.preferences->writable = false;
  rig.scheduler().runTaskUntilIdle(rig.lifecycle->lockAndPurgeForSecurityInvalidation(false));
  EXPECT_TRUE(rig.lifecycle->runtimeSecretsPurgeFailed());
  EXPECT_TRUE(rig.appLock->isLocked());
  EXPECT_GE(rig.root().pairingAdmission().windowsPairingAdmission()->securityFailures(), 1);
}

// ---- Start-up hold

TEST(RootSignOut, AfterAPurgeAndARestartTheRetainedClosureHoldsTheAppLocked) {
  // `held` is the hold's answer, where true means that the bootstrap must not run. It does not by
  // itself mean that the app was locked, as the row with the moved generation shows.
  struct Case {
    const char* name;
    bool purged;
    bool pairedUnlockPending;
    bool generationMoves;
    bool held;
  };
  const std::vector<Case> cases = {
      {"purged", true, false, false, true},
      {"purged, paired unlock pending", true, true, false, false},
      {"never purged", false, false, false, false},
      {"generation moved meanwhile", false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared by both rigs and declared outside the inner block, so what the first one wrote is
    // still there for the second.
    RootSignOutRig::Stores stores;
    {
      // The end of this block is the end of the first run of the app: its memory goes, the stores
      // stay.
      RootSignOutRig before(stores, {});
      if (c.purged) before.scheduler().runTaskUntilIdle(before.lifecycle->lockAndPurgeForSecurityInvalidation(false));
      ASSERT_FALSE(before.lifecycle->runtimeSecretsPurgeFailed());
    }
    if (c.pairedUnlockPending) {
      // Written between the two runs. A pending paired unlock opens the vault by its own way, so
      // the start-up must not demand the app lock first.
      stores.preferences->values[std::string("zelvane.pendingPairedVaultUnlock.") + kSignOutAccount] = true;
    }
    RootSignOutRig after(stores, {.storeSession = false, .bootstrap = false});
    // The lock is neither enabled nor engaged after the restart, so a hold can come only from the
    // closure that the purge left on disk.
    ASSERT_FALSE(after.appLock->isEnabled());
    ASSERT_FALSE(after.appLock->isLocked());
    // A persistence step of the runtime is running: the hold waits for it.
    VirtualScheduler* scheduler = &after.scheduler();
    auto busy = [scheduler]() -> QCoro::Task<void> { co_await scheduler->sleepFor(5s); };
    auto running =
        observe(after.persistenceLocks->runExclusive(std::string(kZelvaneSessionPersistenceLockName), std::move(busy)));
    // Taken before the wait. The hold compares it again once it resumes, which is how the last row
    // gets true without any purge.
    const std::int64_t generation = after.root().authenticationGeneration();
    auto holding = observe(after.root().signOut().holdRetainedLocalUnlockIfRequired(generation));
    ASSERT_FALSE(holding->done);
    if (c.generationMoves) after.root().advanceAuthenticationGeneration();
    after.scheduler().runUntilIdle();
    ASSERT_TRUE(running->done);
    ASSERT_TRUE(holding->done);
    ASSERT_FALSE(holding->error);
    EXPECT_EQ(*holding->value, c.held);
    // With a moved generation the answer only stops the outdated bootstrap; the lock state is not
    // part of that row. In the other rows the app lock and the lifecycle must agree with the
    // answer.
    if (!c.generationMoves) {
      EXPECT_EQ(after.appLock->isLocked(), c.held);
      EXPECT_EQ(after.lifecycle->isLocked(), c.held);
    }
  }
}

// The stored session was not purged, so no closure asks for an unlock. The engaged lock alone is
// enough to stop the bootstrap.
TEST(RootSignOut, AnEngagedAppLockHoldsTheBootstrapWithoutAClosure) {
  RootSignOutRig rig(RootSignOutRig::Stores{}, {.storeSession = true, .bootstrap = false});
  rig.appLock->lockForSessionTransition();
  EXPECT_TRUE(rig.scheduler().runTaskUntilIdle(
      rig.root().signOut().holdRetainedLocalUnlockIfRequired(rig.root().authenticationGeneration())));
}

TEST(RootSignOut, ThePendingPairedUnlockMarkerIsKeyedByTheTrimmedLowerCaseAccount) {
  EXPECT_EQ(pendingPairedVaultUnlockKey(" 11111111-AAAA-4111-8111-111111111111 "),
            "zelvane.pendingPairedVaultUnlock.11111111-aaaa-4111-8111-111111111111");
  RootSignOutRig rig(RootSignOutRig::Stores{}, withoutSession());
  EXPECT_FALSE(rig.root().signOut().hasPendingPairedVaultUnlock(kSignOutAccount));
  rig.preferences.setBool("zelvane.pendingPairedVaultUnlock.11111111-1111-4111-8111-111111111111", true);
  // The lookup normalises the account as the key function does: the leading space is dropped and
  // the marker is found. A blank account has no marker.
  EXPECT_TRUE(rig.root().signOut().hasPendingPairedVaultUnlock(" 11111111-1111-4111-8111-111111111111"));
  EXPECT_FALSE(rig.root().signOut().hasPendingPairedVaultUnlock("  "));
}

// ---- Secrets

std::vector<std::string>* capturedLines = nullptr;

// Qt takes a plain function pointer here, which cannot capture, so the target list is reached
// through the global pointer. With no list set, the message is dropped.
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
  if (capturedLines) capturedLines->push_back(message.toStdString());
}

// Use EXPECT and not ASSERT in this test: an early return would skip the restoring of the handlers
// and leave them writing into a destroyed list.
TEST(RootSignOut, NoAccessOrRefreshTokenReachesAPreferenceOrALogLine) {
  std::vector<std::string> lines;
  capturedLines = &lines;
  const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
  const auto previousWriter =
      setZelvaneAuthFlowLineWriter([&lines](std::string_view line) { lines.emplace_back(line); });
  const auto observation = beginZelvaneAuthFlowObservation();
  {
    RootSignOutRig rig;
    rig.rememberHostedSession();
    rig.scheduler().runTaskUntilIdle(rig.root().signOut().purgeRuntimeSecretsForBackground());
    // The purge removed the hosted-auth session from memory. It is remembered again so that the
    // logout has a token in hand that could leak.
    rig.rememberHostedSession();
    // Both servers fail, so the error paths, whose texts could carry request details, run as well.
    rig.admission.base.hostedAuth->failNetwork(120s);
    rig.revokeUnreachable = true;
    rig.scheduler().runTaskUntilIdle(rig.root().signOut().handleSignOut());

    std::vector<std::string> preferenceTexts;
    // Two separate preference stores are searched, the device's and the root's. Keys count as well
    // as values, and string lists are opened up; a value of another type, such as a bool, adds
    // just its key.
    for (const auto* values : {&rig.stores.preferences->values, &rig.admission.base.preferences.backing()->values}) {
      for (const auto& [key, value] : *values) {
        preferenceTexts.push_back(key);
        if (const auto* text = std::get_if<std::string>(&value)) preferenceTexts.push_back(*text);
        if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
          preferenceTexts.insert(preferenceTexts.end(), list->begin(), list->end());
        }
      }
    }
    for (const std::string& secret :
         {RootSignOutRig::hostedAccessToken(), std::string("hosted-refresh-secret"), std::string(kSignOutBearer)}) {
      for (const auto& text : preferenceTexts) EXPECT_FALSE(contains(text, secret)) << text;
      for (const auto& line : lines) EXPECT_FALSE(contains(line, secret)) << line;
    }
  }
  // Both writers refer to `lines`, so they are put back before it goes out of scope. The rig is
  // destroyed earlier, while messages are still being captured.
  qInstallMessageHandler(previous);
  setZelvaneAuthFlowLineWriter(previousWriter);
  capturedLines = nullptr;
  // The purge wrote its line into the observation.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& line) { return contains(line, "backgroundPurge"); }));
}

}  // namespace
}  // namespace zelvane
