/*
 * Checks what a background purge does to the held session, the stored record and the preference
 * flags, and what a later start makes of the remains. The stores live outside the runtime
 * instances, so building a second instance over the same stores plays the part of a restart. The
 * other tests cover preferences that refuse writes and an active user id that is not a UUID.
 */
#include <gtest/gtest.h>

#include "app/auth/session/zelvane_device_bound_session_runtime.h"
#include "app/core/async/run_to_completion.h"
#include "tests/support/session_runtime_harness.h"

namespace zelvane {
namespace {

using namespace session_test;

// Stores a record for account A and names A as the active user, which is what lets a bootstrap
// find the session.
struct PurgeFixture {
  PurgeFixture() {
    stores.secure->entries[kRecordKeyA] = ZelvaneSessionPersistence::recordText(session, "owner@example.com");
    stores.preferences->values["zelvane.session.activeUserId"] = std::string(kUserA);
  }
  // Must stay above the session, whose initialiser reads the clock in here.
  SessionStores stores;
  ZelvaneRuntimeSession session = ZelvaneRuntimeSession::fromZ2Token(tokenFor(kUserA), stores.clock.now());
};

TEST(ZelvaneBackgroundPurge, EmptiesTheSessionAtOnceAndARestartIsGatedWithTheRetainedClosure) {
  PurgeFixture f;
  const std::string record = f.stores.secure->entries.at(kRecordKeyA);
  {
    SessionRuntimeInstance instance(f.stores);
    ASSERT_EQ(runToCompletion(instance.runtime->ensureBootstrapped()), f.session);
    auto purge = instance.runtime->purgeEphemeralSecretsForBackground();
    // Checked before the purge task is run to its end: the session has to be gone as soon as the
    // call returns, not when the flags are stored.
    EXPECT_EQ(instance.runtime->currentSession(), std::nullopt);
    runToCompletion(std::move(purge));
    EXPECT_FALSE(instance.runtime->matchesRuntimeSession(f.session, true));
    EXPECT_TRUE(instance.runtime->retainedLocalClosure());
  }
  // The purge clears memory only; the stored record stays exactly as it was, which the restore at
  // the end of this test depends on.
  EXPECT_EQ(f.stores.secure->entries.at(kRecordKeyA), record);
  // Comparing the whole map also proves that nothing besides the closure and gate flags was added.
  EXPECT_EQ(f.stores.preferences->values,
            (std::map<std::string, PreferenceValue>{
                {"zelvane.session.activeUserId", std::string(kUserA)}, {kClosureKeyA, true}, {kGateKeyA, true}}));

  // The first instance ended with its scope, so this one knows only what the stores hold.
  SessionRuntimeInstance restarted(f.stores);
  // No session comes back although the record is still there, because the stored gate holds it
  // until the vault is unlocked.
  EXPECT_EQ(runToCompletion(restarted.runtime->ensureBootstrapped()), std::nullopt);
  EXPECT_TRUE(restarted.runtime->vaultLocked());
  EXPECT_TRUE(restarted.runtime->retainedLocalClosure());
  EXPECT_EQ(restarted.runtime->vaultUnlockOwnerUserId(), std::string(kUserA));
  // The restore for a lifecycle action still reads the record behind the gate and yields the same
  // session.
  EXPECT_EQ(runToCompletion(restarted.runtime->restorePersistedSessionForLifecycleAction()), f.session);
}

TEST(ZelvaneBackgroundPurge, ARefusingStoreFailsThePurgeButTheSessionIsGone) {
  PurgeFixture f;
  SessionRuntimeInstance instance(f.stores);
  ASSERT_EQ(runToCompletion(instance.runtime->ensureBootstrapped()), f.session);
  // Turned off only after the bootstrap, so that the purge is the step that meets the refusal.
  f.stores.preferences->writable = false;
  EXPECT_EQ(errorText([&] { runToCompletion(instance.runtime->purgeEphemeralSecretsForBackground()); }),
            "Bad state: Device session preferences are unavailable.");
  EXPECT_FALSE(instance.runtime->matchesRuntimeSession(f.session, true));
  // Neither flag was written, so the map holds just the active user id.
  EXPECT_EQ(f.stores.preferences->values,
            (std::map<std::string, PreferenceValue>{{"zelvane.session.activeUserId", std::string(kUserA)}}));
}

TEST(ZelvaneBackgroundPurge, WritesNoFlagsWithoutAnAccountOfUuidForm) {
  SessionStores stores;
  stores.preferences->values["zelvane.session.activeUserId"] = std::string("not-a-uuid");
  SessionRuntimeInstance instance(stores);
  // Completes without an error even though there is no account to write flags for.
  runToCompletion(instance.runtime->purgeEphemeralSecretsForBackground());
  EXPECT_EQ(stores.preferences->values,
            (std::map<std::string, PreferenceValue>{{"zelvane.session.activeUserId", std::string("not-a-uuid")}}));
  EXPECT_FALSE(instance.runtime->vaultLocked());
}

}  // namespace
}  // namespace zelvane
