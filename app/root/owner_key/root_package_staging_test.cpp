/*
 * Exercises package staging, escrow sealing and message actions against a root session rig with a
 * fake durability store and a scripted message service. StagingRig wires the stores into the
 * root's services and exposes hooks that change the session in the middle of an operation. The
 * tests then look at what was left behind: durability marks, outbox counters, reads of owner-key
 * material and the inputs of the message services built. Counters are seeded with non-zero values
 * first, so a recount can be told from no recount.
 */
#include "app/root/owner_key/root_package_staging.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/sync/zelvane_sync_failure.h"
#include "app/core/errors.h"
#include "app/diagnostics/auth_flow_diagnostics.h"
#include "app/key_authority/heartbeat/z7_heartbeat_errors.h"
#include "app/records/offline/offline_store.h"
#include "app/root/session/hydration/root_offline_queue.h"
#include "app/vault_crypto/owner_key/store/secure_z7_authorized_owner_key_store.h"
#include "app/vault_crypto/recovery/z7_package_key_recovery_service.h"
#include "app/vault_crypto/recovery/z7_server_package_key_snapshot.h"
#include "tests/support/heartbeat/fake_z7_asset_durability_store.h"
#include "tests/support/rigs/root_session_rig.h"

namespace zelvane::test {
namespace {

// Both references differ from the one StagingRig uses, which ends in 64 times 'a', so a result can
// be traced to its source.
const std::string kOtherReference = "z7.vaultpkg.v1." + std::string(64, 'b');
const std::string kSavedMessageRef = "z7.vaultpkg.v1." + std::string(64, 'c');

// The message service the beneficiary screens' code builds, scripted: it
// records what it was built with and what it was asked.
class ScriptedMessageService final : public BeneficiaryMessageService {
 public:
  // Shared between the rig and the services, because staging drops a service after its call while
  // the tests still want to read what it did.
  struct Log {
    std::vector<BeneficiaryMessageServiceInputs> built;
    int loads = 0;
    int saves = 0;
    // Called after the save is counted and before it answers, which lets a test change the session
    // while staging is waiting.
    std::function<void()> duringSave;
    // Run by every load before it checks its session, as a read does after
    // each awaited step.
    std::function<void()> duringLoad;
  };
  ScriptedMessageService(std::shared_ptr<Log> log, BeneficiaryMessageServiceInputs inputs)
      : log_(std::move(log)), inputs_(std::move(inputs)) {}

  QCoro::Task<LoadedBeneficiaryMessage> load(Beneficiary) override {
    ++log_->loads;
    // The hook has to run before the check below. A rotation made by it is then noticed by the
    // same load, which is how a read gets overtaken.
    if (log_->duringLoad) log_->duringLoad();
    inputs_.requireCurrent();
    co_return LoadedBeneficiaryMessage{.messageRef = kOtherReference, .text = std::string("Care for the garden.")};
  }
  // Does not check the session itself, so a save whose generation moves still completes here and
  // the refusal has to come from staging's own checks afterwards.
  QCoro::Task<Beneficiary> save(Beneficiary beneficiary, std::string, LoadedBeneficiaryMessage) override {
    ++log_->saves;
    if (log_->duringSave) log_->duringSave();
    beneficiary.personalMessageEncrypted = kSavedMessageRef;
    co_return beneficiary;
  }

