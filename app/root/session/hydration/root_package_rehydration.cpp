/*
 * Binds the long-lived stores, key-restore callback, key snapshot and clock into one callable,
 * which builds a new rehydration service for each call and awaits its result.
 */
#include "app/root/session/hydration/root_package_rehydration.h"

#include <utility>

#include "app/api/zelvane_api_client.h"

namespace zelvane {

RootPackageRehydration packageRehydrationOver(OfflineStore& offlineStore, SecureVaultKeyStore& keys,
                                              Z7PackageKeyRestoreCallback restorePackageKeys,
                                              Z7ServerPackageKeySnapshot& snapshot, const Clock& clock) {
  // The lambda captures these as pointers and owns none of them, so all four objects must outlive
  // the returned callable.
  OfflineStore* store = &offlineStore;
  SecureVaultKeyStore* keyStore = &keys;
  Z7ServerPackageKeySnapshot* keySnapshot = &snapshot;
  const Clock* time = &clock;
  return [store, keyStore, restorePackageKeys, keySnapshot, time](
             const ZelvaneApiClient& client, std::string deviceId, std::function<void()> guard,
             std::string sessionToken, std::string userId) -> QCoro::Task<VaultPackageRehydrationResult> {
    VaultPackageRehydrationService service(VaultPackageRehydrationServer::of(client), *store, *keyStore,
                                           restorePackageKeys, *keySnapshot, *time);
    // Awaiting here keeps the local service alive in the coroutine frame until rehydration ends;
    // returning its task directly would destroy the service first.
    VaultPackageRehydrationResult result = co_await service.rehydrateEncryptedPackages(
        std::move(deviceId), std::move(guard), std::move(sessionToken), std::move(userId));
    co_return result;
  };
}

}  // namespace zelvane
