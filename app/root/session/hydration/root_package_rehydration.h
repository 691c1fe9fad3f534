// The root's package rehydration over the device's stores: each run builds
// the rehydration service over the client handle it is given, so that the
// hydration's continuation reaches the package listing too.
#pragma once

#include "app/root/session/root_services.h"
#include "app/vault_crypto/recovery/vault_package_rehydration_service.h"

namespace zelvane {

// The stores, snapshot and clock must outlive every run.
RootPackageRehydration packageRehydrationOver(OfflineStore& offlineStore, SecureVaultKeyStore& keys,
                                              Z7PackageKeyRestoreCallback restorePackageKeys,
                                              Z7ServerPackageKeySnapshot& snapshot, const Clock& clock);

}  // namespace zelvane