 private:
  std::shared_ptr<Log> log_;
  BeneficiaryMessageServiceInputs inputs_;
};

// Turns the outcome into one word to compare: "escrow" for a value, "none" for an empty answer, or
// the reason of the refusal. Other exceptions pass through and fail the test.
std::string escrowReason(QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> task, RootSessionRig& rig) {
  try {
    const auto escrow = rig.run(std::move(task));
    return escrow ? "escrow" : "none";
  } catch (const ZelvaneOwnerKeyEscrowUnavailableException& failure) {
    return failure.reason();
  }
}

// Bundles the session rig with the stores and services that staging needs. With storedSession
// false no session is bootstrapped and the session field stays empty.
class StagingRig {
 public:
  explicit StagingRig(bool storedSession = true) : rig(RootSessionRig::Options{.storedSession = storedSession}) {
    RootServices& services = rig.context().services;
    services.offlineStore = &offline;
    services.vaultKeys = &rig.vaultKeys;
    // Not owned: the test's store outlives the root.
    services.z7AssetDurabilityStore = std::shared_ptr<Z7AssetDurabilityStore>(std::shared_ptr<void>(), &durability);
    services.z7ServerPackageKeySnapshot = &snapshot;
    services.random = &rig.random;
    Z7PackageKeyRecoveryServer server;
    server.packAssignments = [](std::string, std::string) -> QCoro::Task<ZelvaneZ7PackAssignments> {
      // The co_return below is not reached, but it makes the lambda a coroutine, so the exception
      // arrives through the awaited task and not from the call itself.
      throw StateError("assignments unavailable");
      co_return ZelvaneZ7PackAssignments{};
    };
    server.currentOwnerKeyMaterial = [this](std::string, std::string) -> QCoro::Task<ZelvaneZ7CurrentOwnerKeyMaterial> {
      // Counted before the hook runs, so the tests can tell a refusal before any key work (0) from
      // one that came while the escrow was being sealed (1).
      ++materialReads;
      if (duringMaterialRead) duringMaterialRead();
      co_return ZelvaneZ7CurrentOwnerKeyMaterial{};
    };
    recovery = std::make_unique<Z7PackageKeyRecoveryService>(std::move(server), rig.vaultKeys, ownerKeys, rig.random);
    services.z7PackageKeyRecoveryService = recovery.get();
    // Captures the shared log and not the rig, so the factory and its services work on the same
    // record as the test.
    services.beneficiaryMessageServices = [log = messages](BeneficiaryMessageServiceInputs inputs) {
      // Must copy before the next line moves the inputs into the service; the recorded copy keeps
      // its callbacks usable after the service is gone.
      log->built.push_back(inputs);
      return std::make_unique<ScriptedMessageService>(log, std::move(inputs));
    };
    // Keeps the first session. After a rotation this field still holds the old token, which the
    // load tests compare with the current one.
    if (storedSession) session = *rig.run(rig.runtime->ensureBootstrapped());
    // Reads the flag at each call, so a test can change ownerPresent after the rig is built.
    staging().setOwnerPresence([this] { return ownerPresent; });
  }

  RootPackageStaging& staging() { return rig.root().packageStaging(); }
  ZelvaneAppState& view() { return *rig.appState; }
  std::int64_t generation() { return rig.root().authenticationGeneration(); }

  // Goes through the real preparation, so the package's key is in the rig's key store afterwards
  // and the package can be staged as it is.
  Z7PreparedVaultPackage prepare() {
    VaultAsset asset;
    asset.title = "Deed";
    Z7VaultPackageSource source{.assetManifest = asset, .secretValue = "secret", .userId = kSessionRigUser};
    return rig.run(staging().prepareZ7Package(source));
  }
  std::optional<Z7AssetDurabilityReadback> markOf(const Z7PreparedVaultPackage& prepared) {
    return durability.stored(kSessionRigUser, prepared.manifest.packageReference);
  }
  // Counters a refused step must leave alone.
  void seedCounters() {
    // After this pendingOfflineSyncOperationCount reads 7. A recount of the rig's empty outbox
    // brings it to 0, so 7 means that no recount ran and 0 that one did.
    view().updatePackageSyncObservation(PackageSyncObservation::initialFor(kSessionRigUser), 5, 7, kSessionRigUser);
  }
  QCoro::Task<std::optional<EncryptedPackageOwnerKeyEscrow>> assetEscrow(std::int64_t generation,
                                                                         const std::string& userId = kSessionRigUser) {
    // Falls back to a fixed token when there is no session, so that the request can still be made
    // and its refusal observed.
    return staging().resolveOwnerKeyEscrow(std::string("asset-pack-1"), generation, keyId, reference,
                                           session ? session->sessionToken() : "token", userId);
  }
  // Stores a key for the rig's reference and takes over its id, so that later escrow requests name
  // a key the store really holds.
  void storePackageKey() {
    VaultLocalPackageKey key = rig.run(rig.vaultKeys.readOrCreateZ7PackageKey(reference, kSessionRigUser));
    keyId = key.keyId();
  }

