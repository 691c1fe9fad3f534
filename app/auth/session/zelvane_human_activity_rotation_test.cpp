/*
 * Drives runtimes over shared test stores and a settable clock, and follows a human-activity
 * rotation through the stored record, the current session, the receipt and any open continuations.
 * A rotation is installed at once, or held while a continuation opened with false is still
 * deferring. Closing the last such continuation applies it, whereas a reload or a sign-out
 * invalidates it. Runtimes started from one fixture share its stores, so each can find the other's
 * tokens in the record.
 */
#include <gtest/gtest.h>

#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/run_to_completion.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane {
namespace {

using namespace session_test;

// Changes only the bearer and the lease end. Everything else comes from tokenFor, so the token
// stays in the family of the fixture's session, as a rotation requires.
ZelvaneUserSessionToken rotatedToken(std::string bearer, std::string_view lease) {
  ZelvaneUserSessionToken token = tokenFor(kUserA, std::move(bearer));
  token.leaseExpiresAt = at(lease);
  return token;
}

// One installation whose record holds an ungated session of account A.
struct RotationFixture {
  // The record and the active user id are both in place before a runtime starts, so bootstrapping
  // finds the session instead of signing in.
  RotationFixture() {
    stores.secure->entries[kRecordKeyA] = ZelvaneSessionPersistence::recordText(initial, "owner@example.com");
    stores.preferences->values["zelvane.session.activeUserId"] = std::string(kUserA);
  }
  // May be called again for a peer on the same stores. The vector holds pointers, so references to
  // earlier instances stay valid when it grows.
  SessionRuntimeInstance& start() {
    instances.push_back(std::make_unique<SessionRuntimeInstance>(stores));
    SessionRuntimeInstance& instance = *instances.back();
    EXPECT_EQ(runToCompletion(instance.runtime->ensureBootstrapped()), initial);
    return instance;
  }
  // Throws if the entry is gone, so a test that expects the record to be erased has to count
  // entries instead.
  std::string record() const { return stores.secure->entries.at(kRecordKeyA); }

