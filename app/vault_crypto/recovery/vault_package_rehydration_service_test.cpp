/*
 * Runs the whole rehydration against a scripted listing, with real sealed packages and a local
 * store behind it. A test makes receipts with package(), puts them into pages with list(), calls
 * rehydrate() and then looks at the result, the key snapshot or the stored observation. The
 * service is built anew for each run, so what one run hands to the next lies in the fixture's
 * stores.
 */
#include "app/vault_crypto/recovery/vault_package_rehydration_service.h"

#include <gtest/gtest.h>

#include "app/api/sync/zelvane_sync_operation.h"
#include "app/core/async/run_to_completion.h"
#include "app/core/clock_fake.h"
#include "app/core/secure_random.h"
#include "app/records/offline/package_sync_metadata.h"
#include "app/vault_crypto/vault_opaque_package.h"
#include "tests/support/app_server/package_receipt_fixtures.h"
#include "tests/support/offline_store_harness.h"

namespace zelvane {
namespace {

constexpr char kUser[] = "6f1c2a34-8b7d-4e21-9c3f-0a1b2c3d4e5f";

struct Listing {
  std::vector<EncryptedPackagePage> pages;
};

// The shared pointer is taken by value, so the coroutine's frame keeps the pages alive while the
// generator is suspended.
QCoro::AsyncGenerator<EncryptedPackagePage> pagesOf(std::shared_ptr<Listing> listing) {
  for (const EncryptedPackagePage& page : listing->pages) {
    EncryptedPackagePage copy = page;
    co_yield copy;
  }
}

class RehydrationTest : public ::testing::Test {
 protected:
  RehydrationTest() : keys_(offline_.storage, offline_.preferences, random_) {}

  VaultPackageRehydrationService service() {
    VaultPackageRehydrationServer server;
    auto listing = listing_;
    // The account is in the current state for each run, so these tests take the Z7 path and not
    // the pre-cutover one.
    server.readRuntime = [](std::string, std::string) -> QCoro::Task<ZelvaneZ7RuntimeReadback> {
      ZelvaneZ7RuntimeReadback readback;
      readback.accountState = ZelvaneZ7AccountState::current;
      co_return readback;
    };
    server.listPackages = [listing](std::string, std::string) { return pagesOf(listing); };
    auto restores = restores_;
    // Counts the calls and restores nothing, so a key missing before the call is still missing
    // when the assets are built.
    Z7PackageKeyRestoreCallback restore = [restores](Z7PackageKeyRestoreCall) -> QCoro::Task<void> {
      ++*restores;
      co_return;
    };
    return VaultPackageRehydrationService(server, offline_.store, keys_, restore, snapshot_, clock_);
  }
  // A Z7 package of an asset, its K_pack stored on the device or not.
  EncryptedPackageReceipt package(const std::string& assetRef, const std::string& id, bool keyHere,
                                  bool deleted = false) {
    VaultLocalPackageKey key = keys_.generateZ7PackageKey();
    VaultAsset manifest;
    manifest.title = "Title " + id;
    manifest.assetRef = assetRef;
    const VaultOpaquePackage sealed = runToCompletion(
        createZ7VaultOpaquePackage(key, {.assetManifest = manifest, .secretValue = "s"}, random_, clock_));
    if (keyHere) runToCompletion(keys_.writeZ7PackageKeyById(key, kUser));
    // A second package for the same asset ref replaces the first one's payload here, which the
    // outbox test relies on.
    drafts_.insert_or_assign(assetRef, sealed.payload);
    return test_fixtures::receiptOf(sealed, id, kUser, assetRef, clock_.now(), deleted);
  }
  // Gives each receipt a page of its own with a cursor, then adds the page without items or cursor
  // that finishes a listing. Two receipts make three pages.
  void list(std::vector<EncryptedPackageReceipt> receipts, std::int64_t revision = 4) {
    listing_->pages.clear();
    for (const EncryptedPackageReceipt& receipt : receipts) {
      EncryptedPackagePage page;
      page.revision = revision;
      page.items = {receipt};
      page.nextCursor = EncryptedPackageCursor{};
      listing_->pages.push_back(page);
    }
    EncryptedPackagePage last;
    last.revision = revision;
    listing_->pages.push_back(last);
  }
  VaultPackageRehydrationResult rehydrate() {
    return runToCompletion(service().rehydrateEncryptedPackages(
        "device", [] {}, "session", kUser));
  }
  // Dereferences the metadata unchecked, so call it only after a run that got as far as the start
  // mark.
  PackageSyncObservation observation() {
    const auto items = runToCompletion(offline_.store.pendingSyncItems(kUser));
    return PackageSyncObservation::fromJson(packageSyncMetadata(items, kUser)->at("observation"));
  }

