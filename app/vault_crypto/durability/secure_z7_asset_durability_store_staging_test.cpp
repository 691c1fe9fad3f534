// The package staging recovery over the secure asset-durability store (the
// same secure store as the package keys), as its own tests run it over the
// in-memory store: the marks it reads, moves and removes are the stored ones.
#include <gtest/gtest.h>

#include "app/api/sync/zelvane_sync_operation.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/base64.h"
#include "app/core/clock_fake.h"
#include "app/core/secure_random.h"
#include "app/vault_crypto/durability/secure_z7_asset_durability_store.h"
#include "app/vault_crypto/recovery/z7_package_staging_recovery.h"
#include "app/vault_crypto/vault_local_package_key.h"
#include "app/vault_crypto/z7_prepared_vault_package.h"
#include "tests/support/offline_store_harness.h"
#include "tests/support/offline_sync_harness.h"

namespace zelvane {
namespace {

constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";
// The package reference is a fixed prefix and 64 further characters. The fixture stages at most
// one package at a time, so one reference serves for the key, the mark and the draft.
const std::string kReference = "z7.vaultpkg.v1." + std::string(64, 'a');
const std::string kDigest = base64UrlEncodeUnpadded(Bytes(32, 7));
// The user id stands in the key twice. The text is written out rather than built by
// z7AssetDurabilityStorageKey, so a changed key format makes marksText() answer "<absent>" and the
// comparisons fail.
const std::string kMarksKey =
    "zelvane.user.6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f.vault.z7AssetDurability.v1."
    "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";

// One queued sync item as JSON text. The user id appears on the item and again inside its
// observation, and both must name the user whose queue holds it.
std::string metadataItem() {
  return std::string("{\"kind\":\"encryptedPackageSyncMetadata\",\"version\":1,\"userId\":\"") + kUser +
         "\",\"observation\":{\"userId\":\"" + kUser +
         "\",\"lastCompletedAt\":null,\"revision\":3,\"acquisitionStarted\":true,\"acquisitionComplete\":true,"
         "\"queueDrained\":true},\"projection\":{}}";
}

// An encrypted draft whose bytes are filler of the lengths XChaCha20-Poly1305 uses: a 24-byte
// nonce and a 16-byte tag. Just the key id varies, because that is what ties the draft to a staged
// package.
OpaqueVaultPayload draft(const std::string& keyId) {
  return OpaqueVaultPayload::fromEncryptedEnvelope({.algorithm = "xchacha20poly1305",
                                                    .ciphertextBase64 = base64EncodePadded(Bytes(32, 1)),
                                                    .createdAt = UtcInstant::fromSeconds(1740000000),
                                                    .keyId = keyId,
                                                    .macBase64 = base64EncodePadded(Bytes(16, 2)),
                                                    .nonceBase64 = base64EncodePadded(Bytes(24, 3))});
}

class SecureStagingRecoveryTest : public ::testing::Test {
 protected:
  // Both stores are built over the harness's one secure storage, so offline_ and random_ have to
  // be declared before keys_ and durability_: members are initialised in declaration order.
  SecureStagingRecoveryTest() : keys_(offline_.storage, offline_.preferences, random_), durability_(offline_.storage) {}

  // Only the key id differs between manifests. A mark made from one therefore names the key that
  // stage() has just created, with a constant digest and a size of 120 bytes.
  Z7StablePackageManifest manifestFor(const std::string& keyId) {
    Z7StablePackageManifest m;
    m.packageReference = kReference;
    m.packageKeyId = keyId;
    m.algorithm = "xchacha20poly1305";
    m.nonceSha256 = kDigest;
    m.ciphertextObjectSha256 = kDigest;
    m.ciphertextObjectSizeBytes = 120;
    return m;
  }
  // A staged package: its K_pack under the reference and a PENDING_HEARTBEAT mark.
  std::string stage() {
    // The key comes first because the manifest needs its id. The id is copied out before the key
    // is disposed, as it is still needed for the mark and for the caller.
    VaultLocalPackageKey key = runToCompletion(keys_.readOrCreateZ7PackageKey(kReference, kUser));
    const std::string keyId = key.keyId();
    key.dispose();
    runToCompletion(durability_.markPending(manifestFor(keyId), kUser));
    return keyId;
  }
  // Asks by key id, not by package reference, so it still answers after the mark that linked the
  // two is gone.
  bool keyStored(const std::string& keyId) {
    std::optional<VaultLocalPackageKey> key = runToCompletion(keys_.readZ7PackageKeyById(keyId, kUser));
    return key.has_value();
  }
  std::optional<Z7AssetDurabilityReadback> stored() { return runToCompletion(durability_.read(kReference, kUser)); }
  // Reads the raw entry past the durability store. A test can thus tell an untouched list from a
  // rewritten one, and a missing entry from an empty array.
  std::string marksText() {
    const auto value = offline_.secureValue(kMarksKey);
    return value.value_or("<absent>");
  }
  void queue(std::vector<std::string> items) {
    runToCompletion(offline_.store.replaceSyncItemsIfUnchanged(std::move(items), {}, kUser));
  }
  // A new recovery object is built for every call, so whatever one run passes on to the next has
  // to lie in the stores or in the snapshot.
  void reconcile() {
    Z7PackageStagingRecovery recovery(offline_.store, keys_, durability_, snapshot_);
    runToCompletion(recovery.reconcilePendingWithoutDraft(kUser));
  }

