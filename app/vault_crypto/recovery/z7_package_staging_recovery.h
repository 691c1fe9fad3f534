// Cleans up what an interrupted or abandoned Z7 package upload leaves behind:
// a durability mark and a package key for a package that has no local draft
// any more. A key is deleted only when nothing can still need it: no draft,
// no queued upload under its key id, and a server listing known not to name
// it. A mark is always moved to LOCAL_CLEANUP_PENDING first, so a cleanup
// that stops half-way is finished by the next run.
#pragma once

#include <string>

#include <QCoroTask>

#include "app/records/offline/offline_store.h"
#include "app/vault_crypto/durability/z7_asset_durability_store.h"
#include "app/vault_crypto/recovery/z7_server_package_key_snapshot.h"
#include "app/vault_crypto/secure_vault_key_store.h"
#include "app/vault_crypto/z7_prepared_vault_package.h"

namespace zelvane {

class Z7PackageStagingRecovery {
 public:
  // Every reference must outlive the recovery and its operations.
  Z7PackageStagingRecovery(OfflineStore& offlineStore, SecureVaultKeyStore& packageKeys,
                           Z7AssetDurabilityStore& durability, const Z7ServerPackageKeySnapshot& snapshot)
      : offlineStore_(offlineStore), packageKeys_(packageKeys), durability_(durability), snapshot_(snapshot) {}

  // Recovers every local recovery candidate of the user, in reference order;
  // the first failure ends the run and leaves the later candidates.
  QCoro::Task<void> reconcilePendingWithoutDraft(std::string userId);
  // After an abandoned preparation or staging: removes the prepared package's
  // key (and its mark) when its draft is missing.
  QCoro::Task<void> abortPreparedIfDraftMissing(const Z7PreparedVaultPackage& prepared, std::string userId);

 private:
  QCoro::Task<void> recoverCandidate(Z7AssetDurabilityReadback mark, std::string userId);
  QCoro::Task<bool> mayDeletePackageKey(std::string keyId, std::string userId);
  QCoro::Task<void> deletePreparedKeyIfDraftMissing(Z7StablePackageManifest manifest, std::string userId);
  static bool matchesManifest(const Z7AssetDurabilityReadback& mark, const Z7StablePackageManifest& manifest);

  OfflineStore& offlineStore_;
  SecureVaultKeyStore& packageKeys_;
  Z7AssetDurabilityStore& durability_;
  const Z7ServerPackageKeySnapshot& snapshot_;
};

}  // namespace zelvane
