/*
 * Drives the session bootstrap and the authenticated refresh of the root on a rig of fakes and
 * virtual time, and checks what they hydrate, write and request. The tests replace the hydration
 * and flush steps with scripted ones that log into a shared record, start work through the pairing
 * admission or a direct call, and then let timers and tasks run out. The steps must be scripted
 * before the work starts, otherwise its hydration leaves no trace to assert on. Many cases park
 * the work at one await, raise the authentication generation there, and expect nothing of the old
 * generation to follow. Results are read from the script, the root context, the runtime and the
 * request counts of the fake server.
 */
#include "app/root/session/root_session_bootstrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/auth/hosted/zelvane_supabase_auth_session.h"
#include "app/auth/session/zelvane_session_persistence.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "tests/support/rigs/root_session_rig.h"

namespace zelvane {
namespace {

using test::RootSessionRig;
using Step = FakeZ2SessionRoutes::Step;

// Virtual time, so it costs no real waiting. It must stay well below the 30 seconds
// settleRefreshes can advance, or a paused step would still be asleep when the assertions run.
constexpr auto kPause = std::chrono::seconds(5);

// What the scripted hydration steps saw: the kind ("bootstrap" or
// "refresh"), the session's token and the generation.
struct HydrationCall {
  std::string kind;
  std::string token;
  std::int64_t generation;
};

// Held by shared_ptr in the test and in each scripted step, so a hydration that is still suspended
// can write to it whichever of them lets go first.
struct Script {
  std::vector<HydrationCall> calls;
  int flushes = 0;
  // The bootstrap's hydration waits this long of virtual time first.
  std::chrono::seconds hydrationPause{0};
  std::chrono::seconds refreshPause{0};
};

// The script, kind and session are taken by value because a coroutine keeps its parameters in its
// own frame; a reference to the calling lambda's arguments would dangle after the first
// suspension. The scheduler is a plain pointer into the rig, which has to outlive the task.
QCoro::Task<void> hydrate(std::shared_ptr<Script> script, VirtualScheduler* scheduler, std::string kind,
                          ZelvaneRuntimeSession session, std::int64_t generation) {
  // Logged before the pause, so an entry means that the hydration began, not that it ended.
  // startPausedBootstrap waits for exactly this, and a sign-out during the pause still counts one
  // call.
  script->calls.push_back(HydrationCall{kind, session.sessionToken(), generation});
  const auto pause = kind == "bootstrap" ? script->hydrationPause : script->refreshPause;
  if (pause.count() > 0) co_await scheduler->sleepFor(pause);
}

// Replaces three steps and leaves the others as the rig's root has them. The lambdas share the
// returned script, so pauses set on it afterwards still apply to hydrations that have not begun.
std::shared_ptr<Script> scriptSteps(RootSessionRig& rig) {
  auto script = std::make_shared<Script>();
  VirtualScheduler* scheduler = &rig.base.scheduler;
  RootSessionBootstrapSteps& steps = rig.root().sessionBootstrap().steps();
  steps.bootstrapHydration = [script, scheduler](ZelvaneRuntimeSession s, std::int64_t g) {
    return hydrate(script, scheduler, "bootstrap", std::move(s), g);
  };
  steps.authenticatedHydration = [script, scheduler](ZelvaneRuntimeSession s, std::int64_t g) {
    return hydrate(script, scheduler, "refresh", std::move(s), g);
  };
  steps.flushPendingOfflineSyncQueue = [script] { ++script->flushes; };
  return script;
}

// The future covers a bootstrap as well as an authenticated refresh, since both run as the same
// single flight.
bool idle(RootSessionRig& rig) { return !rig.root().sessionBootstrap().authenticatedRefreshFuture().has_value(); }

// Runs until the running refresh (if any) ended, moving virtual time in
// steps of one second for the scripted pauses.
void settleRefreshes(RootSessionRig& rig) {
  // The bound keeps a flight that never ends from hanging the test; the idle checks of the callers
  // then fail instead.
  for (int i = 0; i < 30; ++i) {
    rig.drain(std::chrono::milliseconds(20));
    // A missing flight is not enough, because a pending timer may still wake other work. When some
    // timer stays pending, the loop spends all 30 rounds and moves the clock by 30 seconds, which
    // matters to a test that depends on expiry times.
    if (idle(rig) && rig.base.scheduler.pendingCount() == 0) break;
    rig.base.scheduler.advanceBy(std::chrono::seconds(1));
  }
  // Runs what the last advance of the clock woke when the loop ended by its bound.
  rig.drain(std::chrono::milliseconds(20));
}

// The stored session's bootstrap, held in its hydration for a pause.
std::shared_ptr<Script> startPausedBootstrap(RootSessionRig& rig) {
  auto script = scriptSteps(rig);
  script->hydrationPause = kPause;
  rig.root().pairingAdmission().startSessionBootstrap();
  // Returns with the flight still running inside its hydration, so whatever the test calls next
  // has to wait behind it. The outcome of the wait is not checked here, which is why the callers
  // assert the single call themselves.
  rig.runUntil([&] { return script->calls.size() == 1; });
  return script;
}

// A hosted-auth access token of the owner with the given assurance level,
// accepted by the app server.
std::string hostedAccessToken(RootSessionRig& rig, const std::string& aal) {
  const std::string token =
      test::accessTokenWithPayload(R"({"sub":")" + std::string(test::kSessionRigUser) +
                                   R"(","session_id":"77777777-7777-4777-8777-777777777777","aal":")" + aal + R"("})");
  rig.server.addAccessToken(token, test::kSessionRigUser, test::kSessionRigEmail);
  return token;
}

