/*
 * Drives the session runtime through its vault-unlock gate and checks both its answers and the
 * stored entries. Activating a session leaves the gate set for that account; marking the current
 * session unlocked removes the gate key. The cases then cover sessions that are no longer current,
 * closed continuations, a rotation held back by the gate, activation for another account, and
 * failed preference writes. Each test builds a runtime over its own stores, whose maps it reads
 * and edits directly.
 */
#include <gtest/gtest.h>

#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/run_to_completion.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane {
namespace {

using namespace session_test;

const std::string kMismatch = "ZelvaneVaultUnlockOwnerMismatchException: vault unlock belongs to another user";

TEST(ZelvaneVaultUnlockGate, MarkingTheCurrentSessionUnlockedOpensIt) {
  SessionStores stores;
  SessionRuntimeInstance instance(stores);
  ZelvaneDeviceBoundSessionRuntime& runtime = *instance.runtime;
  const ZelvaneRuntimeSession session = runToCompletion(runtime.activateIssuedSession(std::nullopt, tokenFor(kUserA)));
  // The gate answers for its own account only: a blank id and another user get false, while a
  // padded form of the right id is accepted.
  EXPECT_FALSE(runtime.vaultUnlockGateBelongsToUser("  "));
  EXPECT_FALSE(runtime.vaultUnlockGateBelongsToUser(kUserB));
  EXPECT_TRUE(runtime.vaultUnlockGateBelongsToUser(" " + std::string(kUserA)));
  EXPECT_TRUE(runToCompletion(runtime.markVaultUnlockedIfCurrent(session)));
  EXPECT_EQ(runtime.currentSession(), session);
  EXPECT_FALSE(runtime.vaultLocked());
  // Unlocking removes the key instead of storing false, and the record below stays as the
  // activation wrote it.
  EXPECT_EQ(stores.preferences->values.count(kGateKeyA), 0u);
  EXPECT_EQ(stores.secure->entries.at(kRecordKeyA), ZelvaneSessionPersistence::recordText(session, std::nullopt));
}

TEST(ZelvaneVaultUnlockGate, MarkingAReplacedSessionOrThroughAClosedContinuationAnswersFalse) {
  SessionStores stores;
  SessionRuntimeInstance instance(stores);
  ZelvaneDeviceBoundSessionRuntime& runtime = *instance.runtime;
  const ZelvaneRuntimeSession first = runToCompletion(runtime.activateIssuedSession(std::nullopt, tokenFor(kUserA)));
  // A second activation for the same account with a different token makes the first session out of
  // date.
  const ZelvaneRuntimeSession second =
      runToCompletion(runtime.activateIssuedSession(std::nullopt, tokenFor(kUserA, "z1.c2Vjb25k.dG9rZW4")));
  // A late unlock for the replaced session must not open the gate of its successor, so the stored
  // key stays true.
  EXPECT_FALSE(runToCompletion(runtime.markVaultUnlockedIfCurrent(first)));
  EXPECT_EQ(stores.preferences->values.at(kGateKeyA), PreferenceValue(true));
  auto continuation = runtime.beginInitializationContinuation(second);
  // The session is still current here; the closed continuation alone makes the unlock fail.
  continuation->close();
  EXPECT_FALSE(runToCompletion(runtime.markVaultUnlockedIfCurrent(second, continuation)));
  EXPECT_EQ(stores.preferences->values.at(kGateKeyA), PreferenceValue(true));
  EXPECT_TRUE(runtime.vaultLocked());
  // A new, open continuation for the same session succeeds, so the earlier refusal left nothing
  // behind that blocks unlocking.
  auto open = runtime.beginInitializationContinuation(second);
  EXPECT_TRUE(runToCompletion(runtime.markVaultUnlockedIfCurrent(second, open)));
  EXPECT_EQ(stores.preferences->values.count(kGateKeyA), 0u);
}

TEST(ZelvaneVaultUnlockGate, UnlockingAppliesARotationHeldWhileGated) {
  SessionStores stores;
  SessionRuntimeInstance instance(stores);
  ZelvaneDeviceBoundSessionRuntime& runtime = *instance.runtime;
  const ZelvaneRuntimeSession session = runToCompletion(runtime.activateIssuedSession(std::nullopt, tokenFor(kUserA)));
  auto deferring = runtime.beginInitializationContinuation(session, false);
  ZelvaneUserSessionToken rotated = tokenFor(kUserA, "z1.bmV3.dG9rZW4");
  rotated.leaseExpiresAt = at("2029-12-31T12:30:00Z");
  auto receipt = runToCompletion(runtime.replaceCurrentSessionAfterHumanActivityWithReceipt(session, rotated));
  // The receipt already reports the rotation as applied while the vault is still locked.
  EXPECT_TRUE(receipt->applied());
  // Taken before the unlock and awaited after it, so the test also shows that a waiter from the
  // gated period finishes.
  auto waiting = runtime.awaitPendingHumanActivityRotation();
  deferring->close();
  // The unlock names the session from before the rotation and is still accepted.
  EXPECT_TRUE(runToCompletion(runtime.markVaultUnlockedIfCurrent(session)));
  runToCompletion(std::move(waiting));
  const ZelvaneRuntimeSession next = ZelvaneRuntimeSession::fromZ2Token(rotated, stores.clock.now());
  EXPECT_EQ(runtime.currentSession(), next);
  // The receipt, the runtime and the stored record must agree on the rotated session once the gate
  // opens.
  EXPECT_EQ(receipt->session(), next);
  EXPECT_EQ(stores.secure->entries.at(kRecordKeyA), ZelvaneSessionPersistence::recordText(next, std::nullopt));
  // Only the active-user key remains, so the gate key is gone after the rotation too.
  EXPECT_EQ(stores.preferences->values,
            (std::map<std::string, PreferenceValue>{{"zelvane.session.activeUserId", std::string(kUserA)}}));
}

TEST(ZelvaneVaultUnlockGate, ActivationPrecondition) {
  struct Case {
    const char* name;
    std::map<std::string, PreferenceValue> preferences;
    std::string expected;
  };
  // What decides is the active account, not the gate: A may activate again while gated, but is
  // refused when B is active, gated or not.
  const std::vector<Case> cases = {
      {"nothing active", {}, "no error"},
      {"another account active", {{"zelvane.session.activeUserId", std::string(kUserB)}}, kMismatch},
      {"this account active and gated",
       {{"zelvane.session.activeUserId", std::string(kUserA)}, {kGateKeyA, true}},
       "no error"},
      {"another account active and gated",
       {{"zelvane.session.activeUserId", std::string(kUserB)},
        {"zelvane.user.44444444-4444-4444-8444-444444444444.session.vaultUnlockRequired", true}},
       kMismatch},
  };
  for (const Case& c : cases) {
    SessionStores stores;
    stores.preferences->values = c.preferences;
    SessionRuntimeInstance instance(stores);
    EXPECT_EQ(
        errorText([&] { runToCompletion(instance.runtime->assertCanActivateIssuedSessionFor(std::string(kUserA))); }),
        c.expected)
        << c.name;
    // The check must only look: the preferences are the same afterwards, whether it passed or
    // raised.
    EXPECT_EQ(stores.preferences->values, c.preferences) << c.name;
  }
  SessionStores stores;
  SessionRuntimeInstance instance(stores);
  // A blank id is refused as a configuration error, distinct from the owner mismatch.
  EXPECT_EQ(errorText([&] { runToCompletion(instance.runtime->assertCanActivateIssuedSessionFor(" ")); }),
            "ZelvaneDeviceSessionConfigurationException: User id is required for an Z2 session");
}

TEST(ZelvaneVaultUnlockGate, RequireVaultUnlockSetsTheDurableGateOrRaises) {
  {
    SessionStores stores;
    SessionRuntimeInstance instance(stores);
    runToCompletion(instance.runtime->requireVaultUnlock(" 11111111-1111-4111-8111-111111111111 "));
    // The id is trimmed before it forms the key, and no active-user key is written along with the
    // gate.
    EXPECT_EQ(stores.preferences->values, (std::map<std::string, PreferenceValue>{{kGateKeyA, true}}));
    EXPECT_TRUE(instance.runtime->vaultUnlockGateBelongsToUser(kUserA));
    // Once the gate belongs to A, a request for B raises instead of taking it over.
    EXPECT_EQ(errorText([&] { runToCompletion(instance.runtime->requireVaultUnlock(std::string(kUserB))); }),
              kMismatch);
  }
  {
    SessionStores stores;
    stores.preferences->writable = false;
    SessionRuntimeInstance instance(stores);
    EXPECT_EQ(errorText([&] { runToCompletion(instance.runtime->requireVaultUnlock(std::string(kUserA))); }),
              "Bad state: Device session preferences are unavailable.");
    // When the stored gate cannot be written, the runtime does not report itself locked either, so
    // memory and storage agree.
    EXPECT_FALSE(instance.runtime->vaultLocked());
  }
}

TEST(ZelvaneVaultUnlockGate, MatchesPersistedCurrentSession) {
  SessionStores stores;
  SessionRuntimeInstance instance(stores);
  ZelvaneDeviceBoundSessionRuntime& runtime = *instance.runtime;
  const ZelvaneRuntimeSession session = runToCompletion(runtime.activateIssuedSession(std::nullopt, tokenFor(kUserA)));
  EXPECT_FALSE(runToCompletion(runtime.matchesPersistedCurrentSession(session, nullptr)));  // gated
  ASSERT_TRUE(runToCompletion(runtime.markVaultUnlockedIfCurrent(session)));
  EXPECT_TRUE(runToCompletion(runtime.matchesPersistedCurrentSession(session, nullptr)));
  // The session itself still matches; the callback's false is enough to turn the answer.
  EXPECT_FALSE(runToCompletion(runtime.matchesPersistedCurrentSession(session, [] { return false; })));
  // Differs from the current session only in a lease that ends one second earlier.
  const ZelvaneRuntimeSession otherLease(session.userId(), session.sessionId(), session.deviceId(), 1, "zelvane-api",
                                         session.sessionToken(), session.expiresAt(),
                                         session.leaseExpiresAt() - std::chrono::seconds(1));
  // Only the stored record is replaced. recordMatchesFamily would still accept it, as it ignores
  // the lease, so this check has to be the stricter one.
  stores.secure->entries[kRecordKeyA] = ZelvaneSessionPersistence::recordText(otherLease, std::nullopt);
  EXPECT_FALSE(runToCompletion(runtime.matchesPersistedCurrentSession(session, nullptr)));
}

}  // namespace
}  // namespace zelvane
