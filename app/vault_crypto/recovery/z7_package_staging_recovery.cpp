/*
 * Walks the durability marks of one user and removes the mark, and where allowed the package key,
 * of packages that have no draft. Both entry points lead to recoverCandidate, which reads the
 * draft, starts the cleanup, decides about the key and then completes the cleanup. A prepared
 * package without a mark takes a shorter path that looks at the draft alone. Doubt about a key's
 * use is settled by keeping the key, while the cleanup of its mark still completes.
 */
#include "app/vault_crypto/recovery/z7_package_staging_recovery.h"

#include "app/api/client/zelvane_api_text.h"
#include "app/api/sync/zelvane_sync_operation.h"
#include "app/records/offline/package_sync_metadata.h"

namespace zelvane {

QCoro::Task<void> Z7PackageStagingRecovery::reconcilePendingWithoutDraft(std::string userId) {
  const std::vector<Z7AssetDurabilityReadback> candidates = co_await durability_.readLocalRecoveryCandidates(userId);
  for (const Z7AssetDurabilityReadback& mark : candidates) co_await recoverCandidate(mark, userId);
}

QCoro::Task<void> Z7PackageStagingRecovery::abortPreparedIfDraftMissing(const Z7PreparedVaultPackage& prepared,
                                                                        std::string userId) {
  // Copied before the first co_await, because prepared is a reference and the caller's object
  // might not outlive a suspension.
  const Z7StablePackageManifest manifest = prepared.manifest;
  const std::optional<Z7AssetDurabilityReadback> mark = co_await durability_.read(manifest.packageReference, userId);
  // There are three outcomes: no mark leads to the draft check alone, a matching mark to the full
  // cleanup, and a mark for different content leaves key and mark untouched.
  if (!mark.has_value()) {
    co_await deletePreparedKeyIfDraftMissing(manifest, userId);
  } else if (matchesManifest(*mark, manifest)) {
    co_await recoverCandidate(*mark, userId);
  }
}

QCoro::Task<void> Z7PackageStagingRecovery::recoverCandidate(Z7AssetDurabilityReadback mark, std::string userId) {
  const std::optional<OpaqueVaultPayload> draft =
      co_await offlineStore_.readEncryptedDraft(mark.packageReference(), userId);
  // Leaves before beginLocalCleanup, so a package that still has its draft keeps its mark in the
  // present state.
  if (draft.has_value()) co_return;
  const std::optional<Z7AssetDurabilityReadback> cleanup = co_await durability_.beginLocalCleanup(mark, userId);
  // Without a started cleanup nothing may be deleted. From here on the returned readback is used,
  // not the older mark.
  if (!cleanup.has_value()) co_return;
  const bool mayDelete = co_await mayDeletePackageKey(cleanup->packageKeyId(), userId);
  // The key goes before the mark is completed. In the reverse order, a failure in between would
  // leave a key that no mark leads back to.
  if (mayDelete) co_await packageKeys_.deleteZ7PackageKey(cleanup->packageKeyId(), cleanup->packageReference(), userId);
  co_await durability_.completeLocalCleanup(*cleanup, userId);
}

QCoro::Task<bool> Z7PackageStagingRecovery::mayDeletePackageKey(std::string keyId, std::string userId) {
  // A key the server still lists, or a user no listing has covered yet,
  // keeps its key.
  const std::optional<bool> referenced = snapshot_.references(keyId, userId);
  if (referenced != std::optional<bool>(false)) co_return false;
  std::vector<std::string> items;
  try {
    items = co_await offlineStore_.pendingSyncItems(userId);
  } catch (...) {
    // An outbox that cannot be read might hold an upload for this key, so the answer is no.
    co_return false;
  }
  const std::string user = trimZelvaneText(userId);
  for (const std::string& item : items) {
    // The package-sync metadata item is not an operation: decoding it would
    // fail and keep every key once a rehydration has run.
    if (isPackageSyncMetadata(item)) continue;
    try {
      const ZelvaneSyncOperation operation = ZelvaneSyncOperation::fromStorageItem(item);
      // The optional user and envelope are tested before they are read, and both user ids are
      // trimmed so that surrounding blanks cannot hide a matching upload.
      if (operation.kind() == ZelvaneSyncOperationKind::storeEncryptedPackage && operation.userId().has_value() &&
          trimZelvaneText(*operation.userId()) == user && operation.envelope().has_value() &&
          operation.envelope()->keyId() == keyId) {
        co_return false;
      }
    } catch (...) {
      // An item that cannot be decoded could be an upload under this key, so a single one keeps
      // the key.
      co_return false;
    }
  }
  co_return true;
}

// Does not call mayDeletePackageKey: with no durability mark, a missing draft is enough to delete
// the key.
QCoro::Task<void> Z7PackageStagingRecovery::deletePreparedKeyIfDraftMissing(Z7StablePackageManifest manifest,
                                                                            std::string userId) {
  const std::optional<OpaqueVaultPayload> draft =
      co_await offlineStore_.readEncryptedDraft(manifest.packageReference, userId);
  if (draft.has_value()) co_return;
  co_await packageKeys_.deleteZ7PackageKey(manifest.packageKeyId, manifest.packageReference, userId);
}

bool Z7PackageStagingRecovery::matchesManifest(const Z7AssetDurabilityReadback& mark,
                                               const Z7StablePackageManifest& manifest) {
  // Reference and key id alone would also accept a mark for other ciphertext under the same
  // reference; digest and size tie it to this exact object.
  return mark.packageReference() == manifest.packageReference && mark.packageKeyId() == manifest.packageKeyId &&
         mark.ciphertextObjectSha256() == manifest.ciphertextObjectSha256 &&
         mark.ciphertextObjectSizeBytes() == manifest.ciphertextObjectSizeBytes;
}

}  // namespace zelvane