// The session expires 3600 seconds after the rig's start, so it is fresh as long as a test leaves
// the clock alone. It has to be stored before the hosted-auth restore reads it.
void storeHostedSession(RootSessionRig& rig, const std::string& accessToken) {
  rig.base.storeHostedAuthSession(R"({"access_token":")" + accessToken +
                                  R"(","token_type":"bearer","refresh_token":"refresh-1","expires_at":)" +
                                  std::to_string(test::RootStateRig::kStartSeconds + 3600) + R"(,"user":{"id":")" +
                                  test::kSessionRigUser + R"(","email":")" + test::kSessionRigEmail + R"("}})");
}

// Two starts in a row and a third after the first has finished must give one hydration in total.
// Offline, the stored session is still bound and hydrated; the flush of the queue is the
// difference.
TEST(RootSessionBootstrap, AStoredSessionBootstrapsOnceAndHydratesWithItsSessionAndGeneration) {
  for (const bool offline : {false, true}) {
    SCOPED_TRACE(offline ? "offline" : "online");
    RootSessionRig rig;
    auto script = scriptSteps(rig);
    rig.appState->updateNetworkConnectivity(!offline);
    RootPairingAdmission& admission = rig.root().pairingAdmission();
    admission.startSessionBootstrap();
    admission.startSessionBootstrap();
    settleRefreshes(rig);
    admission.startSessionBootstrap();
    settleRefreshes(rig);

    ASSERT_EQ(script->calls.size(), 1U);
    EXPECT_EQ(script->calls[0].kind, "bootstrap");
    EXPECT_EQ(script->calls[0].token, rig.storedSession->sessionToken());
    // Nothing advanced the generation in this test, so the captured value is still the starting
    // one, 0.
    EXPECT_EQ(script->calls[0].generation, 0);
    EXPECT_EQ(script->flushes, offline ? 0 : 1);
    ASSERT_TRUE(rig.context().boundRuntimeSession.has_value());
    EXPECT_EQ(*rig.context().boundRuntimeSession, *rig.storedSession);
    EXPECT_EQ(rig.runtime->currentSession(), rig.storedSession);
    EXPECT_EQ(rig.appState->profileEmail(), std::optional<std::string>(test::kSessionRigEmail));
    EXPECT_TRUE(rig.context().authenticatedRefreshRequested);
    EXPECT_TRUE(rig.lifecycle->hasActiveSession());
    EXPECT_GT(rig.base.rootChanges, 0);
    EXPECT_TRUE(rig.appLock->isInitialized());
    // A stored session needs no server call to bootstrap.
    EXPECT_TRUE(rig.serverRequests().empty());
    EXPECT_FALSE(rig.root().sessionBootstrap().authenticatedRefreshInFlight());
    EXPECT_TRUE(idle(rig));
  }
}

