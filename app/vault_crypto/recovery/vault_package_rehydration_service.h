// Brings a user's vault back from the server's encrypted packages: every
// package's payload becomes a local draft, missing Z7 package keys are
// restored, what the device's keys open becomes the asset list, the outbox's
// pending uploads are laid over it, and the package-sync metadata records
// how far the run got (a start mark first, an end mark last, both
// compare-and-swap against the outbox as read).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QCoroAsyncGenerator>
#include <QCoroTask>

#include "app/api/owner_key/zelvane_z7_runtime_readback.h"
#include "app/api/packages/encrypted_package_page.h"
#include "app/core/utc_instant.h"
#include "app/records/offline/offline_store.h"
#include "app/records/vault_asset.h"
#include "app/vault_crypto/recovery/z7_server_package_key_snapshot.h"
#include "app/vault_crypto/secure_vault_key_store.h"

namespace zelvane {

class Clock;
class ZelvaneApiClient;

struct VaultPackageRehydrationResult {
  std::vector<VaultAsset> assets;
  bool complete = false;
  // By asset ref: when the listed package was created on the server, or
  // when the queued edit's draft was saved here (it replaces the listing's).
  std::map<std::string, UtcInstant> updatedAt{};
};

// What the root's package-key restore is called with. An aggregate: name it
// before a co_await that passes it.
struct Z7PackageKeyRestoreCall {
  std::string userId;
  std::string deviceId;
  std::string sessionToken;
  std::vector<EncryptedPackageReceipt> packages;
  std::function<void()> requireCurrentSession;
};
using Z7PackageKeyRestoreCallback = std::function<QCoro::Task<void>(Z7PackageKeyRestoreCall call)>;

struct VaultPackageRehydrationServer {
  std::function<QCoro::Task<ZelvaneZ7RuntimeReadback>(std::string sessionToken, std::string userId)> readRuntime;
  std::function<QCoro::AsyncGenerator<EncryptedPackagePage>(std::string sessionToken, std::string userId)> listPackages;
  static VaultPackageRehydrationServer of(const ZelvaneApiClient& client);
};

class VaultPackageRehydrationService {
 public:
  // The stores, snapshot and clock must outlive the service.
  VaultPackageRehydrationService(VaultPackageRehydrationServer server, OfflineStore& offlineStore,
                                 SecureVaultKeyStore& keys, Z7PackageKeyRestoreCallback restorePackageKeys,
                                 Z7ServerPackageKeySnapshot& snapshot, const Clock& clock)
      : server_(std::move(server)),
        offlineStore_(offlineStore),
        keys_(keys),
        restorePackageKeys_(std::move(restorePackageKeys)),
        snapshot_(snapshot),
        clock_(clock) {}

  // `guard` returns while the caller's hydration is current.
  QCoro::Task<VaultPackageRehydrationResult> rehydrateEncryptedPackages(std::string deviceId,
                                                                        std::function<void()> guard,
                                                                        std::string sessionToken, std::string userId);

 private:
  struct Z7PackageRehydration {
    VaultAsset asset;
    bool draftsSaved = false;
  };
  QCoro::Task<Z7PackageRehydration> rehydrateZ7Package(std::string assetRef, EncryptedPackageReceipt receipt,
                                                       std::string userId);
  QCoro::Task<void> restoreMissingZ7Keys(const std::vector<EncryptedPackageReceipt>& receipts, std::string deviceId,
                                         std::function<void()> guard, std::string sessionToken, std::string userId);

  VaultPackageRehydrationServer server_;
  OfflineStore& offlineStore_;
  SecureVaultKeyStore& keys_;
  Z7PackageKeyRestoreCallback restorePackageKeys_;
  Z7ServerPackageKeySnapshot& snapshot_;
  const Clock& clock_;
};

// The asset a package's manifest describes, opened with the key; none when
// there is no key, the payload does not open or carries no manifest.
QCoro::Task<std::optional<VaultAsset>> tryReadVaultAssetManifest(const EncryptedPackageReceipt& receipt,
                                                                 const VaultLocalPackageKey* key,
                                                                 const OpaqueVaultPayload& payload, bool pendingLocal,
                                                                 std::optional<std::string> observedServerPackageId);

}  // namespace zelvane
