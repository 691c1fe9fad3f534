/*
 * Checks when the staging recovery removes a package key and its durability mark, and when it must
 * leave them. A test stages a key with a mark, then sets up the draft, outbox and server listing
 * that the decision depends on, and runs the recovery over real key and offline stores with a fake
 * durability store. The recovery keeps no progress of its own, so building a second one over the
 * same stores stands for a later run. The last test covers the listing snapshot by itself.
 */
#include "app/vault_crypto/recovery/z7_package_staging_recovery.h"

#include <gtest/gtest.h>

#include "app/api/sync/zelvane_sync_operation.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/clock_fake.h"
#include "app/core/secure_random.h"
#include "app/storage/user_scoped_storage.h"
#include "app/vault_crypto/vault_local_package_key.h"
#include "app/vault_crypto/z7_prepared_vault_package.h"
#include "tests/support/heartbeat/fake_z7_asset_durability_store.h"
#include "tests/support/offline_store_harness.h"
#include "tests/support/offline_sync_harness.h"

namespace zelvane {
namespace {

constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
const std::string kReference = "z7.vaultpkg.v1." + std::string(64, 'a');
const std::string kDigest = base64UrlEncodeUnpadded(Bytes(32, 7));

// The outbox's metadata item, which a rehydration leaves beside the operations.
std::string metadataItem() {
  // The user id appears both at the top level and inside the observation, and both come from kUser
  // so that the item belongs to the user under test.
  return std::string("{\"kind\":\"encryptedPackageSyncMetadata\",\"version\":1,\"userId\":\"") + kUser +
         "\",\"observation\":{\"userId\":\"" + kUser +
         "\",\"lastCompletedAt\":null,\"revision\":3,\"acquisitionStarted\":true,\"acquisitionComplete\":true,"
         "\"queueDrained\":true},\"projection\":{}}";
}

// The payload has the field sizes of XChaCha20-Poly1305, a 24-byte nonce and a 16-byte tag, but
// constant filler instead of real ciphertext. That is enough here because these tests store the
// draft and never decrypt it.
OpaqueVaultPayload draft(const std::string& keyId) {
  return OpaqueVaultPayload::fromEncryptedEnvelope({.algorithm = "xchacha20poly1305",
                                                    .ciphertextBase64 = base64EncodePadded(Bytes(32, 1)),
                                                    .createdAt = UtcInstant::fromSeconds(1740000000),
                                                    .keyId = keyId,
                                                    .macBase64 = base64EncodePadded(Bytes(16, 2)),
                                                    .nonceBase64 = base64EncodePadded(Bytes(24, 3))});
}

// The harness, key store, durability store and snapshot are shared by the helpers, so what stage()
// writes is what reconcile() later finds. The harness and random_ are declared before keys_, which
// is built from them.
class StagingRecoveryTest : public ::testing::Test {
 protected:
  StagingRecoveryTest() : keys_(offline_.storage, offline_.preferences, random_) {}

  // A staged package: its K_pack under the reference and a PENDING_HEARTBEAT mark.
  std::string stage() {
    VaultLocalPackageKey key = runToCompletion(keys_.readOrCreateZ7PackageKey(kReference, kUser));
    // The id is copied out before the key object is disposed; the tests then refer to the stored
    // key by this id.
    const std::string keyId = key.keyId();
    key.dispose();
    durability_.put(Z7AssetDurabilityReadback::create(kUser, kReference, keyId, kDigest, 120,
                                                      Z7AssetDurabilityState::pendingHeartbeat));
    return keyId;
  }
  bool keyStored(const std::string& keyId) {
    std::optional<VaultLocalPackageKey> key = runToCompletion(keys_.readZ7PackageKeyById(keyId, kUser));
    return key.has_value();
  }
  // Both records of the key, read as bytes in the secure store.
  bool keyRecordsGone(const std::string& keyId) {
    for (const auto& [name, value] : offline_.secureEntries()) {
      if (value.find(keyId) != std::string::npos || name.find(kReference) != std::string::npos) return false;
    }
    return true;
  }
  void queue(std::vector<std::string> items) {
    // The empty list is the content the outbox is expected to have, so this helper is meant for an
    // outbox that is still empty.
    runToCompletion(offline_.store.replaceSyncItemsIfUnchanged(std::move(items), {}, kUser));
  }
  std::string uploadItem(const std::string& keyId) {
    return ZelvaneSyncOperation::storeEncryptedPackage(kUser, kReference, sync_test::testEnvelope(keyId), "asset-1",
                                                       std::nullopt)
        .toStorageItem();
  }
  // Builds a new recovery on every call, so calling it twice imitates two separate runs over the
  // same stores.
  void reconcile() {
    Z7PackageStagingRecovery recovery(offline_.store, keys_, durability_, snapshot_);
    runToCompletion(recovery.reconcilePendingWithoutDraft(kUser));
  }