// The runtime starts without a stored session, so a device-bound session can come only from the
// hosted-auth one. The bound device is set up for both levels, which leaves the assurance level as
// the single difference.
TEST(RootSessionBootstrap, OnlyAnAal2HostedSessionBootstrapsADeviceBoundSession) {
  for (const std::string aal : {"aal1", "aal2"}) {
    SCOPED_TRACE(aal);
    RootSessionRig rig(RootSessionRig::Options{.storedSession = false});
    rig.bindDevice();
    storeHostedSession(rig, hostedAccessToken(rig, aal));
    auto script = scriptSteps(rig);
    rig.root().pairingAdmission().startSessionBootstrap();
    settleRefreshes(rig);

    // The hosted session is restored at both levels, so the aal1 case is turned down for its level
    // and not because the restore failed.
    ASSERT_TRUE(rig.root().hostedAuthSession().supabaseAuthSession());
    if (aal == "aal1") {
      EXPECT_TRUE(script->calls.empty());
      EXPECT_FALSE(rig.runtime->heldSession().has_value());
      EXPECT_FALSE(rig.context().boundRuntimeSession.has_value());
      EXPECT_FALSE(rig.context().authenticatedRefreshRequested);
      // With aal1 the flow stops before the challenge, the step ahead of the token request, so the
      // server sees neither.
      EXPECT_EQ(rig.routes.count(Step::sessionChallenge), 0);
      EXPECT_EQ(rig.routes.count(Step::sessionToken), 0);
    } else {
      ASSERT_EQ(script->calls.size(), 1U);
      const auto session = rig.runtime->currentSession();
      ASSERT_TRUE(session.has_value());
      EXPECT_EQ(script->calls[0].token, session->sessionToken());
      EXPECT_EQ(rig.routes.count(Step::sessionToken), 1);
      EXPECT_EQ(rig.context().boundRuntimeSession, session);
    }
  }
}

TEST(RootSessionBootstrap, ALockedAppLockEndsTheBootstrapAtItsCheck) {
  for (const bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked" : "unlocked");
    RootSessionRig rig;
    auto script = scriptSteps(rig);
    // The body's own app-lock check, without the start-up hold before it
    // (which would hold a locked app first).
    rig.root().sessionBootstrap().steps().holdRetainedLocalUnlockIfRequired = nullptr;
    // Initialised by the test, not by the bootstrap, so that the lock can already be closed when
    // the bootstrap reaches its check.
    rig.run(rig.appLock->initialize());
    if (locked) rig.appLock->lockForSessionTransition();
    rig.root().pairingAdmission().startSessionBootstrap();
    settleRefreshes(rig);

    EXPECT_EQ(script->calls.size(), locked ? 0U : 1U);
    // Locked, the runtime was not even asked for the stored session.
    EXPECT_EQ(rig.runtime->heldSession().has_value(), !locked);
    EXPECT_EQ(rig.context().boundRuntimeSession.has_value(), !locked);
    EXPECT_EQ(rig.context().authenticatedRefreshRequested, !locked);
    EXPECT_TRUE(idle(rig));
  }
}