  // Declaration order matters: initial reads the clock in stores, and instances, declared last,
  // are destroyed before the stores they were built on.
  SessionStores stores;
  ZelvaneRuntimeSession initial = ZelvaneRuntimeSession::fromZ2Token(tokenFor(kUserA), stores.clock.now());
  std::vector<std::unique_ptr<SessionRuntimeInstance>> instances;
};

TEST(ZelvaneHumanActivityRotation, RotationWithoutContinuationIsPersistedAndInstalled) {
  RotationFixture f;
  ZelvaneDeviceBoundSessionRuntime& runtime = *f.start().runtime;
  const std::int64_t epoch = runtime.sessionEpoch();
  const std::int64_t revision = runtime.sessionRevision();
  auto receipt = runToCompletion(runtime.replaceCurrentSessionAfterHumanActivityWithReceipt(
      f.initial, rotatedToken("z1.bmV3.dG9rZW4", "2029-12-31T12:30:00Z")));
  // The clock does not move in this test, so building the session here gives a value equal to the
  // one the runtime built.
  const ZelvaneRuntimeSession next =
      ZelvaneRuntimeSession::fromZ2Token(rotatedToken("z1.bmV3.dG9rZW4", "2029-12-31T12:30:00Z"), f.stores.clock.now());
  EXPECT_TRUE(receipt->applied());
  EXPECT_EQ(receipt->session(), next);
  // The record held no later lease from another runtime, so there is no peer lease to report or
  // select.
  EXPECT_EQ(receipt->peerLease(), std::nullopt);
  EXPECT_EQ(receipt->selectedPeerLease(), std::nullopt);
  EXPECT_EQ(runtime.currentSession(), next);
  // A runtime's own rotation raises the revision but keeps the epoch. selectedPeerLease depends on
  // this, because it rejects a receipt whose epoch has passed.
  EXPECT_EQ(runtime.sessionEpoch(), epoch);
  EXPECT_EQ(runtime.sessionRevision(), revision + 1);
  // The rotation rewrites the record with the new session but must carry over the e-mail address
  // stored there before.
  EXPECT_EQ(f.record(), ZelvaneSessionPersistence::recordText(next, "owner@example.com"));
  // Compares the whole map, so any extra preference left behind by the rotation fails the test.
  EXPECT_EQ(f.stores.preferences->values,
            (std::map<std::string, PreferenceValue>{{"zelvane.session.activeUserId", std::string(kUserA)}}));
}

TEST(ZelvaneHumanActivityRotation, RefusesATokenOfAnotherFamily) {
  RotationFixture f;
  ZelvaneDeviceBoundSessionRuntime& runtime = *f.start().runtime;
  ZelvaneUserSessionToken other = rotatedToken("z1.bmV3.dG9rZW4", "2029-12-31T12:30:00Z");
  // One differing identity field is enough for refusal, even though the user is the same and the
  // lease is valid.
  other.deviceGeneration = 2;
  EXPECT_EQ(
      errorText([&] { runToCompletion(runtime.replaceCurrentSessionAfterHumanActivityWithReceipt(f.initial, other)); }),
      "ZelvaneDeviceSessionConfigurationException: Refreshed session identity does not match the active Z2 "
      "family");
  // The refusal must come before anything is installed.
  EXPECT_EQ(runtime.currentSession(), f.initial);
}

TEST(ZelvaneHumanActivityRotation, DeferredRotationIsHeldWithTwoReceiptsAndAppliedOnClose) {
  RotationFixture f;
  ZelvaneDeviceBoundSessionRuntime& runtime = *f.start().runtime;
  const std::string recordBefore = f.record();
  // With false the continuation does not follow rotations, so the runtime holds them back while it
  // is open. Two are opened to show that every one of them has to end first.
  auto deferring = runtime.beginInitializationContinuation(f.initial, false);
  auto second = runtime.beginInitializationContinuation(f.initial, false);
  ASSERT_TRUE(deferring && second);
  const ZelvaneUserSessionToken token = rotatedToken("z1.bmV3.dG9rZW4", "2029-12-31T12:30:00Z");
  auto first = runToCompletion(runtime.replaceCurrentSessionAfterHumanActivityWithReceipt(f.initial, token));
  // Offering the same token again joins the pending rotation and gets a receipt of its own. A
  // different token, tried below, is an error because only one rotation can be pending.
  auto again = runToCompletion(runtime.replaceCurrentSessionAfterHumanActivityWithReceipt(f.initial, token));
  // Applied here means accepted: it is already true while the receipt has no session and neither
  // the record nor the current session has changed.
  EXPECT_TRUE(first->applied());
  EXPECT_TRUE(again->applied());
  EXPECT_EQ(first->session(), std::nullopt);
  EXPECT_EQ(f.record(), recordBefore);
  EXPECT_EQ(runtime.currentSession(), f.initial);
  EXPECT_EQ(errorText([&] {
              runToCompletion(runtime.replaceCurrentSessionAfterHumanActivityWithReceipt(
                  f.initial, rotatedToken("z1.b3RoZXI.dG9rZW4", "2029-12-31T12:31:00Z")));
            }),
            "Bad state: An accepted Z2 activity rotation is already pending.");

  // Taken while the rotation is still pending, so that it has to be completed by the closing
  // below.
  auto waiting = runtime.awaitPendingHumanActivityRotation();
  deferring->close();
  // Closing twice must count once. Of two open continuations one remains, so rotations are still
  // deferred; a plain counter would drop to 0 and apply the rotation too early.
  deferring->close();
  EXPECT_TRUE(runtime.defersHumanActivityRotation());
  EXPECT_EQ(f.record(), recordBefore);
  // The last close applies the held rotation.
  second->close();
  EXPECT_FALSE(runtime.defersHumanActivityRotation());
  runToCompletion(std::move(waiting));
  const ZelvaneRuntimeSession next = ZelvaneRuntimeSession::fromZ2Token(token, f.stores.clock.now());
  // Both receipts were handed out before the rotation was applied and are filled in afterwards, so
  // a holder sees the session without asking again.
  EXPECT_EQ(first->session(), next);
  EXPECT_EQ(again->session(), next);
  EXPECT_EQ(runtime.currentSession(), next);
  EXPECT_EQ(f.record(), ZelvaneSessionPersistence::recordText(next, "owner@example.com"));
  EXPECT_EQ(f.stores.preferences->values,
            (std::map<std::string, PreferenceValue>{{"zelvane.session.activeUserId", std::string(kUserA)}}));
}

TEST(ZelvaneHumanActivityRotation, PendingRotationFailsWhenTheSessionIsReplaced) {
  RotationFixture f;
  ZelvaneDeviceBoundSessionRuntime& runtime = *f.start().runtime;
  // Kept to show that a held rotation never reaches the record, neither while it is pending nor
  // after it is dropped.
  const std::string recordBefore = f.record();
  auto deferring = runtime.beginInitializationContinuation(f.initial, false);
  runToCompletion(runtime.replaceCurrentSessionAfterHumanActivityWithReceipt(
      f.initial, rotatedToken("z1.bmV3.dG9rZW4", "2029-12-31T12:30:00Z")));
  auto waiting = runtime.awaitPendingHumanActivityRotation();
  // Reads the record again, which still holds the initial session, and drops the pending rotation
  // on the way.
  runToCompletion(runtime.reloadPersistedSessionForFreshAdmission());
  // A waiter must get an error here; otherwise it would wait for a rotation that can no longer
  // happen.
  EXPECT_EQ(errorText([&] { runToCompletion(std::move(waiting)); }),
            "Bad state: Z2 activity rotation was invalidated.");
  // The continuation has ended although the current session again equals the one it began with.
  // Equal session values are therefore not enough to keep it alive.
  EXPECT_EQ(deferring->resolveCurrentSession(), std::nullopt);
  // Closing the last deferring continuation normally applies the held rotation. After an
  // invalidation it must leave the record and the session as they are.
  deferring->close();
  EXPECT_EQ(f.record(), recordBefore);
  EXPECT_EQ(runtime.currentSession(), f.initial);
}

TEST(ZelvaneHumanActivityRotation, ASignOutWhileARotationIsPendingInvalidatesIt) {
  RotationFixture f;
  ZelvaneDeviceBoundSessionRuntime& runtime = *f.start().runtime;
  auto deferring = runtime.beginInitializationContinuation(f.initial, false);
  auto receipt = runToCompletion(runtime.replaceCurrentSessionAfterHumanActivityWithReceipt(
      f.initial, rotatedToken("z1.bmV3.dG9rZW4", "2029-12-31T12:30:00Z")));
  ASSERT_TRUE(receipt->applied());
  auto waiting = runtime.awaitPendingHumanActivityRotation();
  // A QCoro task starts running when it is called, so the sign-out is already under way before it
  // is driven to its end below. The next checks need that interval.
  auto signOut = runtime.signOutLocal(std::nullopt);
  // While the sign-out runs, nothing rotates or synchronizes.
  EXPECT_TRUE(runtime.signOutInProgress());
  EXPECT_FALSE(runToCompletion(runtime.synchronizeCurrentFamilyFromPersistedSession(nullptr)));
  runToCompletion(std::move(signOut));
  // The waiter was created before the sign-out and is resumed with the same error as after a
  // reload.
  EXPECT_EQ(errorText([&] { runToCompletion(std::move(waiting)); }),
            "Bad state: Z2 activity rotation was invalidated.");
  deferring->close();
  // The receipt reported applied when the rotation was accepted, but no session was installed, so
  // this stays empty. Code that needs the session must check it as well as applied().
  EXPECT_EQ(receipt->session(), std::nullopt);
  EXPECT_EQ(receipt->selectedPeerLease(), std::nullopt);
  EXPECT_EQ(runtime.currentSession(), std::nullopt);
  // Sign-out removes both the record and the active user id.
  EXPECT_EQ(f.stores.secure->entries.count(kRecordKeyA), 0u);
  EXPECT_TRUE(f.stores.preferences->values.empty());
}

TEST(ZelvaneHumanActivityRotation, PeersLaterLeaseIsInstalledReportedAndAdoptedByThePeer) {
  RotationFixture f;
  // Both runtimes bootstrap from the same record and so begin with the same session, each with its
  // own copy in memory.
  ZelvaneDeviceBoundSessionRuntime& ours = *f.start().runtime;
  ZelvaneDeviceBoundSessionRuntime& peer = *f.start().runtime;
  const ZelvaneUserSessionToken peerToken = rotatedToken("z1.cGVlcg.dG9rZW4", "2029-12-31T12:40:00Z");
  // Writes the 12:40 lease to the shared record. The other runtime still holds the initial session
  // and learns of this only when it next reads the record.
  auto peerReceipt = runToCompletion(peer.replaceCurrentSessionAfterHumanActivityWithReceipt(f.initial, peerToken));
  ASSERT_TRUE(peerReceipt->applied());
  const ZelvaneRuntimeSession peerSession = ZelvaneRuntimeSession::fromZ2Token(peerToken, f.stores.clock.now());

  // Our rotation's lease ends before the peer's: the peer's session is kept.
  auto receipt = runToCompletion(ours.replaceCurrentSessionAfterHumanActivityWithReceipt(
      f.initial, rotatedToken("z1.b3Vycw.dG9rZW4", "2029-12-31T12:30:00Z")));
  // Still applied, although the 12:30 token that was offered is not the one installed. The
  // receipt's session and peer lease show which token won: 12:40 is later than 12:30.
  EXPECT_TRUE(receipt->applied());
  EXPECT_EQ(receipt->session(), peerSession);
  EXPECT_EQ(receipt->peerLease(), at("2029-12-31T12:40:00Z"));
  // Selected because the session in the receipt is the runtime's current one and the epoch has not
  // moved since.
  EXPECT_EQ(receipt->selectedPeerLease(), at("2029-12-31T12:40:00Z"));
  EXPECT_EQ(ours.currentSession(), peerSession);
  EXPECT_EQ(f.record(), ZelvaneSessionPersistence::recordText(peerSession, "owner@example.com"));

  // The peer then rotates again; we adopt it, but not a record that is ours already.
  const ZelvaneUserSessionToken laterToken = rotatedToken("z1.bGF0ZXI.dG9rZW4", "2029-12-31T12:50:00Z");
  // The expected session must be the one the peer now holds, not the initial one.
  runToCompletion(peer.replaceCurrentSessionAfterHumanActivityWithReceipt(peerSession, laterToken));
  const std::int64_t epoch = ours.sessionEpoch();
  // The record's lease of 12:50 is later than the 12:40 held in memory, so the stored session is
  // adopted. The argument is an optional condition, left empty here.
  EXPECT_TRUE(runToCompletion(ours.synchronizeCurrentFamilyFromPersistedSession(nullptr)));
  const ZelvaneRuntimeSession later = ZelvaneRuntimeSession::fromZ2Token(laterToken, f.stores.clock.now());
  EXPECT_EQ(ours.currentSession(), later);
  // Adopting a session through synchronization raises the epoch, unlike a rotation made by the
  // runtime itself.
  EXPECT_EQ(ours.sessionEpoch(), epoch + 1);
  // The receipt's session is no longer current: its peer lease is no longer selected.
  EXPECT_EQ(receipt->selectedPeerLease(), std::nullopt);
  // The record now matches the session in memory, so there is nothing to adopt and the answer is
  // false.
  EXPECT_FALSE(runToCompletion(ours.synchronizeCurrentFamilyFromPersistedSession(nullptr)));
  EXPECT_FALSE(runToCompletion(ours.synchronizeCurrentFamilyFromPersistedSession([] { return false; })));
  EXPECT_EQ(f.record(), ZelvaneSessionPersistence::recordText(later, "owner@example.com"));
  EXPECT_EQ(f.stores.preferences->values,
            (std::map<std::string, PreferenceValue>{{"zelvane.session.activeUserId", std::string(kUserA)}}));
}

TEST(ZelvaneHumanActivityRotation, SynchronizationIgnoresAnEarlierLease) {
  RotationFixture f;
  ZelvaneDeviceBoundSessionRuntime& ours = *f.start().runtime;
  runToCompletion(ours.replaceCurrentSessionAfterHumanActivityWithReceipt(
      f.initial, rotatedToken("z1.b3Vycw.dG9rZW4", "2029-12-31T12:30:00Z")));
  const ZelvaneRuntimeSession earlier = ZelvaneRuntimeSession::fromZ2Token(
      rotatedToken("z1.ZWFybHk.dG9rZW4", "2029-12-31T12:20:00Z"), f.stores.clock.now());
  // Written straight to the store, past the runtime, to put a 12:20 lease behind the 12:30 one
  // held in memory. Synchronization must not move a runtime back to a shorter lease.
  f.stores.secure->entries[kRecordKeyA] = ZelvaneSessionPersistence::recordText(earlier, std::nullopt);
  EXPECT_FALSE(runToCompletion(ours.synchronizeCurrentFamilyFromPersistedSession(nullptr)));
}

TEST(ZelvaneInitializationSessionContinuation, ResolvesFollowsAndEnds) {
  RotationFixture f;
  ZelvaneDeviceBoundSessionRuntime& runtime = *f.start().runtime;
  const ZelvaneRuntimeSession notHeld =
      ZelvaneRuntimeSession::fromZ2Token(rotatedToken("z1.bm90.aGVsZA", "2029-12-31T12:30:00Z"), f.stores.clock.now());
  // A continuation can begin only on the session the runtime holds. The null answer must leave no
  // deferral behind, which the next check confirms.
  EXPECT_EQ(runtime.beginInitializationContinuation(notHeld, false), nullptr);
  EXPECT_FALSE(runtime.defersHumanActivityRotation());

  // Without the second argument the continuation follows rotations and does not defer them.
  auto following = runtime.beginInitializationContinuation(f.initial);
  auto deferring = runtime.beginInitializationContinuation(f.initial, false);
  EXPECT_TRUE(following->belongsTo(runtime, f.initial));
  EXPECT_FALSE(following->belongsTo(runtime, notHeld));
  // Admitting a renewal lifts this continuation's deferral while it is still open, so rotations
  // can proceed without a close.
  EXPECT_TRUE(deferring->admitHumanActivityRenewal());
  EXPECT_FALSE(runtime.defersHumanActivityRotation());
  auto pinned = runtime.beginInitializationContinuation(f.initial, false);
  ASSERT_TRUE(pinned->admitHumanActivityRenewal());
  pinned->close();
  // Closed without ever admitting a renewal. It resolves to nothing from then on, although its
  // session is still current.
  auto strict = runtime.beginInitializationContinuation(f.initial, false);
  strict->close();
  EXPECT_EQ(strict->resolveCurrentSession(), std::nullopt);

  // Every deferring continuation has by now admitted a renewal or been closed, so this rotation is
  // installed at once.
  runToCompletion(runtime.replaceCurrentSessionAfterHumanActivityWithReceipt(
      f.initial, rotatedToken("z1.bmV3.dG9rZW4", "2029-12-31T12:30:00Z")));
  const ZelvaneRuntimeSession next = *runtime.currentSession();
  // Gives the rotated session, not the one it began with.
  EXPECT_EQ(following->resolveCurrentSession(), next);

  // The lease runs out: nothing resolves and renewals are no longer admitted.
  auto late = runtime.beginInitializationContinuation(next, false);
  // Set exactly to the end of the lease: the boundary instant already counts as expired.
  f.stores.clock.set(next.leaseExpiresAt());
  EXPECT_EQ(following->resolveCurrentSession(), std::nullopt);
  EXPECT_FALSE(late->admitHumanActivityRenewal());
  // The continuation named late was neither admitted nor closed, yet it no longer defers: an
  // expired session cannot hold rotations back.
  EXPECT_FALSE(runtime.defersHumanActivityRotation());
}

TEST(ZelvaneInitializationSessionContinuation, TokenResolverFollowsTheRotationAndRefusesOnceClosed) {
  RotationFixture f;
  ZelvaneDeviceBoundSessionRuntime& runtime = *f.start().runtime;
  std::shared_ptr<ZelvaneInitializationSessionContinuation> continuation =
      runtime.beginInitializationContinuation(f.initial);
  // The resolver looks the token up on each call, so one resolver made before the rotation returns
  // the old bearer first and the new one afterwards.
  const std::function<std::string()> resolver = zelvaneContinuationTokenResolver(continuation);
  EXPECT_EQ(resolver(), f.initial.sessionToken());
  runToCompletion(runtime.replaceCurrentSessionAfterHumanActivityWithReceipt(
      f.initial, rotatedToken("z1.bmV3.dG9rZW4", "2029-12-31T12:30:00Z")));
  EXPECT_EQ(resolver(), "z1.bmV3.dG9rZW4");
  continuation->close();
  // Throws once closed, so a caller cannot go on with a token from an ended continuation.
  EXPECT_EQ(errorText([&] { resolver(); }), "Bad state: Initialization session continuation is no longer current.");
}

TEST(ZelvaneInitializationSessionContinuation, GatedSessionResolvesOnlyWhenAskedAndFreshAdmissionEndsIt) {
  SessionStores stores;
  SessionRuntimeInstance instance(stores);
  ZelvaneDeviceBoundSessionRuntime& runtime = *instance.runtime;
  // Uses bare stores instead of the fixture, because a session activated from a fresh token starts
  // out gated, while the fixture's bootstrapped one does not.
  const ZelvaneRuntimeSession session = runToCompletion(runtime.activateIssuedSession(std::nullopt, tokenFor(kUserA)));
  auto continuation = runtime.beginInitializationContinuation(session);
  ASSERT_TRUE(continuation);
  // The default call returns a gated session; passing false asks for an ungated one and gets none.
  EXPECT_EQ(continuation->resolveCurrentSession(), session);
  EXPECT_EQ(continuation->resolveCurrentSession(false), std::nullopt);
  // Ends the continuation even with no rotation pending, so a reload always calls for a new one.
  runToCompletion(runtime.reloadPersistedSessionForFreshAdmission());
  EXPECT_EQ(continuation->resolveCurrentSession(), std::nullopt);
}

}  // namespace
}  // namespace zelvane