  // The order of these members matters: keys_ is built from offline_ and random_, so both must be
  // declared before it.
  testing_support::OfflineStoreHarness offline_;
  SystemSecureRandom random_;
  FakeClock clock_{UtcInstant::fromSeconds(1760000000)};
  SecureVaultKeyStore keys_;
  Z7ServerPackageKeySnapshot snapshot_;
  std::shared_ptr<Listing> listing_ = std::make_shared<Listing>();
  std::shared_ptr<int> restores_ = std::make_shared<int>(0);
  std::map<std::string, OpaqueVaultPayload> drafts_;
};

// Five receipts give four assets: asset-3 is listed twice, and its deleted first receipt makes the
// tombstone and hides the live p4. The wrong algorithm fails the well-formed check, so p5 is
// unreadable although its key is on the device.
TEST_F(RehydrationTest, AssetsPlaceholdersAndTombstones) {
  EncryptedPackageReceipt readable = package("asset-1", "p1", true);
  EncryptedPackageReceipt missingKey = package("asset-2", "p2", false);
  EncryptedPackageReceipt deletedNewest = package("asset-3", "p3", true, /*deleted=*/true);
  EncryptedPackageReceipt olderLive = package("asset-3", "p4", true);
  EncryptedPackageReceipt wrongAlgorithm = package("asset-5", "p5", true);
  wrongAlgorithm.algorithm = "aes-gcm";
  list({readable, missingKey, deletedNewest, olderLive, wrongAlgorithm});
  const VaultPackageRehydrationResult result = rehydrate();
  ASSERT_EQ(result.assets.size(), 4u);
  EXPECT_EQ(result.assets[0].title, "Title p1");
  EXPECT_EQ(result.assets[0].serverPackageId, std::optional<std::string>("p1"));
  EXPECT_EQ(result.assets[0].attachmentDigest, std::optional<std::string>(readable.packageRef));
  EXPECT_EQ(result.assets[1].availability, VaultAssetAvailability::keyUnavailable);
  EXPECT_EQ(result.assets[1].title, "asset-2");
  EXPECT_TRUE(result.assets[2].isDeleted);
  EXPECT_EQ(result.assets[2].status, VaultAssetStatus::sealed);
  EXPECT_EQ(result.assets[3].availability, VaultAssetAvailability::unreadable);
  EXPECT_FALSE(result.complete);  // the unreadable package has no drafts
  EXPECT_EQ(*restores_, 1);       // asset-2's key was missing
  // The snapshot lists the live packages' key ids.
  EXPECT_EQ(snapshot_.references(*readable.keyId, kUser), std::optional<bool>(true));
  // The live p4 of the same asset has a key of its own, so this one is named by a deleted receipt
  // alone.
  EXPECT_EQ(snapshot_.references(*deletedNewest.keyId, kUser), std::optional<bool>(false));
  EXPECT_TRUE(observation().acquisitionStarted);
  // A run that was not complete still reaches its end mark, which records just that.
  EXPECT_FALSE(observation().acquisitionComplete);
}

TEST_F(RehydrationTest, ACompleteRunWritesTheEndMarkAndTheProjection) {
  EncryptedPackageReceipt readable = package("asset-1", "p1", true);
  list({readable});
  const VaultPackageRehydrationResult result = rehydrate();
  EXPECT_TRUE(result.complete);
  const PackageSyncObservation end = observation();
  EXPECT_EQ(end.revision, std::optional<std::int64_t>(4));
  EXPECT_TRUE(end.acquisitionComplete);
  EXPECT_TRUE(end.queueDrained);
  EXPECT_EQ(end.lastCompletedAt, std::optional<UtcInstant>(clock_.now()));
  const auto items = runToCompletion(offline_.store.pendingSyncItems(kUser));
  EXPECT_EQ(writeJson(packageSyncMetadata(items, kUser)->at("projection")),
            "{\"asset-1\":{\"packageRef\":\"" + readable.packageRef + "\",\"packageId\":\"p1\"}}");
}

TEST_F(RehydrationTest, TheOutboxOverlaysItsPendingUpload) {
  EncryptedPackageReceipt onServer = package("asset-1", "p1", true);
  // The id goes unused, as this receipt is not listed; the upload takes its package ref and
  // envelope.
  EncryptedPackageReceipt pendingVersion = package("asset-1", "unused", true);
  list({onServer});
  // The overlay opens the draft stored under the operation's package ref and throws when there is
  // none. drafts_ holds the second package's payload by now.
  runToCompletion(offline_.store.saveEncryptedDraft(pendingVersion.packageRef, drafts_.at("asset-1"), kUser));
  const ZelvaneSyncOperation upload = ZelvaneSyncOperation::storeEncryptedPackage(
      kUser, pendingVersion.packageRef,
      EncryptedPackageEnvelope({.keyId = *pendingVersion.keyId,
                                .nonceB64 = *pendingVersion.nonceB64,
                                .ciphertextB64 = *pendingVersion.ciphertextB64}),
      "asset-1", EncryptedPackageBase::package("p1"));
  runToCompletion(offline_.store.replaceSyncItemsIfUnchanged({upload.toStorageItem()}, {}, kUser));
  const VaultPackageRehydrationResult result = rehydrate();
  // Still one asset: the overlay erases the listed one before it adds its own.
  ASSERT_EQ(result.assets.size(), 1u);
  EXPECT_EQ(result.assets[0].pendingOperationId, std::optional<std::string>(upload.operationId()));
  EXPECT_EQ(result.assets[0].serverPackageId, std::optional<std::string>("p1"));
  EXPECT_EQ(result.assets[0].status, VaultAssetStatus::draft);
  EXPECT_FALSE(observation().queueDrained);
  // The listing itself was complete, but a waiting upload keeps the completion time from being
  // set.
  EXPECT_FALSE(observation().lastCompletedAt.has_value());
}

TEST_F(RehydrationTest, ARevisionChangeIsAConflictAndTheNextRunCompletes) {
  EncryptedPackageReceipt first = package("asset-1", "p1", true);
  EncryptedPackageReceipt second = package("asset-2", "p2", true);
  list({first, second});
  // The first page stays at revision 4, so the run throws on reading the second, after the start
  // mark and the first draft were written.
  listing_->pages[1].revision = 5;
  EXPECT_THROW(rehydrate(), OfflineStoreConflictException);
  EXPECT_TRUE(observation().acquisitionStarted);  // the start mark stays
  EXPECT_FALSE(observation().acquisitionComplete);

  // Writes the pages again, all at revision 4. The start mark and draft left by the failed run
  // must not get in the way.
  list({first, second});
  EXPECT_TRUE(rehydrate().complete);
  EXPECT_TRUE(observation().acquisitionComplete);
}

TEST_F(RehydrationTest, AListingWithoutAFinishingPageIsAConflict) {
  list({package("asset-1", "p1", true)});
  // Drops the empty last page. The one left has an item and a cursor, so the generator runs out
  // before the listing is finished.
  listing_->pages.pop_back();
  EXPECT_THROW(rehydrate(), OfflineStoreConflictException);
}

}  // namespace
}  // namespace zelvane