// Each case parks the bootstrap at a different await and raises the generation there. The check
// after that await has to stop it, so a new await in the bootstrap needs a check of its own and a
// case here.
TEST(RootSessionBootstrap, ASignOutMidBootstrapWritesNothingMore) {
  enum class Pause { level2Read, appLockInitialization, hostedAuthIssue, hydration };
  struct Case {
    std::string name;
    Pause pause;
    std::size_t hydrations;
  };
  const std::vector<Case> cases = {
      {"while the level-2 completion is read", Pause::level2Read, 0},
      {"while the app lock initialises", Pause::appLockInitialization, 0},
      {"while the server issues the session", Pause::hostedAuthIssue, 0},
      {"while the view model hydrates", Pause::hydration, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A stored session would satisfy the bootstrap without the server, so the case that waits for
    // the server to issue one starts without it.
    RootSessionRig rig(RootSessionRig::Options{.storedSession = c.pause != Pause::hostedAuthIssue});
    auto script = scriptSteps(rig);
    ZelvaneAppRootState& root = rig.root();
    VirtualScheduler* scheduler = &rig.base.scheduler;
    switch (c.pause) {
      case Pause::level2Read:
        // A coroutine lambda reads its captures from the closure object, not from its frame. That
        // holds here because the closure lives in the root's steps; replacing this step during the
        // pause would pull the captures away from the sleeping coroutine.
        root.sessionBootstrap().steps().readLevel2CompletionInFlight =
            [scheduler]() -> QCoro::Task<std::optional<RootLevel2CompletionInFlight>> {
          co_await scheduler->sleepFor(kPause);
          co_return std::nullopt;
        };
        break;
      case Pause::appLockInitialization: {
        // Takes its pointers as parameters, which are kept in the coroutine frame. The lambda
        // itself is destroyed at the end of this block, while the task is still asleep, so
        // captures would dangle.
        auto slow = [](VirtualScheduler* s, ZelvaneAppLockController* lock) -> QCoro::Task<void> {
          co_await s->sleepFor(kPause);
          co_await lock->initialize();
        };
        root.sessionBootstrap().setAppLockInitialization(SharedTask<void>(slow(scheduler, rig.appLock.get())));
        break;
      }
      case Pause::hostedAuthIssue:
        rig.bindDevice();
        storeHostedSession(rig, hostedAccessToken(rig, "aal2"));
        // The generation is raised from the token request itself, so the request has gone out when
        // the attempt becomes stale. The common sign-out further down therefore skips this case.
        rig.routes.holdOnce(Step::sessionToken, [&root] { root.advanceAuthenticationGeneration(); });
        break;
      case Pause::hydration:
        script->hydrationPause = kPause;
        break;
    }
    root.pairingAdmission().startSessionBootstrap();
    // Lets the bootstrap reach its pause before the sign-out; without it the generation would
    // change before the awaited step had begun.
    rig.drain(std::chrono::milliseconds(100));
    if (c.pause != Pause::hostedAuthIssue) {
      // The sign-out: a new generation, then the local session is gone.
      root.advanceAuthenticationGeneration();
      rig.run(rig.runtime->signOutLocal(std::string(test::kSessionRigUser)));
    }
    settleRefreshes(rig);

    EXPECT_EQ(script->calls.size(), c.hydrations);
    // Zero even in the case whose hydration had begun: a hydration that ends under an old
    // generation is not followed by a flush.
    EXPECT_EQ(script->flushes, 0);
    EXPECT_TRUE(idle(rig));
    // The hydration case is left out because it is interrupted later than the others, when the
    // hydration already has its session.
    if (c.pause != Pause::hydration) {
      EXPECT_FALSE(rig.context().boundRuntimeSession.has_value());
      EXPECT_FALSE(rig.context().authenticatedRefreshRequested);
      EXPECT_EQ(rig.appState->profileEmail(), std::nullopt);
      EXPECT_FALSE(rig.lifecycle->hasActiveSession());
    }
    if (c.pause == Pause::hostedAuthIssue) {
      // The request was made once, so the missing binding shows that its answer was dropped and
      // not that the server was never asked.
      EXPECT_EQ(rig.routes.count(Step::sessionToken), 1);
    }
  }
}

// Both calls arrive while the bootstrap is paused in its hydration and have to wait for it. The
// first names no generation and so takes the current one, 0, which makes it the same request as
// the second.
TEST(RootSessionBootstrap, TwoAuthenticatedCallsOfOneGenerationRunOneRefresh) {
  RootSessionRig rig;
  auto script = startPausedBootstrap(rig);
  ASSERT_EQ(script->calls.size(), 1U);
  RootSessionBootstrap& bootstrap = rig.root().sessionBootstrap();

  auto first = observe(bootstrap.handleAuthenticated());
  auto second = observe(bootstrap.handleAuthenticated(0));
  settleRefreshes(rig);

  // One bootstrap and one refresh. Three entries would mean that each caller ran a refresh of its
  // own.
  ASSERT_EQ(script->calls.size(), 2U);
  EXPECT_EQ(script->calls[1].kind, "refresh");
  EXPECT_EQ(script->calls[1].token, rig.storedSession->sessionToken());
  EXPECT_EQ(script->calls[1].generation, 0);
  // The caller whose request started no refresh must also finish, and without an error, or its
  // awaiting code would hang.
  EXPECT_TRUE(first->done);
  EXPECT_TRUE(second->done);
  EXPECT_FALSE(first->error);
  EXPECT_FALSE(second->error);
  // The refresh bound the app lock to the session's installation.
  EXPECT_EQ(rig.appLock->userId(), std::optional<std::string>(test::kSessionRigUser));
  EXPECT_TRUE(idle(rig));
}

TEST(RootSessionBootstrap, ADirectCallReturnsWhenARefreshOfItsGenerationIsQueued) {
  RootSessionRig rig;
  auto script = startPausedBootstrap(rig);
  ASSERT_EQ(script->calls.size(), 1U);
  RootSessionBootstrap& bootstrap = rig.root().sessionBootstrap();

  // The direct call waits first; when it resumes, the queued refresh of its
  // generation is still ahead of it.
  auto direct = observe(bootstrap.handleAuthenticated(0));
  bootstrap.queueAuthenticatedRefreshAfterCurrent(0);
  // Queued twice on purpose: the second request finds generation 0 already queued and must not add
  // another refresh.
  bootstrap.queueAuthenticatedRefreshAfterCurrent(0);
  EXPECT_EQ(rig.context().queuedAuthenticatedRefreshGeneration, std::optional<std::int64_t>(0));
  settleRefreshes(rig);

  // The bootstrap and the queued refresh account for both entries; the direct call adds none and
  // still completes.
  ASSERT_EQ(script->calls.size(), 2U);
  EXPECT_EQ(script->calls[1].kind, "refresh");
  EXPECT_EQ(script->calls[1].generation, 0);
  EXPECT_TRUE(direct->done);
  // The queue mark has to be cleared once its refresh ran, otherwise a later request for the same
  // generation would look as if it were already queued.
  EXPECT_EQ(rig.context().queuedAuthenticatedRefreshGeneration, std::nullopt);
}

// The refresh is queued for generation 0 behind the paused bootstrap, and the generation moves
// before its turn comes. It must then drop out without a hydration, leaving the bootstrap's entry
// alone, and must not block a refresh queued for the new generation.
TEST(RootSessionBootstrap, ARefreshQueuedForAnOldGenerationDoesNotRunAfterTheChange) {
  RootSessionRig rig;
  auto script = startPausedBootstrap(rig);
  ASSERT_EQ(script->calls.size(), 1U);
  RootSessionBootstrap& bootstrap = rig.root().sessionBootstrap();

  bootstrap.queueAuthenticatedRefreshAfterCurrent(0);
  const std::int64_t next = rig.root().advanceAuthenticationGeneration();
  settleRefreshes(rig);
  EXPECT_EQ(script->calls.size(), 1U);

  // Nothing runs now: a refresh queued for the new generation starts at once.
  bootstrap.queueAuthenticatedRefreshAfterCurrent(next);
  settleRefreshes(rig);
  ASSERT_EQ(script->calls.size(), 2U);
  EXPECT_EQ(script->calls[1].kind, "refresh");
  EXPECT_EQ(script->calls[1].generation, next);
}

TEST(RootSessionBootstrap, TheSignedInHomeSchedulesOneRefreshAfterTheNextFrame) {
  RootSessionRig rig;
  auto script = scriptSteps(rig);
  RootSessionBootstrap& bootstrap = rig.root().sessionBootstrap();
  // No session held: nothing is scheduled.
  bootstrap.scheduleAuthenticatedRefreshIfNeeded();
  EXPECT_EQ(rig.base.frames.pendingCount(), 0U);
  EXPECT_FALSE(rig.context().authenticatedRefreshRequested);

  // Makes the runtime hold the stored session without running the root's bootstrap, so the
  // hydration seen later can come only from the scheduled refresh.
  rig.run(rig.runtime->ensureBootstrapped());
  bootstrap.scheduleAuthenticatedRefreshIfNeeded();
  bootstrap.scheduleAuthenticatedRefreshIfNeeded();
  EXPECT_TRUE(rig.context().authenticatedRefreshRequested);
  // The first call sets the requested flag and the second finds it set, so two calls leave one
  // frame callback.
  ASSERT_EQ(rig.base.frames.pendingCount(), 1U);
  rig.drain(std::chrono::milliseconds(50));
  // Draining tasks draws no frame, so the refresh must still be waiting here.
  EXPECT_TRUE(script->calls.empty());
  rig.base.frames.drawFrame();
  settleRefreshes(rig);
  ASSERT_EQ(script->calls.size(), 1U);
  EXPECT_EQ(script->calls[0].kind, "refresh");
  EXPECT_EQ(*rig.context().boundRuntimeSession, *rig.storedSession);
}

TEST(RootSessionBootstrap, TheScheduledRefreshOfAnOldGenerationDoesNotRun) {
  RootSessionRig rig;
  auto script = scriptSteps(rig);
  rig.run(rig.runtime->ensureBootstrapped());
  // The schedule belongs to the generation of this moment. The advance comes before the frame is
  // drawn, so the callback does fire but finds its generation outdated and starts nothing.
  rig.root().sessionBootstrap().scheduleAuthenticatedRefreshIfNeeded();
  rig.root().advanceAuthenticationGeneration();
  rig.base.frames.drawFrame();
  settleRefreshes(rig);
  EXPECT_TRUE(script->calls.empty());
  EXPECT_FALSE(rig.context().boundRuntimeSession.has_value());
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

// A peer process of the installation rotated the held family: its record
// now carries a later token and lease of the same session.
ZelvaneRuntimeSession writePeerRotation(RootSessionRig& rig) {
  const ZelvaneRuntimeSession& held = *rig.storedSession;
  // Moves the clock first, so that the peer's token is issued later than the held one.
  rig.base.scheduler.advanceBy(std::chrono::seconds(1));
  const FakeAppSession* known = rig.server.sessionById(held.sessionId());
  // User, session, device, device generation and public key are those of the held session, which
  // keeps the rotation in the same family. A difference in one of them would make it another
  // session and not a rotation.
  const std::string bearer = rig.server.issueSession(held.userId(), held.sessionId(), held.deviceId(),
                                                     held.deviceGeneration(), known->devicePublicKey);
  // Only the bearer and the two expiry times differ from the held session; both times are one
  // second later.
  const ZelvaneRuntimeSession rotated(held.userId(), held.sessionId(), held.deviceId(), held.deviceGeneration(),
                                      held.audience(), bearer, held.expiresAt() + std::chrono::seconds(1),
                                      held.leaseExpiresAt() + std::chrono::seconds(1));
  // Written straight into the backing store, past the runtime, as another process would do. The
  // runtime keeps the old token in memory until it reads the record again.
  rig.secureBacking->entries["zelvane.user." + held.userId() + ".session.record.v2"] =
      ZelvaneSessionPersistence::recordText(rotated, test::kSessionRigEmail);
  return rotated;
}

TEST(RootSessionBootstrap, APeerRotationIsAdoptedOnlyWhileTheRequestAndTheRootStayCurrent) {
  enum class Change { none, requestStale, generationRaised };
  struct Case {
    std::string name;
    bool peerRotated;
    Change change;
    bool adopted;
  };
  const std::vector<Case> cases = {
      {"a peer rotation", true, Change::none, true},
      {"no rotation in the record", false, Change::none, false},
      {"the caller's request went stale", true, Change::requestStale, false},
      {"a sign-out meanwhile", true, Change::generationRaised, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootSessionRig rig;
    const ZelvaneRuntimeSession held = *rig.run(rig.runtime->ensureBootstrapped());
    // Binds the root to the held session first, so that a refused rotation can be recognised by
    // the binding staying as it was.
    rig.root().runtimeSession().bindVaultStateToSession(held);
    const std::optional<ZelvaneRuntimeSession> rotated =
        c.peerRotated ? std::optional<ZelvaneRuntimeSession>(writePeerRotation(rig)) : std::nullopt;
    // Taken after the binding and the peer's write, so that only changes made by the
    // synchronisation count.
    const int changesBefore = rig.base.rootChanges;
    auto requestCurrent = std::make_shared<bool>(true);
    ZelvaneAppRootState* root = &rig.root();
    const bool raise = c.change == Change::generationRaised;
    const bool stale = c.change == Change::requestStale;
    // The request goes stale (or the root signs out) once the runtime asks
    // for the record.
    auto stillCurrent = [requestCurrent, root, raise, stale, asked = std::make_shared<int>(0)] {
      // The first two questions are answered with true, so the call gets past its early checks and
      // the change lands in the middle. The number follows how often the synchronisation asks:
      // adding or removing a check there moves the point this case tests.
      if (++*asked == 3) {
        if (stale) *requestCurrent = false;
        if (raise) root->advanceAuthenticationGeneration();
      }
      // After a raised generation this still answers true, so the refusal in that case has to come
      // from the root's own generation check.
      return *requestCurrent;
    };
    const bool answered = rig.run(rig.root().sessionBootstrap().synchronizeRuntimeSessionFromPeer(stillCurrent));

    EXPECT_EQ(answered, c.adopted);
    // The rotation is dereferenced only for an adopted case, and the one such case in the table
    // has a peer rotation.
    const ZelvaneRuntimeSession expected = c.adopted ? *rotated : held;
    EXPECT_EQ(rig.context().boundRuntimeSession, expected);
    EXPECT_EQ(rig.base.rootChanges > changesBefore, c.adopted);
  }
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

// Calls the bootstrap from the hosted session directly, without the admission and the steps around
// it. The cases differ in whether the access token needs a refresh first, how that refresh ends,
// and whether the server or the vault-unlock gate refuses the session.
TEST(RootSessionBootstrap, FromTheHostedSessionTheRefreshAndTheServerDecide) {
  enum class Kind {
    fresh,
    expiredRefreshed,
    expiredRefreshFails,
    accountClosing,
    vaultLocked,
    signedOutWhileRefreshing
  };
  struct Case {
    std::string name;
    Kind kind;
    bool session;
    int sessionTokenRequests;
  };
  const std::vector<Case> cases = {
      {"a fresh access token", Kind::fresh, true, 1},
      {"an expiring token refreshed first", Kind::expiredRefreshed, true, 1},
      {"an expiring token whose refresh fails", Kind::expiredRefreshFails, false, 0},
      {"the server closes the account", Kind::accountClosing, false, 0},
      {"the vault-unlock gate is set", Kind::vaultLocked, false, 0},
      {"a sign-out while refreshing", Kind::signedOutWhileRefreshing, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootSessionRig rig(RootSessionRig::Options{.storedSession = false});
    rig.bindDevice();
    storeHostedSession(rig, hostedAccessToken(rig, "aal2"));
    RootHostedAuthSession& hosted = rig.root().hostedAuthSession();
    // The bootstrap works from the remembered hosted session, so it has to be restored before the
    // clock moves and before the call.
    rig.run(hosted.restoreSupabaseAuthSession());
    ASSERT_TRUE(hosted.supabaseAuthSession());
    const bool expiring = c.kind == Kind::expiredRefreshed || c.kind == Kind::expiredRefreshFails ||
                          c.kind == Kind::signedOutWhileRefreshing;
    std::string refreshedToken;
    if (expiring) {
      // Leaves 30 seconds of the token's 3600, so it has not run out but is close enough to its
      // end to be refreshed before use.
      rig.base.scheduler.advanceBy(std::chrono::seconds(3600 - 30));
      // The session_id differs from the stored token's, so the two tokens are different strings
      // and the later comparison can tell which one is remembered.
      refreshedToken =
          test::accessTokenWithPayload(R"({"sub":")" + std::string(test::kSessionRigUser) +
                                       R"(","session_id":"88888888-8888-4888-8888-888888888888","aal":"aal2"})");
      rig.server.addAccessToken(refreshedToken, test::kSessionRigUser, test::kSessionRigEmail);
      // The expiry is counted from the advanced clock. Counted from the rig's start, the new token
      // would itself be about to expire.
      const std::string answer =
          R"({"access_token":")" + refreshedToken + R"(","token_type":"bearer","expires_in":3600,"expires_at":)" +
          std::to_string(rig.base.now().secondsSinceEpoch() + 3600) + R"(,"refresh_token":"refresh-2","user":{"id":")" +
          test::kSessionRigUser + R"(","email":")" + test::kSessionRigEmail + R"("}})";
      if (c.kind == Kind::expiredRefreshFails) {
        rig.base.hostedAuth->failNetwork();
      } else {
        // The delayed answer keeps the refresh in flight long enough for the generation to be
        // raised under it.
        rig.base.hostedAuth->answer(200, answer, c.kind == Kind::signedOutWhileRefreshing ? kPause : Duration(0));
      }
    }
    if (c.kind == Kind::accountClosing) {
      // Refuses the challenge, which comes before the token request, so the case expects no token
      // request.
      rig.server.enqueueAnswer("POST",
                               std::string("/v1/users/") + test::kSessionRigUser + "/devices/" +
                                   test::kSessionRigDevice + "/session-challenges",
                               FakeAppServer::error(403, "account_closure_in_progress"));
    }
    if (c.kind == Kind::vaultLocked) rig.run(rig.runtime->requireVaultUnlock(test::kSessionRigUser));

    auto outcome = observe(rig.root().sessionBootstrap().bootstrapDeviceBoundSessionFromSupabaseIfPossible(0));
    if (c.kind == Kind::signedOutWhileRefreshing) {
      // The refresh request must be out before the generation is raised; advancing the clock
      // afterwards delivers its answer to an attempt that is already stale.
      rig.drain(std::chrono::milliseconds(50));
      rig.root().advanceAuthenticationGeneration();
      rig.base.scheduler.advanceBy(kPause);
    }
    ASSERT_TRUE(rig.runUntil([&] { return outcome->done; }));
    rig.drain(std::chrono::milliseconds(50));

    if (c.kind == Kind::signedOutWhileRefreshing) {
      // A raised generation surfaces as an exception, while a refusal or a failed refresh ends as
      // a normal answer without a session. A caller can thus tell an outdated attempt from one
      // that found nothing.
      ASSERT_TRUE(outcome->error);
      EXPECT_THROW(std::rethrow_exception(outcome->error), ZelvaneAuthenticationAttemptInvalidatedException);
    } else {
      ASSERT_FALSE(outcome->error);
      // Two optionals are nested here: the outer one says that the task returned a result, the
      // inner one whether that result holds a session.
      ASSERT_TRUE(outcome->value.has_value());
      EXPECT_EQ(outcome->value->has_value(), c.session);
      if (c.session) {
        EXPECT_EQ(**outcome->value, rig.runtime->currentSession());
      }
    }
    EXPECT_EQ(rig.routes.count(Step::sessionToken), c.sessionTokenRequests);
    if (expiring) {
      // One request also when the network fails, so a failed refresh is not repeated within the
      // attempt.
      ASSERT_EQ(rig.base.hostedAuth->requests().size(), 1U);
      EXPECT_EQ(rig.base.hostedAuth->requests()[0], "POST /auth/v1/token?grant_type=refresh_token");
    } else {
      EXPECT_TRUE(rig.base.hostedAuth->requests().empty());
    }
    if (c.kind == Kind::expiredRefreshed) {
      // The new session is remembered, and its token went to the server.
      EXPECT_EQ(hosted.supabaseAuthSession()->accessToken(), refreshedToken);
      ASSERT_TRUE(rig.base.storedHostedAuthSession().has_value());
      EXPECT_NE(rig.base.storedHostedAuthSession()->find(refreshedToken), std::string::npos);
    }
    // Only the account the server is closing is purged here.
    const bool purged = std::find(rig.base.closedAccountStores.calls.begin(), rig.base.closedAccountStores.calls.end(),
                                  std::string("purgeKeyStoresAndJournals ") + test::kSessionRigUser) !=
                        rig.base.closedAccountStores.calls.end();
    EXPECT_EQ(purged, c.kind == Kind::accountClosing);
  }
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

