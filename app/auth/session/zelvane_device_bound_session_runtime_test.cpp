/*
 * Exercises activation, restore, sign-out and cleanup of the session runtime against fake stores,
 * then checks what is left in them. A test seeds a Stores, builds an Instance over it and runs the
 * returned tasks to completion. The Stores outlive an Instance, so a second Instance over the same
 * Stores acts as an app restart that knows only what was persisted. Assertions cover two sides
 * that must agree: what the runtime answers from memory, and the exact entries in the secure store
 * and the preferences. Entries written straight into the fake maps have to be there before the
 * runtime call that is meant to read them.
 */
#include "app/auth/session/zelvane_device_bound_session_runtime.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/auth/session/zelvane_vault_unlock_owner_mismatch_exception.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/clock_fake.h"
#include "app/core/errors.h"
#include "app/core/iso8601.h"
#include "app/platform/preferences_store_fake.h"
#include "app/platform/secure_store_fake.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane {
namespace {

using namespace session_test;
using Stores = SessionStores;
using Instance = SessionRuntimeInstance;

TEST(ZelvaneDeviceBoundSessionRuntime, ActivationPersistsGatedAndARestartRestoresIt) {
  Stores stores;
  Instance first(stores);
  // The e-mail goes in with spaces around it, while the record expected below is built from the
  // bare address, so activation has to trim it before storing.
  const ZelvaneRuntimeSession session =
      runToCompletion(first.runtime->activateIssuedSession(" owner@example.com ", tokenFor(kUserA)));
  EXPECT_EQ(stores.secure->entries.at(kRecordKeyA),
            ZelvaneSessionPersistence::recordText(session, "owner@example.com"));
  EXPECT_EQ(stores.preferences->values.at("zelvane.session.activeUserId"), PreferenceValue(std::string(kUserA)));
  EXPECT_EQ(stores.preferences->values.at(kGateKeyA), PreferenceValue(true));
  // Held while the gate is set, but not handed out.
  EXPECT_EQ(first.runtime->currentSession(), std::nullopt);
  EXPECT_FALSE(first.runtime->matchesRuntimeSession(session));
  // The second argument lets a gated session match. Without it the same session is reported as no
  // match, so callers working behind the gate have to pass true.
  EXPECT_TRUE(first.runtime->matchesRuntimeSession(session, true));
  EXPECT_TRUE(first.runtime->vaultLocked());

  // An empty answer from ensureBootstrapped here means "gated", not "lost": the lifecycle restore
  // further down returns the same session past the gate and leaves the record text untouched.
  Instance restarted(stores);
  EXPECT_EQ(runToCompletion(restarted.runtime->ensureBootstrapped()), std::nullopt);
  EXPECT_TRUE(restarted.runtime->vaultLocked());
  EXPECT_EQ(restarted.runtime->vaultUnlockOwnerUserId(), std::string(kUserA));
  // Gate and closure are separate flags. Activation sets only the gate, so the restarted runtime
  // is locked without reporting a retained closure.
  EXPECT_FALSE(restarted.runtime->retainedLocalClosure());
  EXPECT_EQ(runToCompletion(restarted.runtime->restorePersistedSessionForLifecycleAction()), session);
  EXPECT_EQ(stores.secure->entries.at(kRecordKeyA),
            ZelvaneSessionPersistence::recordText(session, "owner@example.com"));
}

TEST(ZelvaneDeviceBoundSessionRuntime, UngatedRecordRestoresOnceForConcurrentCallers) {
  Stores stores;
  // Seeds the record directly instead of activating, because activation would also write the gate
  // and ensureBootstrapped would then hold the session back.
  const ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromZ2Token(tokenFor(kUserA), stores.clock.now());
  stores.secure->entries[kRecordKeyA] = ZelvaneSessionPersistence::recordText(session, std::nullopt);
  stores.preferences->values["zelvane.session.activeUserId"] = std::string(kUserA);
  // One old key is global and the next one belongs to the account. The comparison of the whole
  // preference map below fails if the start leaves either behind.
  stores.preferences->values["zelvane.session.token"] = std::string("z1.old.bearer");
  stores.preferences->values["zelvane.user.11111111-1111-4111-8111-111111111111.session.token"] =
      std::string("z1.old.bearer");
  Instance instance(stores);
  // Both calls are made before either result is awaited. A read count of 2 below would mean that
  // the second caller began a restore of its own instead of sharing the first.
  auto first = instance.runtime->ensureBootstrapped();
  auto second = instance.runtime->ensureBootstrapped();
  EXPECT_EQ(runToCompletion(std::move(first)), session);
  EXPECT_EQ(runToCompletion(std::move(second)), session);
  EXPECT_EQ(instance.secureStore.reads, 1);
  EXPECT_EQ(instance.runtime->currentSession(), session);
  // The older storage form's bearer keys never survive a start.
  EXPECT_EQ(stores.preferences->values,
            (std::map<std::string, PreferenceValue>{{"zelvane.session.activeUserId", std::string(kUserA)}}));
  // A call after the restore has finished is answered from memory, so the read count stays at 1.
  EXPECT_EQ(runToCompletion(instance.runtime->ensureBootstrapped()), session);
  EXPECT_EQ(instance.secureStore.reads, 1);
}

// One row: the text stored as account A's record, whether A's gate is set beforehand, and whether
// the active-user key must outlive the deleted record. The gate value doubles as the expected
// vaultLocked() answer.
struct BrokenRecordCase {
  const char* name;
  std::string record;
  bool gated;
  // True only for the gated row. Without a gate the active id goes together with the unreadable
  // record; with one it stays and keeps naming the account the gate belongs to.
  bool activeKeyStays;
};

TEST(ZelvaneDeviceBoundSessionRuntime, UnreadableRecordsAreDeletedOnRestore) {
  // Supplies just a clock for building the sessions; the stores under test are created afresh for
  // each row.
  Stores probe;
  const ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromZ2Token(tokenFor(kUserA), probe.clock.now());
  const ZelvaneRuntimeSession sessionOfB = ZelvaneRuntimeSession::fromZ2Token(tokenFor(kUserB), probe.clock.now());
  std::string version1 = ZelvaneSessionPersistence::recordText(session, std::nullopt);
  // The searched text is 11 characters long and is swapped for one of equal length, so the record
  // stays well formed and only its version is wrong. If the record text ever stops containing it,
  // find returns npos and replace throws, so the row cannot silently test an unchanged record.
  version1.replace(version1.find("\"version\":2"), 11, "\"version\":1");
  const std::vector<BrokenRecordCase> cases = {
      {"version 1", version1, false, false},
      {"version 1 while gated", version1, true, true},
      {"not an object", "[1]", false, false},
      {"not JSON", "{", false, false},
      {"record of another account", ZelvaneSessionPersistence::recordText(sessionOfB, std::nullopt), false, false},
      {"bad token", R"({"version":2,"user_id":"x"})", false, false},
  };
  // New stores and a new runtime per row keep one row's deletions from satisfying the checks of
  // the next.
  for (const BrokenRecordCase& broken : cases) {
    Stores stores;
    stores.secure->entries[kRecordKeyA] = broken.record;
    stores.preferences->values["zelvane.session.activeUserId"] = std::string(kUserA);
    if (broken.gated) stores.preferences->values[kGateKeyA] = true;
    Instance instance(stores);
    // Uses the lifecycle restore because it also reaches gated records. ensureBootstrapped would
    // answer none for the gated row whatever the record held, which would prove nothing about the
    // record.
    EXPECT_EQ(runToCompletion(instance.runtime->restorePersistedSessionForLifecycleAction()), std::nullopt)
        << broken.name;
    EXPECT_EQ(stores.secure->entries.count(kRecordKeyA), 0u) << broken.name;
    EXPECT_EQ(stores.preferences->values.count("zelvane.session.activeUserId"), broken.activeKeyStays ? 1u : 0u)
        << broken.name;
    EXPECT_EQ(instance.runtime->vaultLocked(), broken.gated) << broken.name;
  }
}

TEST(ZelvaneDeviceBoundSessionRuntime, ExpiredRecordKeepsTheRecordAndSetsGateAndClosure) {
  Stores stores;
  const ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromZ2Token(tokenFor(kUserA), stores.clock.now());
  const std::string record = ZelvaneSessionPersistence::recordText(session, std::nullopt);
  stores.secure->entries[kRecordKeyA] = record;
  stores.preferences->values["zelvane.session.activeUserId"] = std::string(kUserA);
  // The clock stands exactly at the lease end, not past it, so this fixes the boundary: a lease is
  // already over at the instant it names.
  stores.clock.set(session.leaseExpiresAt());
  Instance instance(stores);
  EXPECT_EQ(runToCompletion(instance.runtime->ensureBootstrapped()), std::nullopt);
  // Unlike an unreadable record, an expired one is kept character for character. Gate and closure
  // are written in its place as the durable sign that it may not simply be handed out.
  EXPECT_EQ(stores.secure->entries.at(kRecordKeyA), record);
  EXPECT_EQ(stores.preferences->values.at(kGateKeyA), PreferenceValue(true));
  EXPECT_EQ(stores.preferences->values.at(kClosureKeyA), PreferenceValue(true));
  EXPECT_TRUE(instance.runtime->vaultLocked());
  EXPECT_TRUE(instance.runtime->retainedLocalClosure());
}

TEST(ZelvaneDeviceBoundSessionRuntime, ActivationWhoseFinalGuardFailsPutsRecordAndActiveIdBack) {
  Stores stores;
  Instance instance(stores);
  // The first activation creates the state that the failed one has to bring back: record, active
  // id and gate.
  runToCompletion(instance.runtime->activateIssuedSession("owner@example.com", tokenFor(kUserA)));
  const std::string recordBefore = stores.secure->entries.at(kRecordKeyA);
  const auto preferencesBefore = stores.preferences->values;

  // While the new record is written, the window is admitted again: the
  // activation's lifecycle generation is no longer current.
  std::optional<QCoro::Task<std::optional<ZelvaneRuntimeSession>>> admission;
  // Starts the admission on the first write only. Any later write that reaches the hook, such as
  // one putting the old record back, must not replace the task already held in the optional.
  instance.secureStore.beforeWrite = [&] {
    if (!admission) admission.emplace(instance.runtime->reloadPersistedSessionForFreshAdmission());
  };
  // The second activation differs in both e-mail and token, so its record text cannot equal
  // recordBefore. The equality checked below therefore shows a real rollback and not a rewrite of
  // the same text.
  EXPECT_EQ(errorText([&] {
              runToCompletion(
                  instance.runtime->activateIssuedSession("other@example.com", tokenFor(kUserA, "z1.bmV3.dG9rZW4")));
            }),
            "Bad state: Device session bootstrap was superseded");
  ASSERT_TRUE(admission.has_value());
  // The hook is removed and the admission run to its end before the comparison, since a task still
  // suspended could change the stores afterwards.
  instance.secureStore.beforeWrite = nullptr;
  runToCompletion(std::move(*admission));
  EXPECT_EQ(stores.secure->entries.at(kRecordKeyA), recordBefore);
  EXPECT_EQ(stores.preferences->values, preferencesBefore);
}

TEST(ZelvaneDeviceBoundSessionRuntime, GateForAnAccountWhileAnotherIsActiveChangesNothing) {
  Stores stores;
  stores.preferences->values["zelvane.session.activeUserId"] = std::string(kUserB);
  Instance instance(stores);
  // The active id names B while the token belongs to A, so activation throws. Afterwards there is
  // no record for A and no gate for either account, and B is still the active one.
  EXPECT_EQ(
      errorText([&] { runToCompletion(instance.runtime->activateIssuedSession(std::nullopt, tokenFor(kUserA))); }),
      "ZelvaneVaultUnlockOwnerMismatchException: vault unlock belongs to another user");
  EXPECT_TRUE(stores.secure->entries.empty());
  EXPECT_EQ(stores.preferences->values,
            (std::map<std::string, PreferenceValue>{{"zelvane.session.activeUserId", std::string(kUserB)}}));
  EXPECT_FALSE(instance.runtime->vaultLocked());
}

TEST(ZelvaneDeviceBoundSessionRuntime, ActivationWithUnwritablePreferencesRaisesTheSafeFormError) {
  Stores stores;
  stores.preferences->writable = false;
  Instance instance(stores);
  EXPECT_EQ(
      errorText([&] { runToCompletion(instance.runtime->activateIssuedSession(std::nullopt, tokenFor(kUserA))); }),
      "Bad state: Device session preferences are unavailable.");
  // A record stored without its gate would be handed out by the next start, as the ungated restore
  // above shows. A failure to write the preferences must therefore leave no record either.
  EXPECT_TRUE(stores.secure->entries.empty());
  EXPECT_EQ(instance.runtime->currentSession(), std::nullopt);
}

TEST(ZelvaneDeviceBoundSessionRuntime, FreshAdmissionForgetsAndRestores) {
  Stores stores;
  Instance instance(stores);
  const ZelvaneRuntimeSession session =
      runToCompletion(instance.runtime->activateIssuedSession(std::nullopt, tokenFor(kUserA)));
  // Removes the record behind the runtime's back while the session is still held in memory.
  // Answering none then requires the admission to drop the held copy and read the store again.
  stores.secure->entries.erase(kRecordKeyA);
  EXPECT_EQ(runToCompletion(instance.runtime->reloadPersistedSessionForFreshAdmission()), std::nullopt);
  // Passing true rules out the gate as the reason for the mismatch: the session itself has been
  // forgotten.
  EXPECT_FALSE(instance.runtime->matchesRuntimeSession(session, true));
}

TEST(ZelvaneDeviceBoundSessionRuntime, ReadPersistedActiveUserId) {
  // A stored id must be a UUID as it stands. Upper-case hex digits are lowered, as in the second
  // row, but a leading space is not trimmed and makes the value count as absent, just like
  // "user-1".
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt},
      {"11111111-AAAA-4111-8111-11111111111F", "11111111-aaaa-4111-8111-11111111111f"},
      {"user-1", std::nullopt},
      {" 11111111-1111-4111-8111-111111111111", std::nullopt},
  };
  for (const auto& [stored, expected] : cases) {
    Stores stores;
    Instance instance(stores);
    // Written by another process: the read reloads first.
    if (stored) stores.preferences->values["zelvane.session.activeUserId"] = *stored;
    EXPECT_EQ(instance.runtime->readPersistedActiveUserId(), expected) << stored.value_or("(none)");
  }
}

}  // namespace
}  // namespace zelvane

