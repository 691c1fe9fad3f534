// Fresh onboarding from end to end with the real owner-key wrap, Argon2id and
// store over the onboarding flow fixture, and a whole password change after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/key_authority/owner_key/z7_password_change_transaction.h"
#include "app/platform/http_client.h"
#include "app/vault_crypto/owner_key/z7_rekey_key.h"
#include "app/vault_crypto/time_lock/vault_time_lock_provider.h"
#include "tests/support/drand/fake_drand_relay.h"
#include "tests/support/onboarding/z7_onboarding_flow.h"

namespace zelvane {
namespace {

using namespace test;

using Flow = Z7OnboardingFlow;
// The tests run the real onboarding service against the fixture's server and Key Authority, then
// compare the outcome text with the state left on both sides: the server's operation, the
// authority's candidate and generation, and the local CURRENT, staged candidate and journal
// record. Several of them check one rule from different angles: resume state disappears only after
// CURRENT is stored, and a stop or mismatch before that leaves it for reconciliation. The fixture
// also keeps hold of the keys, salts and contributions it saw, so a test can look at them after
// the service has finished. The last test builds a password change on top of a finished
// onboarding.
constexpr const char* kPassword = kZ7FlowPassword;

TEST(Z7FreshOnboardingFlow, ReachesCommittedGenerationOneWithTheKeyAsCurrentAndNothingLeft) {
  Flow f;
  ASSERT_EQ(f.initialize(), "ok") << f.h.fake.lastRefusal();
  const std::string operationId = f.server->operation.at("operation_id").get<std::string>();
  EXPECT_EQ(f.server->operation.at("state"), "COMMITTED");
  EXPECT_EQ(f.h.fake.owner(kKaOwnerId).candidates[operationId].state, "COMMITTED");
  EXPECT_EQ(f.h.fake.owner(kKaOwnerId).authorityGeneration, 1);
  EXPECT_EQ(f.opened, 1);
  const auto routes = f.server->routes();
  for (const char* route : {"reserve", "heartbeat", "candidatePrepared", "shareA", "ackAuthorize", "ackFinalize"}) {
    // Exactly one call for each route: a skipped step and a repeated one both fail here.
    EXPECT_EQ(std::count(routes.begin(), routes.end(), route), 1) << route;
  }
  // CURRENT generation 1 is the committed key: its verifier is the one reserved.
  const std::string authority = f.server->reservation.at("candidate_owner_key_id").get<std::string>();
  const std::optional<Bytes> stored = f.current(authority, 1);
  ASSERT_TRUE(stored);
  SensitiveBytes held{ByteView(*stored)};
  // The generated key is not compared directly. Deriving the verifier from the stored bytes and
  // comparing it with the reserved one shows that the stored key is the one the server committed.
  const Z7RekeyVerifier verifier = f.h.run(deriveZ7RekeyVerifier(held));
  EXPECT_EQ(verifier.publicKeyBase64Url, f.server->reservation.at("candidate_rekey_verifier_public_key"));
  EXPECT_FALSE(f.h.run(f.store->stagedCandidateOperationId(kKaOwnerId))) << "no staged candidate left";
  EXPECT_FALSE(f.h.run(f.journal->read(kKaOwnerId))) << "no journal record left";
  EXPECT_GT(f.sessionChecks, 0);
}

// Share A goes through the real time-lock library and the drand relay: the
// registration names the round 30 days after the relay's latest one, which
// matches the clock (2026-03-01T12:00:00Z is quicknet round 26521012).
TEST(Z7FreshOnboardingFlow, ShareAIsTimeLockedThroughTheRealLibraryAndTheRelay) {
  const char* path = std::getenv("ZELVANE_TLOCK_LIBRARY");
  // The test fails, and is not skipped, when the variable is unset.
  ASSERT_NE(path, nullptr);
  Flow f;
  FakeDrandRelay relay;
  relay.setLatestRound(26521012);
  VirtualScheduler httpScheduler;
  QtHttpClient http(httpScheduler);
  // The provider takes the fixture's clock and not the HTTP scheduler's, so the time it compares
  // with the relay's round is the fixture's virtual time.
  NativeLibraryVaultTimeLockProvider provider(http, f.h.scheduler.clock(),
                                              VaultTimeLockProviderSettings{relay.baseUrl(), std::string(path)});
  // Only the address is handed over, so the provider must stay alive through the initialize call
  // below.
  f.realTimeLock = &provider;

  ASSERT_EQ(f.initialize(), "ok") << f.h.fake.lastRefusal();
  EXPECT_EQ(f.server->operation.at("state"), "COMMITTED");
  EXPECT_EQ(f.h.fake.owner(kKaOwnerId).authorityGeneration, 1);
  // The fake time lock saw no call, so the share really went through the provider set above.
  EXPECT_TRUE(f.timeLock.calls.empty());
  // One request for the latest round is all the relay sees; the future round is computed, not
  // fetched.
  EXPECT_EQ(relay.requestTargets(), (std::vector<std::string>{"/v2/beacons/quicknet/rounds/latest"}));
  ASSERT_EQ(f.server->shareARegistrations.size(), 1u);
  // Quicknet emits a round every 3 seconds, which makes 86400 / 3 = 28800 a day. Thirty days add
  // 864000, so the expected round is 27385012.
  EXPECT_EQ(f.server->shareARegistrations[0].at("time_lock_round"), 26521012 + 30 * 28800);
  const std::string authority = f.server->reservation.at("candidate_owner_key_id").get<std::string>();
  EXPECT_TRUE(f.current(authority, 1));
}

TEST(Z7FreshOnboardingFlow, AReadbackOfAnotherGenerationStoresNoCurrentAndKeepsTheResumeState) {
  Flow f;
  // The readback reports generation 2 while the candidate was committed as generation 1.
  f.server->generationSkew = 1;
  EXPECT_EQ(f.initialize(),
            "Z7OwnerKeyOrchestrationException: Fresh Z7 owner-key readback does not match the committed candidate.");
  const std::string authority = f.server->reservation.at("candidate_owner_key_id").get<std::string>();
  EXPECT_FALSE(f.current(authority, 1));
  // Neither the committed generation nor the skewed one may appear, so both are looked up.
  EXPECT_FALSE(f.current(authority, 2));
  EXPECT_TRUE(f.h.run(f.store->stagedCandidateOperationId(kKaOwnerId))) << "the staged candidate stays";
  EXPECT_TRUE(f.h.run(f.journal->read(kKaOwnerId))) << "the journal record stays";
}

TEST(Z7FreshOnboardingFlow, WithTheLocalCurrentGoneReconciliationRestoresTheSameKeyThroughALiveLease) {
  Flow f;
  ASSERT_EQ(f.initialize(), "ok");
  const std::string authority = f.server->reservation.at("candidate_owner_key_id").get<std::string>();
  const std::optional<Bytes> committed = f.current(authority, 1);
  ASSERT_TRUE(committed);
  // Another installation's storage, without the key.
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store = createZ7AuthorizedOwnerKeyStore(storage);
  Z7OwnerKeyOrchestrationService service(f.server, f.callbacks, store, f.timeLock, f.random);
  // Posts made by the onboarding are left out, so the list below holds only what the
  // reconciliation sent.
  const std::size_t postsBefore = f.h.fake.posts().size();

  EXPECT_EQ(f.drive(service.reconcileCommittedOnboarding(
                {}, kPassword, [] {}, "session", kKaBearer, kKaOwnerId)),
            "ok");
  EXPECT_EQ(f.opened, 2) << "the candidate factor, then the live factor";
  std::vector<std::string> actions;
  for (std::size_t i = postsBefore; i < f.h.fake.posts().size(); ++i) {
    actions.push_back(parseJson(textOf(f.h.fake.posts()[i].bodyAtArrival), "body").at("action").get<std::string>());
  }
  // Only a factor lease is reserved and consumed. There is no candidate action, so the
  // reconciliation recovers the existing key and does not create a new one.
  EXPECT_EQ(actions, (std::vector<std::string>{"reserve_factor_lease", "consume_factor_lease"}));
  // The store lends the key only to a callback, so the bytes are copied out inside key.use to be
  // compared after the lease has ended.
  auto copy = [](SensitiveBytes& key, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<Bytes> {
    auto take = [](std::span<std::uint8_t> bytes) -> QCoro::Task<Bytes> {
      co_return Bytes(bytes.begin(), bytes.end());
    };
    co_return co_await key.use(take);
  };
  const auto restored = f.h.run(store->withCurrentLease(kKaOwnerId, authority, 1, copy));
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, *committed) << "the same K_owner";
}

TEST(Z7FreshOnboardingFlow, AReconciledKeyThatIsNotTheMaterialsIsNotStored) {
  Flow f;
  ASSERT_EQ(f.initialize(), "ok");
  const std::string authority = f.server->reservation.at("candidate_owner_key_id").get<std::string>();
  InMemorySecureStore memory;
  ZelvaneNativeAuthenticationLifecycle lifecycle;
  ZelvaneSecureStorage storage{memory, lifecycle};
  std::shared_ptr<SecureZ7AuthorizedOwnerKeyStore> store = createZ7AuthorizedOwnerKeyStore(storage);
  Z7OwnerKeyOrchestrationService service(f.server, f.callbacks, store, f.timeLock, f.random);
  // Only the public key is replaced and the verifier digest stays true, which shows that one
  // differing value is enough for a refusal.
  f.server->tamperMaterial = [](ZelvaneZ7CurrentOwnerKeyMaterial& m) {
    m.rekeyVerifierPublicKey = base64UrlEncodeUnpadded(Bytes(32, 0x01));
  };
  EXPECT_EQ(f.drive(service.reconcileCommittedOnboarding(
                {}, kPassword, [] {}, "session", kKaBearer, kKaOwnerId)),
            "Z7OwnerKeyOrchestrationException: Reconciled K_owner does not match CURRENT authority.");
  // The callback would return 1 if a CURRENT key were found, so an empty result means that it was
  // never called.
  auto any = [](SensitiveBytes&, std::string, Z7OwnerKeyLeaseWriteScheduler) -> QCoro::Task<int> { co_return 1; };
  EXPECT_FALSE(f.h.run(store->withCurrentLease(kKaOwnerId, authority, 1, any))) << "nothing written";
}

TEST(Z7FreshOnboardingFlow, AStopAfterTheCommitBeforeCurrentIsReconciledAtTheNextStart) {
  Flow f;
  // The task ends right after the commit, before the readback and CURRENT.
  f.server->failNext("material", std::make_exception_ptr(StateError("stopped")));
  EXPECT_EQ(f.initialize(), "Bad state: stopped");
  const std::string authority = f.server->reservation.at("candidate_owner_key_id").get<std::string>();
  EXPECT_EQ(f.server->operation.at("state"), "COMMITTED");
  EXPECT_FALSE(f.current(authority, 1));
  // The staged candidate and the journal record both survive the stop; the reconciliation below
  // has to remove them.
  EXPECT_TRUE(f.h.run(f.store->stagedCandidateOperationId(kKaOwnerId)));
  EXPECT_TRUE(f.h.run(f.journal->read(kKaOwnerId)));

  // The next start, over the same stores.
  auto s = f.service();
  // The injected failure was for one call only, so the material can be read this time.
  EXPECT_EQ(f.drive(s.reconcileCommittedOnboarding(
                {}, kPassword, [] {}, "session", kKaBearer, kKaOwnerId)),
            "ok");
  const std::optional<Bytes> stored = f.current(authority, 1);
  ASSERT_TRUE(stored);
  SensitiveBytes held{ByteView(*stored)};
  EXPECT_EQ(f.h.run(deriveZ7RekeyVerifier(held)).publicKeyBase64Url,
            f.server->reservation.at("candidate_rekey_verifier_public_key"));
  // The cleanup goes by the operation id in the server's material, which here is the operation
  // that was interrupted.
  EXPECT_FALSE(f.h.run(f.store->stagedCandidateOperationId(kKaOwnerId)));
  EXPECT_FALSE(f.h.run(f.journal->read(kKaOwnerId)));
}

TEST(Z7FreshOnboardingFlow, ALeftoverStagedCandidateDoesNotBlockTheNextOnboarding) {
  Flow f;
  SensitiveBytes leftover{ByteView(Bytes(32, 0x6c))};
  // Only a candidate is staged, with no journal record for its operation. This takes the branch of
  // the leftover cleanup that has nothing but the staged operation id to go by.
  f.h.run(f.store->stageCandidate("7a000000-0000-4000-8000-0000000000e8", 1, "7a000000-0000-4000-8000-0000000000e9",
                                  leftover, kKaOwnerId));
  EXPECT_EQ(f.initialize(), "ok");
  EXPECT_EQ(f.server->operation.at("state"), "COMMITTED");
  EXPECT_FALSE(f.h.run(f.store->stagedCandidateOperationId(kKaOwnerId)));
}

// K_owner, the salt and the password contribution of a fresh onboarding end
// wiped however it ends: the key and the contribution disposed (their holders
// zero their buffer), the salt read back as zeros.
TEST(Z7FreshOnboardingFlow, KeySaltAndContributionEndWipedOnEveryPath) {
  // One row describes where a run is made to fail, the exact outcome expected and whether a salt
  // had been created by then.
  struct Row {
    const char* name;
    const char* failingRoute;  // nullptr: none
    int keyAuthorityStatus;    // of the first Key Authority post; 0: none
    std::int64_t generationSkew;
    bool withJournal;
    const char* outcome;
    bool derived;  // the preparation got as far as the salt
  };
  // The failures are spread along the flow, from the reservation to the final readback. Only the
  // failed reservation comes before the salt, so it is the one row with derived set to false.
  const Row rows[] = {
      {"success", nullptr, 0, 0, true, "ok", true},
      {"reservation fails", "reserve", 0, 0, true, "Bad state: step failed", false},
      {"candidate factor refused", nullptr, 409, 0, true, "KeyAuthorityTransportException: HTTP 409.", true},
      {"candidate hand-over fails", "candidatePrepared", 0, 0, true, "Bad state: step failed", true},
      {"journal unavailable", nullptr, 0, 0, false,
       "Z7OwnerKeyOrchestrationException: Z7 onboarding journal is unavailable.", true},
      {"Share-A registration fails", "shareA", 0, 0, true, "Bad state: step failed", true},
      {"commit acknowledgement fails", "ackAuthorize", 0, 0, true, "Bad state: step failed", true},
      {"readback fails", "material", 0, 0, true, "Bad state: step failed", true},
      {"readback of another generation", nullptr, 0, 1, true,
       "Z7OwnerKeyOrchestrationException: Fresh Z7 owner-key readback does not match the committed candidate.", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Flow f;
    if (row.failingRoute) f.server->failNext(row.failingRoute, std::make_exception_ptr(StateError("step failed")));
    if (row.keyAuthorityStatus) f.h.fake.scriptStatus(row.keyAuthorityStatus, std::nullopt);
    f.server->generationSkew = row.generationSkew;
    // Dropping the journal before initialize makes the service run without one; it gets as far as
    // the prepared candidate before it refuses.
    if (!row.withJournal) f.journal.reset();
    const std::string outcome = f.initialize();
    EXPECT_EQ(outcome, row.outcome);
    // One key is expected even when the reservation fails, because the key is generated before the
    // server is asked.
    ASSERT_EQ(f.ownerKeys.size(), 1u);
    EXPECT_TRUE(f.ownerKeys[0]->isDisposed()) << "K_owner";
    // This also guards the loops below: with no salts recorded they would pass without checking
    // anything, so the expected number is fixed first.
    ASSERT_EQ(f.salts.size(), row.derived ? 1u : 0u);
    ASSERT_EQ(f.contributions.size(), f.salts.size());
    for (const auto& salt : f.salts) {
      // The fixture's pointer still reaches the salt's buffer, so this reads what the run left
      // there: 16 zero bytes.
      EXPECT_EQ(*salt, Bytes(16, 0)) << "salt";
    }
    for (const auto& contribution : f.contributions) {
      ASSERT_TRUE(contribution->contribution);
      EXPECT_TRUE(contribution->contribution->isDisposed()) << "contribution";
    }
  }
}

TEST(Z7FreshOnboardingFlow, ARefusalBeforeTheKeyIsMadeMakesNoKey) {
  Flow f;
  auto s = f.service();
  // A frequency of 0 days is refused by the first argument check, ahead of key generation, so the
  // fixture must have seen no key at all.
  EXPECT_EQ(f.drive(s.initializeFreshOwnerKey(
                {}, 0, kPassword, [] {}, "session", kKaBearer, kKaOwnerId)),
            "Z7OwnerKeyOrchestrationException: Z7 onboarding heartbeat frequency must be positive.");
  EXPECT_TRUE(f.ownerKeys.empty());
  EXPECT_TRUE(f.salts.empty());
}

// After the onboarding, a whole password change from an empty journal through
// the service: the CURRENT key unwrapped live with the old password through a
// live factor lease, the same key prepared under the new password, the commit
// with the hosted-auth update at its step, CURRENT promoted, journal cleared.
TEST(Z7FreshOnboardingFlow, AWholePasswordChangeAfterTheOnboardingPromotesTheSameKey) {
  Flow f;
  ASSERT_EQ(f.initialize(), "ok") << f.h.fake.lastRefusal();
  const std::string first = f.server->reservation.at("candidate_owner_key_id").get<std::string>();
  const std::optional<Bytes> committed = f.current(first, 1);
  ASSERT_TRUE(committed);
  // The change has to begin from an empty journal; a record left by the onboarding would make it a
  // different case.
  ASSERT_FALSE(f.h.run(f.journal->read(kKaOwnerId)));
  const std::size_t postsBefore = f.h.fake.posts().size();
  const int openedBefore = f.opened;
  // Emptied so that the checks at the end see only what the password change creates and not the
  // onboarding's wiped values.
  f.salts.clear();
  f.contributions.clear();

  constexpr char kNewPassword[] = "Correct-Horse-Battery-9";
  ASSERT_EQ(f.changePassword(kPassword, kNewPassword), "ok") << f.h.fake.lastRefusal();
  ASSERT_TRUE(f.passwordChange);
  EXPECT_EQ(f.passwordChange->state, ZelvanePasswordChangeTransactionState::committed);
  // Comparing the whole list proves both the step and the count: a second update, or one made in
  // another state, would fail.
  EXPECT_EQ(f.passwordUpdates, std::vector<std::string>{"AUTH_COMMIT_REQUIRED Correct-Horse-Battery-9"})
      << "the hosted-auth update once, at its step";
  const std::string operationId = f.server->operation.at("operation_id").get<std::string>();
  EXPECT_EQ(f.server->operation.at("purpose"), "password-rekey");
  EXPECT_EQ(f.server->operation.at("state"), "COMMITTED");
  EXPECT_EQ(f.h.fake.owner(kKaOwnerId).candidates[operationId].state, "COMMITTED");
  // The onboarding committed generation 1, and the change adds one although the key itself stays
  // the same.
  EXPECT_EQ(f.h.fake.owner(kKaOwnerId).authorityGeneration, 2);
  EXPECT_EQ(f.opened, openedBefore + 2) << "the live factor of generation 1, then the candidate factor";
  std::vector<std::string> actions;
  for (std::size_t i = postsBefore; i < f.h.fake.posts().size(); ++i) {
    actions.push_back(parseJson(textOf(f.h.fake.posts()[i].bodyAtArrival), "body").at("action").get<std::string>());
  }
  // An ASSERT, since the next check indexes the list and must not run on an empty one.
  ASSERT_GE(actions.size(), 3u);
  EXPECT_EQ(actions[0], "reserve_factor_lease") << "the live unwrap first";
  // The current key is unwrapped with the old password before a candidate is reserved for the new
  // one, and just one candidate is reserved.
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "reserve_candidate"), 1);

  // CURRENT promoted: the same K_owner under the new authority at generation 2.
  const std::string second = f.server->reservation.at("candidate_owner_key_id").get<std::string>();
  ASSERT_NE(second, first);
  // committed was asserted to hold a value, so this equality also proves that a key is present at
  // generation 2.
  EXPECT_EQ(f.current(second, 2), committed) << "the same key, promoted";
  EXPECT_FALSE(f.current(first, 1)) << "the old CURRENT is gone";
  EXPECT_FALSE(f.h.run(f.journal->read(kKaOwnerId))) << "journal cleared";
  EXPECT_FALSE(f.h.run(f.store->stagedCandidateOperationId(kKaOwnerId)));
  // The new password's salt and contribution end wiped.
  ASSERT_EQ(f.salts.size(), 1u);
  EXPECT_EQ(*f.salts[0], Bytes(16, 0));
  EXPECT_TRUE(f.contributions[0]->contribution->isDisposed());
}

}  // namespace
}  // namespace zelvane