  testing_support::OfflineStoreHarness offline_;
  SystemSecureRandom random_;
  SecureVaultKeyStore keys_;
  FakeZ7AssetDurabilityStore durability_;
  Z7ServerPackageKeySnapshot snapshot_;
};

TEST_F(StagingRecoveryTest, APendingMarkWithItsDraftIsLeftAlone) {
  const std::string keyId = stage();
  runToCompletion(offline_.store.saveEncryptedDraft(kReference, draft(keyId), kUser));
  // An empty listing still counts as a listing for this user, so neither the server nor the outbox
  // holds the key back; the draft alone does.
  snapshot_.record({}, kUser);
  reconcile();
  EXPECT_EQ(durability_.stored(kUser, kReference)->state(), Z7AssetDurabilityState::pendingHeartbeat);
  EXPECT_TRUE(keyStored(keyId));
  // No write at all means the mark was not even moved into cleanup and back.
  EXPECT_EQ(durability_.writes(), 0);
}

// The delete rule, always with the outbox's metadata item present.
TEST_F(StagingRecoveryTest, TheKeyGoesOnlyWhenNothingCanStillNeedIt) {
  // Each flag switches one input of the delete decision, and keyDeleted is the expected result.
  struct Case {
    const char* name;
    bool snapshotKnown;
    bool snapshotListsKey;
    bool queuedUploadUsesKey;
    bool undecodableItem;
    bool keyDeleted;
  };
  // The first row is the only one in which the key may go. Every other row adds a single reason to
  // keep it, so each reason has to be sufficient alone.
  const std::vector<Case> cases = {
      {"not listed, no upload", true, false, false, false, true},
      {"no listing yet", false, false, false, false, false},
      {"still listed", true, true, false, false, false},
      {"queued upload", true, false, true, false, false},
      {"undecodable outbox item", true, false, false, true, false},
  };
  for (const Case& c : cases) {
    // Fresh stores for each row, so a key, mark or queued item from one case cannot influence the
    // next.
    testing_support::OfflineStoreHarness offline;
    SecureVaultKeyStore keys(offline.storage, offline.preferences, random_);
    FakeZ7AssetDurabilityStore durability;
    Z7ServerPackageKeySnapshot snapshot;
    VaultLocalPackageKey key = runToCompletion(keys.readOrCreateZ7PackageKey(kReference, kUser));
    const std::string keyId = key.keyId();
    key.dispose();
    durability.put(Z7AssetDurabilityReadback::create(kUser, kReference, keyId, kDigest, 120,
                                                     Z7AssetDurabilityState::pendingHeartbeat));
    if (c.snapshotKnown) {
      // The blanks around the id check that the listing is trimmed before comparison. The other
      // branch records a different id, which gives a known listing that does not name this key.
      snapshot.record(c.snapshotListsKey ? std::vector<std::string>{" " + keyId + " "}
                                         : std::vector<std::string>{"z7.kpack.v1." + std::string(43, 'Q')},
                      kUser);
    }
    // An upload is queued in every row, but under another key id unless queuedUploadUsesKey is
    // set. The first row thus also shows that a foreign upload does not hold the key.
    std::vector<std::string> items = {
        metadataItem(),
        ZelvaneSyncOperation::storeEncryptedPackage(
            kUser, kReference, sync_test::testEnvelope(c.queuedUploadUsesKey ? keyId : "z7.kpack.v1.other"), "asset-1",
            std::nullopt)
            .toStorageItem()};
    runToCompletion(offline.store.replaceSyncItemsIfUnchanged(items, {}, kUser));
    if (c.undecodableItem) {
      // A stored operation of a version this build cannot read.
      const std::string stored = "{\"version\":9}";
      items.push_back(stored);
      // The outbox already has two items by now, so its present content is read back and passed as
      // the expected value.
      runToCompletion(offline.store.replaceSyncItemsIfUnchanged(
          items, runToCompletion(offline.store.pendingSyncItems(kUser)), kUser));
    }
    Z7PackageStagingRecovery recovery(offline.store, keys, durability, snapshot);
    runToCompletion(recovery.reconcilePendingWithoutDraft(kUser));
    // The mark disappears in all rows, including those that keep the key: the decision about the
    // key does not hold up the completion of the cleanup.
    EXPECT_FALSE(durability.stored(kUser, kReference).has_value()) << c.name;
    std::optional<VaultLocalPackageKey> left = runToCompletion(keys.readZ7PackageKeyById(keyId, kUser));
    EXPECT_EQ(!left.has_value(), c.keyDeleted) << c.name;
    if (c.keyDeleted) {
      // Searches the names and raw values in the secure store, since a failed lookup by id would
      // not rule out a leftover record.
      for (const auto& [name, value] : offline.secureEntries()) {
        EXPECT_EQ(value.find(keyId), std::string::npos) << c.name << " " << name;
        EXPECT_EQ(name.find("kPack"), std::string::npos) << c.name << " " << name;
      }
    }
  }
}

// Interrupts the cleanup at its last step, after the key has been deleted, and then runs it again.
TEST_F(StagingRecoveryTest, ACleanupCutShortIsFinishedByTheNextInstance) {
  const std::string keyId = stage();
  queue({metadataItem()});
  snapshot_.record({}, kUser);
  durability_.failNextCompletion();
  // The failure comes out of the run instead of being swallowed, and the mark stays in the pending
  // state from which it can be resumed.
  EXPECT_THROW(reconcile(), StateError);
  EXPECT_EQ(durability_.stored(kUser, kReference)->state(), Z7AssetDurabilityState::localCleanupPending);
  EXPECT_FALSE(keyStored(keyId));

  // The key is already gone, so this run also shows that deleting it a second time does not stop
  // the mark from being completed.
  reconcile();  // a new recovery over the same stores
  EXPECT_FALSE(durability_.stored(kUser, kReference).has_value());
}

// There is no draft, and the empty listing and outbox would permit the deletion. The committed
// state alone keeps the package out of the candidate list.
TEST_F(StagingRecoveryTest, MarksInOtherStatesAreNotCandidatesAndKeepTheirKeys) {
  VaultLocalPackageKey key = runToCompletion(keys_.readOrCreateZ7PackageKey(kReference, kUser));
  const std::string keyId = key.keyId();
  key.dispose();
  durability_.put(Z7AssetDurabilityReadback::create(kUser, kReference, keyId, kDigest, 120,
                                                    Z7AssetDurabilityState::committed,
                                                    std::string("4e5f6071-8293-44a5-b6c7-d8e9f0a1b2c3"), 3));
  snapshot_.record({}, kUser);
  reconcile();
  EXPECT_EQ(durability_.stored(kUser, kReference)->state(), Z7AssetDurabilityState::committed);
  EXPECT_TRUE(keyStored(keyId));
}

// Goes through the three branches for an abandoned preparation: a mark that does not match, no
// mark but a draft, and neither of them.
TEST_F(StagingRecoveryTest, AnAbandonedPreparationLosesItsKeyOnlyWithoutADraft) {
  FakeClock clock(UtcInstant::fromSeconds(1740000000));
  VaultAsset asset;
  asset.title = "Deed";
  Z7VaultPackageSource source{.assetManifest = asset, .secretValue = "secret", .userId = kUser};
  const Z7PreparedVaultPackage prepared = runToCompletion(prepareZ7VaultPackage(source, keys_, random_, clock));
  const Z7StablePackageManifest& manifest = prepared.manifest;
  Z7PackageStagingRecovery recovery(offline_.store, keys_, durability_, snapshot_);

  // A mark of another version: nothing happens.
  durability_.put(Z7AssetDurabilityReadback::create(kUser, manifest.packageReference, manifest.packageKeyId, kDigest,
                                                    manifest.ciphertextObjectSizeBytes,
                                                    Z7AssetDurabilityState::pendingHeartbeat));
  runToCompletion(recovery.abortPreparedIfDraftMissing(prepared, kUser));
  EXPECT_TRUE(keyStored(manifest.packageKeyId));
  EXPECT_TRUE(durability_.stored(kUser, manifest.packageReference).has_value());

  // No mark, a draft: the key stays.
  FakeZ7AssetDurabilityStore empty;
  // Uses the same keys and drafts but an empty durability store, so the recovery finds no mark and
  // falls back to the draft check.
  Z7PackageStagingRecovery withoutMarks(offline_.store, keys_, empty, snapshot_);
  runToCompletion(offline_.store.saveEncryptedDraft(manifest.packageReference, prepared.package.payload, kUser));
  runToCompletion(withoutMarks.abortPreparedIfDraftMissing(prepared, kUser));
  EXPECT_TRUE(keyStored(manifest.packageKeyId));

  // No mark, no draft: the key goes (snapshot and outbox are not asked).
  testing_support::OfflineStoreHarness fresh;
  SecureVaultKeyStore freshKeys(fresh.storage, fresh.preferences, random_);
  const Z7PreparedVaultPackage second = runToCompletion(prepareZ7VaultPackage(source, freshKeys, random_, clock));
  // Nothing has been recorded in snapshot_, and for an unknown user the full cleanup would keep
  // the key. The deletion therefore shows that this path does not consult the snapshot.
  Z7PackageStagingRecovery aborting(fresh.store, freshKeys, empty, snapshot_);
  runToCompletion(aborting.abortPreparedIfDraftMissing(second, kUser));
  std::optional<VaultLocalPackageKey> left =
      runToCompletion(freshKeys.readZ7PackageKeyById(second.manifest.packageKeyId, kUser));
  EXPECT_FALSE(left.has_value());
}

TEST(Z7ServerPackageKeySnapshot, RecordsTrimmedIdsAndKnowsNothingOfUnnormalisableUsers) {
  Z7ServerPackageKeySnapshot snapshot;
  // Before a listing is recorded the answer is nullopt, meaning unknown, which callers must not
  // take for "not referenced".
  EXPECT_EQ(snapshot.references("k", kUser), std::nullopt);
  snapshot.record({" k1 ", "", "  ", "k2"}, kUser);
  // The query is trimmed as well as the recorded ids, so " k1" finds the entry that came in as "
  // k1 ".
  EXPECT_EQ(snapshot.references(" k1", kUser), std::optional<bool>(true));
  EXPECT_EQ(snapshot.references("k2", kUser), std::optional<bool>(true));
  // Blank ids are dropped while recording, so the empty id is not found although the listing
  // contained one.
  EXPECT_EQ(snapshot.references("", kUser), std::optional<bool>(false));
  EXPECT_EQ(snapshot.references("k3", kUser), std::optional<bool>(false));
  snapshot.record({"k1"}, "not a user/..");
  // Recording for a user id that cannot be normalised leaves no trace, so the answer stays unknown
  // instead of false, and the staging recovery keeps a key on an unknown answer.
  EXPECT_EQ(snapshot.references("k1", "not a user/.."), std::nullopt);
}

}  // namespace
}  // namespace zelvane