  // Has to be declared first: members are initialised in the order of declaration, and offline and
  // ownerKeys take the rig's storage.
  RootSessionRig rig;
  SharedPreferencesOfflineStore offline{rig.storage, rig.preferences};
  FakeZ7AssetDurabilityStore durability;
  Z7ServerPackageKeySnapshot snapshot;
  SecureZ7AuthorizedOwnerKeyStore ownerKeys{rig.storage};
  std::unique_ptr<Z7PackageKeyRecoveryService> recovery;
  // Created by its initialiser, before the constructor's body runs, because the service factory
  // set there captures it.
  std::shared_ptr<ScriptedMessageService::Log> messages = std::make_shared<ScriptedMessageService::Log>();
  int materialReads = 0;
  std::function<void()> duringMaterialRead;
  bool ownerPresent = true;
  std::optional<ZelvaneRuntimeSession> session;
  std::string reference = "z7.vaultpkg.v1." + std::string(64, 'a');
  std::string keyId = "z7.kpack.v1." + std::string(43, 'A');
};

TEST(RootPackageStaging, AConsistentPackageIsMarkedPendingAndCounted) {
  StagingRig s;
  const Z7PreparedVaultPackage prepared = s.prepare();
  s.seedCounters();
  // Set to true beforehand, so that the false expected below can only come from the recount.
  s.view().setHasPendingDurabilityWork(true);
  s.rig.run(s.staging().stageZ7PackageMaterial(prepared));
  const std::optional<Z7AssetDurabilityReadback> mark = s.markOf(prepared);
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->state(), Z7AssetDurabilityState::pendingHeartbeat);
  // Ties the mark to the key the package was prepared with, not merely to the package's reference.
  EXPECT_EQ(mark->packageKeyId(), prepared.manifest.packageKeyId);
  // The recount ran: the seeded counters gave way to the stored outbox's.
  EXPECT_EQ(s.view().pendingOfflineSyncOperationCount(), 0);
  EXPECT_EQ(s.view().queuedParkedOperationCount(), 0);
  // With no upload queued for it the mark awaits only a check-in: no sync
  // work is pending.
  EXPECT_FALSE(s.view().hasPendingDurabilityWork());
  // The key stays in the store.
  EXPECT_TRUE(s.rig.run(s.rig.vaultKeys.readZ7PackageKeyById(prepared.manifest.packageKeyId, kSessionRigUser)));
}

TEST(RootPackageStaging, AnyManifestFieldOffFromThePackageIsRejectedWithoutAMark) {
  struct Row {
    const char* name;
    std::function<void(Z7PreparedVaultPackage&)> change;
  };
  // Each row changes one value of an otherwise valid package. The size row adds 1 to
  // ciphertextObjectSizeBytes, so every other comparison still holds and the size alone has to
  // cause the refusal. The metadata row is the one that alters the package and leaves the manifest
  // as it was.
  const Row rows[] = {
      {"ciphertext size one byte more", [](Z7PreparedVaultPackage& p) { p.manifest.ciphertextObjectSizeBytes += 1; }},
      {"manifest of another package reference",
       [](Z7PreparedVaultPackage& p) { p.manifest.packageReference = kOtherReference; }},
      {"package metadata of another reference",
       [](Z7PreparedVaultPackage& p) { p.package.metadata.packageRef = kOtherReference; }},
      {"another key id",
       [](Z7PreparedVaultPackage& p) { p.manifest.packageKeyId = "z7.kpack.v1." + std::string(43, 'B'); }},
      {"another algorithm", [](Z7PreparedVaultPackage& p) { p.manifest.algorithm = "aes256gcm"; }},
      {"another nonce digest", [](Z7PreparedVaultPackage& p) { p.manifest.nonceSha256 = std::string(43, 'C'); }},
      {"another ciphertext digest",
       [](Z7PreparedVaultPackage& p) { p.manifest.ciphertextObjectSha256 = std::string(43, 'D'); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new rig for every row, so that a mark or counter from an earlier row cannot hide a
    // failure.
    StagingRig s;
    Z7PreparedVaultPackage prepared = s.prepare();
    // Taken before the change, because one row overwrites the manifest's reference and the
    // original one must be looked up as well.
    const std::string reference = prepared.manifest.packageReference;
    row.change(prepared);
    s.seedCounters();
    try {
      s.rig.run(s.staging().stageZ7PackageMaterial(prepared));
      ADD_FAILURE() << "staged";
    } catch (const StateError& failure) {
      EXPECT_EQ(failure.message(), RootPackageStaging::kInconsistentManifest);
    }
    // Looks under both references, since a wrongly accepted package could have been marked under
    // the original or the replaced one.
    EXPECT_FALSE(s.durability.stored(kSessionRigUser, reference));
    EXPECT_FALSE(s.durability.stored(kSessionRigUser, kOtherReference));
    // Still the seeded 7: the refusal came before the recount at the end of staging.
    EXPECT_EQ(s.view().pendingOfflineSyncOperationCount(), 7);
  }
}

TEST(RootPackageStaging, APackageWhoseKeyIsGoneIsRejectedWithoutAMark) {
  StagingRig s;
  const Z7PreparedVaultPackage prepared = s.prepare();
  // The package itself stays untouched, so the manifest comparison passes and staging gets as far
  // as the key check.
  s.rig.run(s.rig.vaultKeys.deleteZ7PackageKey(prepared.manifest.packageKeyId, prepared.manifest.packageReference,
                                               kSessionRigUser));
  try {
    s.rig.run(s.staging().stageZ7PackageMaterial(prepared));
    ADD_FAILURE() << "staged";
  } catch (const StateError& failure) {
    EXPECT_EQ(failure.message(), RootPackageStaging::kPackageKeyRequired);
  }
  EXPECT_FALSE(s.markOf(prepared));
}

TEST(RootPackageStaging, StagingWithoutASessionFailsBeforeAnyCleanUp) {
  // Serves only to make a valid package; the staging under test runs on the second rig, which has
  // no session.
  StagingRig prepared;
  const Z7PreparedVaultPackage package = prepared.prepare();
  StagingRig s(false);
  // A mark the clean-up would reach for if it ran.
  s.durability.put(Z7AssetDurabilityReadback::create(
      kSessionRigUser, package.manifest.packageReference, package.manifest.packageKeyId,
      package.manifest.ciphertextObjectSha256, package.manifest.ciphertextObjectSizeBytes,
      Z7AssetDurabilityState::pendingHeartbeat));
  // Read after the mark was put in place, so that setting up the test does not count as a write by
  // the staging.
  const int writes = s.durability.writes();
  try {
    s.rig.run(s.staging().stageZ7PackageMaterial(package));
    ADD_FAILURE() << "staged";
  } catch (const StateError& failure) {
    EXPECT_EQ(failure.message(), RootPackageStaging::kStagingSessionRequired);
  }
  // The count shows that nothing was written at all; the state checked next shows that the
  // existing mark kept its value.
  EXPECT_EQ(s.durability.writes(), writes);
  EXPECT_EQ(s.durability.stored(kSessionRigUser, package.manifest.packageReference)->state(),
            Z7AssetDurabilityState::pendingHeartbeat);
}

// Covers both ways out of an abort. The counters are seeded again between the two calls, because
// the first recount has already brought them to 0 and a missing second one would go unnoticed.
TEST(RootPackageStaging, AnAbortRecountsAlsoWhenItFails) {
  StagingRig s;
  const Z7PreparedVaultPackage prepared = s.prepare();
  s.seedCounters();
  s.rig.run(s.staging().abortZ7PackageMaterial(kSessionRigUser, prepared));
  EXPECT_EQ(s.view().pendingOfflineSyncOperationCount(), 0);
  s.seedCounters();
  s.rig.context().services.z7AssetDurabilityStore = nullptr;  // the clean-up cannot run
  // The missing store makes building the recovery throw. The StateError must reach the caller, but
  // only after the recount, which the 0 below confirms.
  EXPECT_THROW(s.rig.run(s.staging().abortZ7PackageMaterial(kSessionRigUser, prepared)), StateError);
  EXPECT_EQ(s.view().pendingOfflineSyncOperationCount(), 0);
}

// Every row expects materialReads to stay 0, so the refusals are shown to come before the server
// is asked for owner-key material.
TEST(RootPackageStaging, TheEscrowRefusesStaleOrForeignSessionsAndAnAbsentOwnerBeforeAnyKeyWork) {
  struct Row {
    const char* name;
    bool olderGeneration;
    bool otherUser;
    bool ownerAbsent;
    bool noSession;
    const char* reason;
    // Defaults to false, so only the last two rows set it. They differ in the generation alone:
    // the older one is refused, the current one answers "none".
    bool legacyKey = false;
  };
  const Row rows[] = {
      {"an older generation", true, false, false, false, "session_unavailable"},
      {"another user", false, true, false, false, "session_unavailable"},
      {"no session", false, false, false, true, "session_unavailable"},
      {"the app locked", false, false, true, false, "owner_absent"},
      // A legacy key needs no escrow, but the session is checked first.
      {"a legacy key in an older generation", true, false, false, false, "session_unavailable", true},
      {"a legacy key in the current generation", false, false, false, false, "none", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StagingRig s(!row.noSession);
    if (!row.noSession) s.storePackageKey();
    // Read before the generation is advanced, so the rows with olderGeneration send a number that
    // was valid a moment ago.
    const std::int64_t generation = s.generation();
    if (row.olderGeneration) s.rig.root().advanceAuthenticationGeneration();
    s.ownerPresent = !row.ownerAbsent;
    // Replaces the id that storePackageKey has just set, so the order of these lines matters.
    if (row.legacyKey) s.keyId = "vault.pkey.v2.key-1";
    EXPECT_EQ(escrowReason(s.assetEscrow(generation, row.otherUser ? kSessionRigOtherUser : kSessionRigUser), s.rig),
              row.reason);
    EXPECT_EQ(s.materialReads, 0);
  }
}

// The request starts out valid and passes the first session check. The generation moves only
// inside the material read, so the refusal shows that the session is checked again after the work
// has begun; the single read confirms that it got that far.
TEST(RootPackageStaging, TheEscrowRefusesOnceTheGenerationMovesWhileItSeals) {
  StagingRig s;
  s.storePackageKey();
  s.duringMaterialRead = [&s] { s.rig.root().advanceAuthenticationGeneration(); };
  EXPECT_EQ(escrowReason(s.assetEscrow(s.generation()), s.rig), "session_unavailable");
  EXPECT_EQ(s.materialReads, 1);
}

// The resolver is made while its generation is current and used after the generation has moved.
// The root is still alive, so the refusal comes from the generation check in resolveOwnerKeyEscrow
// and not from the alive token.
TEST(RootPackageStaging, TheResolversOfAGenerationRefuseAfterItEnded) {
  StagingRig s;
  s.storePackageKey();
  const std::shared_ptr<ZelvaneOwnerKeyEscrowResolver> resolver =
      s.staging().ownerKeyEscrowResolverForGeneration(s.generation());
  s.rig.root().advanceAuthenticationGeneration();
  ZelvaneOwnerKeyEscrowRequest request{.userId = kSessionRigUser,
                                       .packageKeyId = s.keyId,
                                       .packageRef = s.reference,
                                       .assetRef = "asset-pack-1",
                                       .sessionToken = s.session->sessionToken()};
  EXPECT_EQ(escrowReason(resolver->resolveOwnerKeyEscrow(request), s.rig), "session_unavailable");
  EXPECT_EQ(s.materialReads, 0);
}

Beneficiary beneficiary() {
  Beneficiary b;
  b.name = "Ada";
  b.beneficiaryId = "b-1";
  return b;
}

// The scripted save leaves the outbox alone, so the counter falling from the seeded 7 to 0 can
// only come from the recount that follows a save.
TEST(RootPackageStaging, ASavedMessageCountsAnOwnerChangeAndRecounts) {
  StagingRig s;
  s.seedCounters();
  const BeneficiaryMessageActions actions = s.staging().messageActionsForGeneration(s.generation());
  const Beneficiary updated =
      s.rig.run(actions.save(beneficiary(), std::string("Care for the garden."), LoadedBeneficiaryMessage{}));
  EXPECT_EQ(updated.personalMessageEncrypted, kSavedMessageRef);
  EXPECT_EQ(s.messages->saves, 1);
  ASSERT_EQ(s.messages->built.size(), 1u);
  // The user and token are those of the session that was current when the action was called, as
  // nothing rotated it here.
  EXPECT_EQ(s.messages->built[0].userId, kSessionRigUser);
  EXPECT_EQ(s.messages->built[0].sessionToken, s.session->sessionToken());
  EXPECT_EQ(s.view().ownerInitiatedVaultChangeCount(), 1);
  EXPECT_EQ(s.view().pendingOfflineSyncOperationCount(), 0);
  // Uses the same actions again, to show that they stay usable for as long as their generation is
  // current.
  const LoadedBeneficiaryMessage loaded = s.rig.run(actions.load(beneficiary()));
  EXPECT_EQ(loaded.text, std::optional<std::string>("Care for the garden."));
  EXPECT_EQ(s.messages->built.size(), 2u);  // a new service for every call
}

// A token rotation of the session while the message is read (the owner's
// press that opened the form renews the lease) does not end the session: the
// read starts again with the rotated token, a bounded number of times. An
// end of the session of any other kind fails the read at once.
TEST(RootPackageStaging, AMessageLoadOvertakenByATokenRotationIsReadAgainWithTheRotatedToken) {
  struct Case {
    const char* name;
    int rotations;      // loads during which the token rotates
    bool expires;       // the session runs out during the first load instead
    bool loads;         // the message is answered
    std::size_t built;  // services built
  };
  // The services built are one for each load started, at most 3. One rotation spoils the first
  // load and the second answers, giving 2. With 100 rotations all three loads are spoiled and the
  // load fails after 3. An expired session is no rotation, so it stops at 1.
  const Case cases[] = {
      {"one rotation", 1, false, true, 2},
      {"two rotations in a row", 2, false, true, 3},
      {"a rotation at every load", 100, false, false, 3},
      {"the session ran out", 0, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StagingRig s;
    // A copy that the hook counts down, because the cases are const. The hook holds it by
    // reference, so it must live as long as the loads of this round.
    int rotations = c.rotations;
    s.messages->duringLoad = [&] {
      if (rotations > 0) {
        --rotations;
        s.rig.rotateCurrentSession();
      } else if (c.expires && s.messages->loads == 1) {
        // Sets the clock one second past the session's end. The load then fails as superseded with
        // no newer token to read again with.
        s.rig.base.scheduler.clock().set(s.session->expiresAt() + Duration(std::chrono::seconds(1)));
      }
    };
    const BeneficiaryMessageActions actions = s.staging().messageActionsForGeneration(s.generation());
    if (c.loads) {
      const LoadedBeneficiaryMessage loaded = s.rig.run(actions.load(beneficiary()));
      EXPECT_EQ(loaded.text, std::optional<std::string>("Care for the garden."));
      // Asserted first, because the next line dereferences the current session.
      ASSERT_TRUE(s.rig.runtime->currentSession());
      // The last service must hold the newest token. The comparison after it proves that the token
      // did change, since otherwise this check would pass without any rotation.
      EXPECT_EQ(s.messages->built.back().sessionToken, s.rig.runtime->currentSession()->sessionToken());
      EXPECT_NE(s.messages->built.back().sessionToken, s.session->sessionToken());
    } else {
      EXPECT_THROW(s.rig.run(actions.load(beneficiary())), ZelvaneVaultSessionSupersededException);
    }
    EXPECT_EQ(s.messages->built.size(), c.built);
    // Holds in every case, including the failing ones: the first attempt starts with the token
    // from before any rotation.
    EXPECT_EQ(s.messages->built.front().sessionToken, s.session->sessionToken());
  }
}

// The actions are made before the generation moves and called after it. The empty list of built
// services shows that messageServiceFor refuses before it reaches the factory.
TEST(RootPackageStaging, AMessageActionAfterALogoutStartedFailsBeforeAnyService) {
  StagingRig s;
  const BeneficiaryMessageActions actions = s.staging().messageActionsForGeneration(s.generation());
  s.rig.root().advanceAuthenticationGeneration();
  EXPECT_THROW(s.rig.run(actions.save(beneficiary(), std::string("text"), LoadedBeneficiaryMessage{})),
               ZelvaneAuthenticationAttemptInvalidatedException);
  EXPECT_THROW(s.rig.run(actions.load(beneficiary())), ZelvaneAuthenticationAttemptInvalidatedException);
  EXPECT_TRUE(s.messages->built.empty());
}

// The generation is still current here, so the failure is a superseded session and not an
// invalidated attempt. Making the actions without a session succeeds; only the call fails.
TEST(RootPackageStaging, AMessageActionWithoutASessionIsSuperseded) {
  StagingRig s(false);
  const BeneficiaryMessageActions actions = s.staging().messageActionsForGeneration(s.generation());
  EXPECT_THROW(s.rig.run(actions.load(beneficiary())), ZelvaneVaultSessionSupersededException);
  EXPECT_TRUE(s.messages->built.empty());
}

// The generation moves while the service is saving. The save is counted once although the caller
// gets an exception, and the owner change stays at 0 because staging checks the attempt before it
// notes the change.
TEST(RootPackageStaging, ASaveWhoseAttemptWentStaleFailsAfterItQueued) {
  StagingRig s;
  s.messages->duringSave = [&s] { s.rig.root().advanceAuthenticationGeneration(); };
  const BeneficiaryMessageActions actions = s.staging().messageActionsForGeneration(s.generation());
  EXPECT_THROW(s.rig.run(actions.save(beneficiary(), std::string(), LoadedBeneficiaryMessage{})),
               ZelvaneAuthenticationAttemptInvalidatedException);
  EXPECT_EQ(s.messages->saves, 1);
  EXPECT_EQ(s.view().ownerInitiatedVaultChangeCount(), 0);
}

TEST(RootPackageStaging, TheMessageServiceChecksAndEscrowsFollowTheGeneration) {
  StagingRig s;
  const BeneficiaryMessageActions actions = s.staging().messageActionsForGeneration(s.generation());
  s.rig.run(actions.load(beneficiary()));
  ASSERT_EQ(s.messages->built.size(), 1u);
  // The recorded copy outlives the service that the load used, so its callbacks can be called
  // directly afterwards.
  const BeneficiaryMessageServiceInputs& inputs = s.messages->built[0];
  // Passes first, which shows that the failure below is caused by the moved generation alone.
  EXPECT_NO_THROW(inputs.requireCurrent());
  s.rig.root().advanceAuthenticationGeneration();
  EXPECT_THROW(inputs.requireCurrent(), ZelvaneAuthenticationAttemptInvalidatedException);
  const BeneficiaryMessageIdentity identity({.ownerId = kSessionRigUser,
                                             .beneficiaryId = "22222222-2222-4222-8222-222222222222",
                                             .messageId = "33333333-3333-4333-8333-333333333333",
                                             .revision = 1});
  // The same moved generation shows up differently here: the escrow path reports a reason through
  // its own exception, while requireCurrent throws the invalidated attempt.
  EXPECT_EQ(escrowReason(inputs.escrowResolver(identity, s.keyId, s.reference), s.rig), "session_unavailable");
}

}  // namespace
}  // namespace zelvane::test