namespace zelvane {
namespace {

using namespace session_test;

// Operations asked while a sign-out is running (its action still queued).
TEST(ZelvaneDeviceBoundSessionRuntime, OperationsDuringASignOutRefuseOrAnswerNone) {
  using Operation = std::function<std::string(ZelvaneDeviceBoundSessionRuntime&)>;
  // Refusals during a sign-out come in three forms: operations that would install or refresh a
  // session fail with this text, the local unlock has a text it shares with cleanups, and a fresh
  // admission does not fail but answers none.
  const std::string inProgress = "Bad state: Device session sign-out is in progress";
  const std::vector<std::tuple<const char*, Operation, std::string>> cases = {
      {"activation", [&](auto& r) { return taskFailureText(r.activateIssuedSession(std::nullopt, tokenFor(kUserA))); },
       inProgress},
      {"bootstrap",
       [&](auto& r) {
         return taskFailureText(r.bootstrapWithSupabaseAccessToken("owner@example.com", "access", std::string(kUserA)));
       },
       inProgress},
      {"step-up refresh",
       [&](auto& r) {
         return taskFailureText(
             r.refreshWithSupabaseStepUp("owner@example.com", nullptr, "access", std::string(kUserA)));
       },
       inProgress},
      {"activation precondition",
       [&](auto& r) { return taskFailureText(r.assertCanActivateIssuedSessionFor(std::string(kUserA))); }, inProgress},
      {"local unlock",
       [&](auto& r) {
         return taskFailureText(r.restoreForLocalUnlock(true, std::nullopt, "access", std::string(kUserA)));
       },
       "Bad state: A local continuation cannot overlap sign-out or cleanup"},
      {"fresh admission",
       [&](auto& r) {
         return runToCompletion(r.reloadPersistedSessionForFreshAdmission()) ? std::string("a session")
                                                                             : std::string("none");
       },
       "none"},
  };
  for (const auto& [name, operation, expected] : cases) {
    Stores stores;
    const ZelvaneRuntimeSession session = storeUngatedRecordOfA(stores, "owner@example.com");
    Instance instance(stores);
    ASSERT_EQ(runToCompletion(instance.runtime->ensureBootstrapped()), session) << name;
    // The task is kept and not yet run to completion, so the operation below meets a sign-out that
    // has begun but not finished. Completing it first would test the signed-out state instead.
    auto signOut = instance.runtime->signOutLocal(std::nullopt);
    ASSERT_TRUE(instance.runtime->signOutInProgress()) << name;
    EXPECT_EQ(operation(*instance.runtime), expected) << name;
    // Finishing the sign-out afterwards shows that the refused operation neither stopped it nor
    // left a session, record or preference behind.
    runToCompletion(std::move(signOut));
    EXPECT_FALSE(instance.runtime->signOutInProgress()) << name;
    EXPECT_EQ(instance.runtime->currentSession(), std::nullopt) << name;
    EXPECT_EQ(stores.secure->entries.count(kRecordKeyA), 0u) << name;
    EXPECT_TRUE(stores.preferences->values.empty()) << name;
  }
}

TEST(ZelvaneDeviceBoundSessionRuntime, SignOutIsSharedAndLeavesAnotherAccountAlone) {
  Stores stores;
  const ZelvaneRuntimeSession session = storeUngatedRecordOfA(stores);
  const std::string record = stores.secure->entries.at(kRecordKeyA);
  // A key under A's prefix that is not part of the session. The final check for empty preferences
  // shows that signing out clears it as well.
  stores.preferences->values["zelvane.user.11111111-1111-4111-8111-111111111111.kycIntentIdempotency.v1.kyc_start"] =
      std::string("idempotency-1");
  Instance instance(stores);
  ASSERT_EQ(runToCompletion(instance.runtime->ensureBootstrapped()), session);

  // An account that is neither held, active nor gated: nothing happens.
  runToCompletion(instance.runtime->signOutLocal(std::string(kUserB)));
  EXPECT_EQ(instance.runtime->currentSession(), session);
  EXPECT_EQ(stores.secure->entries.at(kRecordKeyA), record);

  // One call names no account and the other names the held one; both mean A, so the second joins
  // the first.
  auto first = instance.runtime->signOutLocal(std::nullopt);
  auto second = instance.runtime->signOutLocal(std::string(kUserA));
  // Taken after both calls are made, so a restore or second clearing that reads the secure store
  // while they finish would raise the count.
  const int readsBefore = instance.secureStore.reads;
  runToCompletion(std::move(first));
  runToCompletion(std::move(second));
  EXPECT_EQ(instance.secureStore.reads, readsBefore);  // one clearing, no restore
  EXPECT_EQ(instance.runtime->currentSession(), std::nullopt);
  EXPECT_EQ(stores.secure->entries.count(kRecordKeyA), 0u);
  EXPECT_TRUE(stores.preferences->values.empty());
}

TEST(ZelvaneDeviceBoundSessionRuntime, ClearingAClosedAccountSparesTheHeldOne) {
  Stores stores;
  const ZelvaneRuntimeSession session = storeUngatedRecordOfA(stores);
  const ZelvaneRuntimeSession sessionOfB = ZelvaneRuntimeSession::fromZ2Token(tokenFor(kUserB), stores.clock.now());
  const std::string record = stores.secure->entries.at(kRecordKeyA);
  // Both literals have to equal the keys the runtime derives for kUserB. If one did not, the
  // clearing below would miss the seeded entry and the checks would fail.
  const std::string recordKeyB = "zelvane.user.44444444-4444-4444-8444-444444444444.session.record.v2";
  const std::string gateKeyB = "zelvane.user.44444444-4444-4444-8444-444444444444.session.vaultUnlockRequired";
  stores.secure->entries[recordKeyB] = ZelvaneSessionPersistence::recordText(sessionOfB, std::nullopt);
  stores.preferences->values[gateKeyB] = true;
  Instance instance(stores);
  ASSERT_EQ(runToCompletion(instance.runtime->ensureBootstrapped()), session);

  // Naming the held account is a quiet no-op, not an error. The same call for B then removes both
  // its record and its gate, leaving A's active id in place.
  runToCompletion(instance.runtime->clearStoredMaterialOfAccountNotHeld(std::string(kUserA)));
  EXPECT_EQ(stores.secure->entries.at(kRecordKeyA), record);
  runToCompletion(instance.runtime->clearStoredMaterialOfAccountNotHeld(std::string(kUserB)));
  EXPECT_EQ(stores.secure->entries.count(recordKeyB), 0u);
  EXPECT_EQ(stores.secure->entries.at(kRecordKeyA), record);
  EXPECT_EQ(stores.preferences->values,
            (std::map<std::string, PreferenceValue>{{"zelvane.session.activeUserId", std::string(kUserA)}}));
  EXPECT_EQ(instance.runtime->currentSession(), session);
}

TEST(ZelvaneDeviceBoundSessionRuntime, ACleanupIsRefusedWhileAnotherAccountIsActiveAndALocalUnlockMayNotOverlapIt) {
  Stores stores;
  stores.preferences->values["zelvane.session.activeUserId"] = std::string(kUserB);
  Instance instance(stores);
  // Revision 0 is accepted for B just below, so this refusal comes from the account and not from
  // the revision.
  EXPECT_EQ(runToCompletion(instance.runtime->beginInvalidatedAuthenticationCleanup(0, std::string(kUserA))),
            std::nullopt);
  EXPECT_FALSE(instance.runtime->cleanupInProgress());
  // The returned number identifies the running cleanup and has to be given back to complete it.
  // The gate is already in the preferences when the task finishes, so a restart in the middle of a
  // cleanup finds the account locked.
  const std::optional<std::int64_t> cleanup =
      runToCompletion(instance.runtime->beginInvalidatedAuthenticationCleanup(0, std::string(kUserB)));
  ASSERT_TRUE(cleanup.has_value());
  EXPECT_EQ(stores.preferences->values.at("zelvane.user.44444444-4444-4444-8444-444444444444.session."
                                          "vaultUnlockRequired"),
            PreferenceValue(true));
  EXPECT_EQ(
      errorText([&] {
        runToCompletion(instance.runtime->restoreForLocalUnlock(true, std::nullopt, "access", std::string(kUserB)));
      }),
      "Bad state: A local continuation cannot overlap sign-out or cleanup");
  // Completion takes the id and the owner together; until this call a local unlock is refused even
  // for the account being cleaned up.
  instance.runtime->completeInvalidatedAuthenticationCleanup(*cleanup, kUserB);
  EXPECT_FALSE(instance.runtime->cleanupInProgress());
}

}  // namespace
}  // namespace zelvane