  testing_support::OfflineStoreHarness offline_;
  SystemSecureRandom random_;
  SecureVaultKeyStore keys_;
  SecureZ7AssetDurabilityStore durability_;
  Z7ServerPackageKeySnapshot snapshot_;
};

TEST_F(SecureStagingRecoveryTest, APendingMarkWithItsDraftIsLeftAlone) {
  const std::string keyId = stage();
  const std::string before = marksText();
  // The draft carries the same reference and the same key id as the mark. The server snapshot
  // recorded next is empty, so it gives no ground for keeping the key.
  runToCompletion(offline_.store.saveEncryptedDraft(kReference, draft(keyId), kUser));
  snapshot_.record({}, kUser);
  reconcile();
  EXPECT_EQ(stored()->state(), Z7AssetDurabilityState::pendingHeartbeat);
  EXPECT_TRUE(keyStored(keyId));
  EXPECT_EQ(marksText(), before);
}

TEST_F(SecureStagingRecoveryTest, AnUnneededKeyGoesAndTheStoredMarkIsRemoved) {
  const std::string keyId = stage();
  queue({metadataItem()});
  // The server lists a key, but not this one: the list is non-empty and the staged key id is
  // missing from it.
  snapshot_.record({"z7.kpack.v1." + std::string(43, 'Q')}, kUser);
  reconcile();
  EXPECT_FALSE(stored().has_value());
  // Removing the last mark leaves the entry in place with an empty array, it does not delete the
  // entry.
  EXPECT_EQ(marksText(), "[]");
  EXPECT_FALSE(keyStored(keyId));
}

TEST_F(SecureStagingRecoveryTest, AKeyTheServerStillListsStays) {
  const std::string keyId = stage();
  queue({metadataItem()});
  // The one difference from the test before is that the snapshot holds the staged key id. The mark
  // goes all the same, so dropping a mark and deleting its key are separate decisions.
  snapshot_.record({keyId}, kUser);
  reconcile();
  EXPECT_FALSE(stored().has_value());
  EXPECT_TRUE(keyStored(keyId));
}

TEST_F(SecureStagingRecoveryTest, ACleanupCutShortIsFinishedByTheNextInstance) {
  const std::string keyId = stage();
  queue({metadataItem()});
  snapshot_.record({}, kUser);
  // What a recovery cut off after its key deletion leaves behind.
  const auto begun = runToCompletion(durability_.beginLocalCleanup(*stored(), kUser));
  // beginLocalCleanup moves the mark and leaves the key alone, so the key is still stored when
  // reconcile() starts. The recovery has to pick up a LOCAL_CLEANUP_PENDING mark, delete the key
  // and then remove the mark.
  ASSERT_TRUE(begun.has_value());
  EXPECT_EQ(begun->state(), Z7AssetDurabilityState::localCleanupPending);
  reconcile();
  EXPECT_FALSE(stored().has_value());
  EXPECT_FALSE(keyStored(keyId));
}

TEST_F(SecureStagingRecoveryTest, CommittedMarksAreNotCandidatesAndKeepTheirKeys) {
  const std::string keyId = stage();
  // The entry is overwritten directly, without a check-in. The operation id and generation 3 go
  // with the state, since a COMMITTED mark without its operation id makes the stored list invalid.
  offline_.secureEntries()[kMarksKey] = writeJson(Json::array({z7AssetDurabilityMarkToJson(stored()->withState(
      Z7AssetDurabilityState::committed, std::string("4e5f6071-8293-44a5-b6c7-d8e9f0a1b2c3"), 3))}));
  snapshot_.record({}, kUser);
  reconcile();
  EXPECT_EQ(stored()->state(), Z7AssetDurabilityState::committed);
  EXPECT_TRUE(keyStored(keyId));
}

TEST_F(SecureStagingRecoveryTest, AnAbandonedPreparationLosesItsKeyOnlyWithoutAMarkOrDraft) {
  FakeClock clock(UtcInstant::fromSeconds(1740000000));
  VaultAsset asset;
  asset.title = "Deed";
  Z7VaultPackageSource source{.assetManifest = asset, .secretValue = "secret", .userId = kUser};
  // Preparing the package stores its key in keys_ but writes no mark, which is the state an
  // abandoned preparation leaves.
  const Z7PreparedVaultPackage prepared = runToCompletion(prepareZ7VaultPackage(source, keys_, random_, clock));
  Z7PackageStagingRecovery recovery(offline_.store, keys_, durability_, snapshot_);
  // A mark of another version: nothing happens.
  Z7StablePackageManifest otherVersion = prepared.manifest;
  // Reference and key id stay those of the prepared package and just the ciphertext digest
  // changes. A mark that differs in this one field is enough to keep the key.
  otherVersion.ciphertextObjectSha256 = kDigest;
  runToCompletion(durability_.markPending(otherVersion, kUser));
  const std::string marks = marksText();
  runToCompletion(recovery.abortPreparedIfDraftMissing(prepared, kUser));
  EXPECT_TRUE(keyStored(prepared.manifest.packageKeyId));
  EXPECT_EQ(marksText(), marks);

  // No mark, no draft: the key goes.
  testing_support::OfflineStoreHarness fresh;
  // A second harness gives a store without the mark written above, so the same call now meets
  // neither mark nor draft.
  SecureVaultKeyStore freshKeys(fresh.storage, fresh.preferences, random_);
  SecureZ7AssetDurabilityStore freshMarks(fresh.storage);
  const Z7PreparedVaultPackage second = runToCompletion(prepareZ7VaultPackage(source, freshKeys, random_, clock));
  Z7PackageStagingRecovery aborting(fresh.store, freshKeys, freshMarks, snapshot_);
  runToCompletion(aborting.abortPreparedIfDraftMissing(second, kUser));
  // keyStored() would look in the fixture's own key store, so the fresh one is asked directly.
  std::optional<VaultLocalPackageKey> left =
      runToCompletion(freshKeys.readZ7PackageKeyById(second.manifest.packageKeyId, kUser));
  EXPECT_FALSE(left.has_value());
}

}  // namespace
}  // namespace zelvane
