// What the package preparation and the account-closure purger need of the
// vault key store: the package key of a Z7 package reference, and the purge of
// an account's package keys. SecureVaultKeyStore is the implementation.
#pragma once

#include <string>

#include <QCoroTask>

#include "app/vault_crypto/vault_local_package_key.h"

namespace zelvane {

class Z7VaultPackageKeyStore {
 public:
  virtual ~Z7VaultPackageKeyStore() = default;

  // The K_pack of the reference for the user, created on first use; the
  // caller disposes it.
  virtual QCoro::Task<VaultLocalPackageKey> readOrCreateZ7PackageKey(std::string packageReference,
                                                                     std::string userId) = 0;
  // Deletes every Z7 entry of the user and fences the account for good.
  virtual QCoro::Task<void> purgeZ7PackageKeysForAccount(std::string userId) = 0;
};

}  // namespace zelvane