// Puts an obstacle in front of a stored session that would otherwise bootstrap. A hold stops the
// start before the hosted-auth restore; a level-2 completion of the stored user stops it later and
// routes to the resume instead.
TEST(RootSessionBootstrap, TheStartGivesWayToARetainedUnlockHoldAndALevel2Completion) {
  enum class Setup { hold, completionOfTheUser, completionOfAnotherUser, completionReadFails };
  struct Case {
    std::string name;
    Setup setup;
    bool hydrated;
    bool routed;
    bool hostedRestoreStarted;
  };
  const std::vector<Case> cases = {
      {"a retained local unlock holds the app", Setup::hold, false, false, false},
      {"a level-2 completion of the stored user", Setup::completionOfTheUser, false, true, true},
      {"a level-2 completion of another user", Setup::completionOfAnotherUser, true, false, true},
      {"the level-2 read fails", Setup::completionReadFails, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootSessionRig rig;
    auto script = scriptSteps(rig);
    RootSessionBootstrapSteps& steps = rig.root().sessionBootstrap().steps();
    auto holds = std::make_shared<std::vector<std::int64_t>>();
    auto routed = std::make_shared<std::vector<std::string>>();
    const bool hold = c.setup == Setup::hold;
    steps.holdRetainedLocalUnlockIfRequired = [holds, hold](std::int64_t g) -> QCoro::Task<bool> {
      holds->push_back(g);
      co_return hold;
    };
    const Setup setup = c.setup;
    steps.readLevel2CompletionInFlight = [setup]() -> QCoro::Task<std::optional<RootLevel2CompletionInFlight>> {
      // A failing read must count as no completion in flight, so that an unreadable record does
      // not keep the user from the stored session.
      if (setup == Setup::completionReadFails) throw StateError("unreadable");
      if (setup == Setup::hold) co_return std::nullopt;
      // The completion takes over only when its user is the one of the stored session; for another
      // user the bootstrap goes on to its hydration.
      const std::string user = setup == Setup::completionOfTheUser ? test::kSessionRigUser : test::kSessionRigOtherUser;
      co_return RootLevel2CompletionInFlight{"owner@example.com", "trigger-1", user};
    };
    steps.routeToLevel2CompletionResume = [routed](RootLevel2CompletionInFlight completion) {
      routed->push_back(completion.userId);
    };
    rig.root().pairingAdmission().startSessionBootstrap();
    settleRefreshes(rig);

    EXPECT_EQ(script->calls.size(), c.hydrated ? 1U : 0U);
    EXPECT_EQ(routed->size(), c.routed ? 1U : 0U);
    // Separates the two ways of giving way: under the hold the restore was never started, while a
    // routed completion comes after it has begun.
    EXPECT_EQ(rig.root().hostedAuthSession().supabaseAuthSessionRestore().has_value(), c.hostedRestoreStarted);
    // Where the start gives way, the runtime has not taken up the stored session either, so no
    // session is held behind the hold or the resume.
    EXPECT_EQ(rig.runtime->heldSession().has_value(), c.hydrated);
    // The hold is asked at the start only: no vault-unlock gate is set.
    EXPECT_EQ(*holds, std::vector<std::int64_t>{0});
    EXPECT_TRUE(idle(rig));
  }
}

}  // namespace
}  // namespace zelvane
